// Prints the size of a file's compact text (order-2 context Huffman codes in
// 128-bit blocks), the figure the compressor's sort phase holds in memory:
//   compact_size_tool FILE
// Output: one line "n=N compact_bytes=C compact_ratio=R".
#include <cstdio>

#include "text/compaction.h"

using namespace scrimp;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  std::FILE* in = std::fopen(argv[1], "rb");
  if (!in) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  std::fseek(in, 0, SEEK_END);
  const long length = std::ftell(in);
  std::fseek(in, 0, SEEK_SET);
  if (length <= 0 || length >= (1L << 31)) {
    std::fprintf(stderr, "length out of range\n");
    return 1;
  }
  uint8_t identity[256];
  for (int i = 0; i < 256; ++i) identity[i] = uint8_t(i);
  CompactText text;
  const uint32_t n = uint32_t(length);
  const LoadStatus status = compact_input(in, n, identity, text);
  std::fclose(in);
  if (status != LoadStatus::ok) {
    std::fprintf(stderr, status == LoadStatus::too_long ? "compact text too long\n" : "read failed\n");
    return 1;
  }
  const double bytes = text.bit_length / 8.0;
  std::printf("n=%u compact_bytes=%.0f compact_ratio=%.4f\n", n, bytes, bytes / n);
  release_compact_text(text);
  return 0;
}
