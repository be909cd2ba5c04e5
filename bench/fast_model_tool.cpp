// Codes a file's bytes with the fast model into a file and back, for timing
// beside other tools (scripts/bench_fast_model.sh):
//   fast_model_tool e IN OUT    writes the symbol count (8 bytes) and the coded stream
//   fast_model_tool d IN OUT    restores the bytes
#include <cstdio>
#include <cstring>

#include "base/byte_stream.h"
#include "scratch/fast_model.h"

using namespace scrimp;

int main(int argc, char** argv) {
  if (argc != 4 || (argv[1][0] != 'e' && argv[1][0] != 'd')) {
    std::fprintf(stderr, "usage: %s e|d in out\n", argv[0]);
    return 1;
  }
  std::FILE* in = std::fopen(argv[2], "rb");
  std::FILE* out = std::fopen(argv[3], "wb");
  if (!in || !out) {
    std::fprintf(stderr, "cannot open files\n");
    return 2;
  }
  static FastModel model;
  fast_model_reset(model);
  if (argv[1][0] == 'e') {
    uint64_t n = static_cast<uint64_t>(file_length(in));
    std::fwrite(&n, 8, 1, out);
    ByteStream s{&out};
    start_encoding(model.coder, s);
    for (int c; (c = getc_unlocked(in)) != EOF;) fast_model_encode(model, static_cast<uint8_t>(c));
    flush(model.coder);
  } else {
    uint64_t n = 0;
    if (std::fread(&n, 8, 1, in) != 1) return 3;
    ByteStream s{&in};
    start_decoding(model.coder, s);
    for (uint64_t i = 0; i < n; ++i) putc_unlocked(fast_model_decode(model), out);
  }
  bool ok = std::fclose(out) == 0;
  std::fclose(in);
  return ok ? 0 : 3;
}
