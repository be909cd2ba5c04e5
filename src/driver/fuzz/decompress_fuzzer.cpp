// libFuzzer target: decompression of arbitrary bytes, in this process.
//
// Every input is decoded twice, in compact storage with one thread and in
// plain storage with two, and the two runs must agree: the same verdict and
// the same bytes (the format does not depend on either setting, so neither
// may the checks on damaged files). A restored file has exactly the length
// its header declares. The only failure expected is a damaged input; the
// sanitizers catch everything else. Inputs that declare more than
// kMaxFuzzSymbols bytes are skipped, so that out of memory (a fatal stop by
// design) cannot be reached.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/buffer_decode.h"

namespace {

constexpr uint64_t kMaxFuzzSymbols = 16384;

[[noreturn]] void finding(const char* what, const scrimp::BufferDecode& a, const scrimp::BufferDecode& b) {
  std::fprintf(stderr, "decompress_fuzzer: %s\n  compact -t1: ok=%d damaged=%d bytes=%llu %s\n"
               "  plain -t2:   ok=%d damaged=%d bytes=%llu %s\n",
               what, a.ok, a.damaged, static_cast<unsigned long long>(a.output_bytes), a.error.c_str(), b.ok,
               b.damaged, static_cast<unsigned long long>(b.output_bytes), b.error.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (scrimp::declared_symbol_count(data, size) > kMaxFuzzSymbols) return 0;
  std::string compact_out, plain_out;
  scrimp::BufferDecode a = scrimp::decompress_buffer(data, size, 1, true, &compact_out);
  scrimp::BufferDecode b = scrimp::decompress_buffer(data, size, 2, false, &plain_out);
  if (a.ok != b.ok || a.damaged != b.damaged) finding("the storage modes disagree on the verdict", a, b);
  if (compact_out != plain_out) finding("the storage modes restore different bytes", a, b);
  if (!a.ok && !a.damaged) finding("a failure that is not a damaged input", a, b);
  if (a.ok && compact_out.size() != a.symbol_count) finding("restored length differs from the header", a, b);
  if (!a.ok && !compact_out.empty() && a.error.find("transform") == std::string::npos)
    finding("output written before the damage was found", a, b);
  return 0;
}
