// libFuzzer target: decompression of arbitrary bytes, in this process.
//
// Every input is decoded with one thread in one of the two storage modes,
// and one input in eight again in the other mode with two threads: the two
// runs must then agree, with the same verdict and the same bytes (the format
// depends on neither setting, so neither may the checks on damaged files).
// Which, is taken from a hash of the input, so that a reproducer runs as it
// ran in the campaign; decoding every input twice took half of each
// execution, and a thread started per input much of the rest. A restored
// file has exactly the length its header declares. The only failure expected
// is a damaged input; the sanitizers catch everything else. Inputs that
// declare more than kMaxFuzzSymbols bytes are skipped, so that out of memory
// (a fatal stop by design) cannot be reached.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/buffer_decode.h"
#include "driver/member_layout.h"
#include "model/symbol_model.h"

namespace {

constexpr uint64_t kMaxFuzzSymbols = 16384;

// FNV-1a of the input: bit 0 picks the storage mode, bits 1..3 all zero ask
// for the second decode.
uint32_t input_hash(const uint8_t* data, size_t size) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
  return h;
}

struct Setting {
  uint32_t threads;
  bool compact;
};

void describe(const Setting& s, const scrimp::BufferDecode& r) {
  std::fprintf(stderr, "  %s -t%u: ok=%d damaged=%d bytes=%llu %s\n", s.compact ? "compact" : "plain",
               s.threads, r.ok, r.damaged, static_cast<unsigned long long>(r.output_bytes), r.error.c_str());
}

[[noreturn]] void finding(const char* what, const Setting& s, const scrimp::BufferDecode& r,
                          const Setting* other = nullptr,
                          const scrimp::BufferDecode* other_result = nullptr) {
  std::fprintf(stderr, "decompress_fuzzer: %s\n", what);
  describe(s, r);
  if (other) describe(*other, *other_result);
  std::abort();
}

// A file of members whose member size bounds what each member restores.
bool small_member_file(const uint8_t* data, size_t size) {
  if (size < scrimp::kPrefixBytes || !scrimp::starts_with_member_marker(data, size)) return false;
  uint64_t member_size = 0;
  for (int i = 7; i >= 0; --i) member_size = member_size << 8 | data[scrimp::kMarkerBytes + 1 + i];
  return member_size <= kMaxFuzzSymbols;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A file of members restores member after member: its length is the
  // index's, and a damaged member is found after the ones before it were
  // written (the program removes the output then).
  const bool members = small_member_file(data, size);
  if (scrimp::declared_symbol_count(data, size) > kMaxFuzzSymbols && !members) return 0;
  const uint32_t h = input_hash(data, size);
  const Setting first{1, (h & 1) != 0}, second{2, (h & 1) == 0};
  std::string out, other_out;
  // Kept from input to input: mutations that leave the code lengths alone
  // keep the rank code's tables.
  static scrimp::RankCode kept_code;
  // And the model, whose pages each input would otherwise map and fault in
  // afresh. Made outside any run, so that no run's end takes its tables.
  static scrimp::SymbolModel* kept_model = scrimp::create_model();
  scrimp::BufferDecode a = scrimp::decompress_buffer(data, size, first.threads, first.compact, &out,
                                                     &kept_code, nullptr, kept_model);
  if (!a.ok && !a.damaged) finding("a failure that is not a damaged input", first, a);
  if (a.ok && !members && out.size() != a.symbol_count)
    finding("restored length differs from the header", first, a);
  if (!a.ok && !members && !out.empty() && a.error.find("transform") == std::string::npos)
    finding("output written before the damage was found", first, a);
  if ((h >> 1 & 7) == 0) {
    scrimp::BufferDecode b = scrimp::decompress_buffer(data, size, second.threads, second.compact, &other_out,
                                                       &kept_code, nullptr, kept_model);
    if (a.ok != b.ok || a.damaged != b.damaged)
      finding("the storage modes disagree on the verdict", first, a, &second, &b);
    if (out != other_out) finding("the storage modes restore different bytes", first, a, &second, &b);
  }
  return 0;
}
