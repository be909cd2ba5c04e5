// libFuzzer target: compression round trips of arbitrary bytes, in this
// process. The checks and the input's layout are in compress_checks.h;
// any disagreement aborts, so that libFuzzer keeps the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/fuzz/compress_checks.h"

namespace {

constexpr size_t kMaxFuzzInput = 65536;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxFuzzInput) return 0;
  std::string finding = scrimp::fuzz::check_compression(data, size);
  if (!finding.empty()) {
    std::fprintf(stderr, "compress_fuzzer: %s\n", finding.c_str());
    std::abort();
  }
  return 0;
}
