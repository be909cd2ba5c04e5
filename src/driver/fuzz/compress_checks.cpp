#include "driver/fuzz/compress_checks.h"

#include <cstdio>
#include <string>
#include <utility>

#include "driver/buffer_compress.h"
#include "driver/buffer_decode.h"
#include "driver/run_settings.h"
#include "model/symbol_model.h"
#include "sort/sort_driver.h"

namespace scrimp::fuzz {

namespace {

// One model for every run of the checks, whose pages each run would
// otherwise map and fault in afresh; made outside any run, so that no run's
// end takes its tables. (The checks run on one thread at a time.)
SymbolModel* kept_model() {
  static SymbolModel* model = create_model();
  return model;
}

constexpr uint32_t kLongRuns[8] = {2, 3, 4, 6, 8, 16, 64, 1024};

struct Variant {
  const char* name;
  bool compact;
  uint32_t threads;
  bool tuned;  // the small work area and the low run threshold
};

// A permutation of 0..255 from an 8-bit key: Fisher-Yates driven by a
// linear congruential sequence.
void keyed_permutation(uint8_t key, RunSettings& settings) {
  // Swapping entries of the identity keeps the table a permutation for every key. The index comes
  // from the state above its low 8 bits, because the low bits of such a sequence modulo 2^32
  // repeat with short periods.
  uint8_t* p = settings.permutation;
  for (int b = 0; b < 256; ++b) p[b] = static_cast<uint8_t>(b);
  uint32_t state = 0x9E3779B9u ^ key;
  for (int i = 255; i > 0; --i) {
    state = state * 1664525u + 1013904223u;
    int j = static_cast<int>((state >> 8) % uint32_t(i + 1));
    std::swap(p[i], p[j]);
  }
  for (int b = 0; b < 256; ++b) settings.inverse_permutation[p[b]] = static_cast<uint8_t>(b);
}

std::string describe(const Variant& v, const RunSettings& s) {
  char line[160];
  if (v.tuned)
    std::snprintf(line, sizeof line, "%s (%s, -t%u, sort work %u, long run %u, small cover %u)", v.name,
                  v.compact ? "compact" : "plain", v.threads, s.sort_work, s.sort_long_run,
                  s.sort_small_cover);
  else
    std::snprintf(line, sizeof line, "%s (%s, -t%u)", v.name, v.compact ? "compact" : "plain", v.threads);
  return line;
}

// When one string is a prefix of the other, the reported position is the shorter length: "abc" and
// "abcd" differ at byte 3.
std::string first_difference(const std::string& a, const std::string& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  char line[120];
  std::snprintf(line, sizeof line, "sizes %zu and %zu, first difference at byte %zu", a.size(), b.size(), i);
  return line;
}

}  // namespace

std::string check_compression(const uint8_t* data, size_t size) {
  if (size <= kCompressSettingBytes) return "";
  const uint8_t flags = data[0];
  const uint32_t threads = 2 + (flags & 3u) % 3;
  const bool permuted = (flags & 4) != 0;
  const bool decode_compact = (flags & 8) == 0;
  const uint32_t decode_threads = (flags & 16) ? threads : 1;
  const uint8_t* text = data + kCompressSettingBytes;
  const size_t n = size - kCompressSettingBytes;

  RunSettings base;
  reset_permutation(base);
  if (permuted) keyed_permutation(data[1], base);
  // Members of a third of the text (the last one smaller), each a stream.
  if (flags & 128) base.member_size = n / 3 + 1;
  const uint32_t tuned_work = kMinSortWork + 96 * (data[2] & 31u);
  const uint32_t tuned_long_run = kLongRuns[data[2] >> 5];

  const Variant variants[] = {
      {"reference", true, 1, false},
      {"plain", false, 1, false},
      {"compact threads", true, threads, false},
      {"plain threads", false, threads, false},
      {"tuned", (flags & 32) == 0, (flags & 64) ? threads : 1, true},
  };
  std::string reference;
  std::string reference_name;
  for (const Variant& v : variants) {
    RunSettings s = base;
    s.compact = v.compact ? 1 : 0;
    s.threads = v.threads;
    if (v.tuned) {
      s.sort_work = tuned_work;
      s.sort_long_run = tuned_long_run;
      if (flags & 128) s.sort_small_cover = 1 + (data[1] >> 7);
    }
    std::string compressed, error;
    BufferRunDetails details;
    details.model = kept_model();
    if (!compress_buffer(text, n, s, &compressed, &error, nullptr, &details))
      return describe(v, s) + " failed: " + error;
    if (reference_name.empty()) {
      reference = std::move(compressed);
      reference_name = describe(v, s);
    } else if (compressed != reference) {
      return describe(v, s) + " differs from " + reference_name + ": " +
             first_difference(compressed, reference);
    }
  }

  // Decompression without the permutation restores the coded symbols: the
  // text through the permutation. Members check the original bytes, so
  // they are restored with it, into the text itself.
  const bool members = base.member_size != 0;
  std::string expected(reinterpret_cast<const char*>(text), n);
  if (!members)
    for (char& c : expected) c = static_cast<char>(base.permutation[static_cast<uint8_t>(c)]);
  std::string restored;
  BufferDecode d = decompress_buffer(reinterpret_cast<const uint8_t*>(reference.data()), reference.size(),
                                     decode_threads, decode_compact, &restored, nullptr, nullptr,
                                     kept_model(), members ? base.permutation : nullptr);
  char how[64];
  std::snprintf(how, sizeof how, "decompression (%s, -t%u)", decode_compact ? "compact" : "plain",
                decode_threads);
  if (!d.ok) return std::string(how) + " failed: " + d.error;
  if (!members && d.symbol_count != n) return std::string(how) + ": the header declares another length";
  if (restored != expected)
    return std::string(how) + " restores other bytes: " + first_difference(restored, expected);
  return "";
}

}  // namespace scrimp::fuzz
