// Compresses a file in memory with libscrimp, restores it, and checks that
// the restored bytes are the file's:
//   roundtrip FILE
// Prints the sizes and each run's peak memory; exits 1 on any failure.
#include <scrimp/scrimp.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: roundtrip FILE\n");
    return 1;
  }
  std::ifstream file(argv[1], std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "roundtrip: cannot open %s\n", argv[1]);
    return 1;
  }
  const std::vector<uint8_t> original(std::istreambuf_iterator<char>(file), {});

  scrimp::Options options;  // all the processors, compact storage
  std::vector<uint8_t> compressed;
  scrimp::Result packed = scrimp::compress_memory(original.data(), original.size(), &compressed, options);
  if (!packed) {
    std::fprintf(stderr, "roundtrip: compression failed: %s\n", packed.message.c_str());
    return 1;
  }
  std::vector<uint8_t> restored;
  scrimp::Result unpacked = scrimp::decompress_memory(compressed.data(), compressed.size(), &restored,
                                                      options);
  if (!unpacked) {
    std::fprintf(stderr, "roundtrip: decompression failed: %s\n", unpacked.message.c_str());
    return 1;
  }
  if (restored != original) {
    std::fprintf(stderr, "roundtrip: the restored bytes differ from %s\n", argv[1]);
    return 1;
  }
  std::printf("%s: %zu -> %zu bytes (peak %" PRIu64 " bytes), restored (peak %" PRIu64 " bytes)\n", argv[1],
              original.size(), compressed.size(), packed.peak_bytes, unpacked.peak_bytes);
  return 0;
}
