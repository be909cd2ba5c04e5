// The suffix source over the plain text: the permuted input, reversed, in a
// buffer with 4096-byte guard areas on both sides. Key bytes of position p
// are t[p-2], t[p-3], ... (cyclic); its output symbol is t[p-1].
#pragma once
#include <cstdint>
#include <cstring>

#include "sort/byte_runs.h"
#include "sort/suffix_source.h"

namespace scrimp {

// Guard bytes on each side of the plain text.
constexpr uint32_t kRawGuard = 4096;
// Key bytes that may be read below any position without a wrap test: the
// lower guard holds 4095 cyclic bytes, and a key read starts 2 below p.
constexpr uint64_t kRawFastBytes = 4080;
// Key bytes a comparison reads inline before it goes on out of line.
constexpr uint64_t kRawQuickBytes = 64;
// Beyond them a word of one repeated byte makes the comparison look for
// recorded runs; after a miss it waits this many words (a short run is
// passed by plain reading).
constexpr int32_t kRawRunRetryWords = 64;

class RawSource final : public SuffixSource {
 public:
  void init(const uint8_t* text_start, uint32_t n, uint32_t* primary_cell, FastModel* model) override;
  void reset_primary() override { primary_state = kPrimaryNotScanned; }
  bool is_compact() const override { return false; }
  void clear_common_prefix() override { common_words = 0; }
  void set_common_prefix(uint32_t lo, uint32_t hi) override;
  int32_t compare(uint32_t a, uint32_t b) const override { return compare_keys(a, b); }
  void emit(const uint32_t* run, uint32_t count) override;
  bool less(const uint32_t* a, const uint32_t* b) const override { return order(*a, *b) < 0; }
  void prepare() override;
  void scan_primary(const uint32_t* run, uint32_t count) override { scan_primary_fields(run, count); }
  bool primary_pending() const override { return primary_state == kPrimaryPending; }
  void primary_placed() override { primary_state = kPrimaryDone; }
  bool same_symbol(const uint32_t* run, uint32_t count) const override;
  const uint8_t* text_data() const override { return text; }
  uint32_t text_length() const override { return length; }

  uint8_t out(uint32_t p) const { return text[int64_t(p) - 1]; }

  // compare without the virtual call. Skips the common_words words known
  // equal for the current group.
  int32_t compare_keys(uint32_t a, uint32_t b) const {
    if (a == b) return 0;
    int32_t sign;
    mismatch(a, b, uint64_t(common_words) * 4, sign);
    return sign;
  }
  // Total order: the key, then, for equal rotations, the input index of the
  // output symbol, (n - p) mod n (the buffer is reversed), so position 0
  // comes first among its equals. The same rule holds in compact mode.
  int32_t order(uint32_t a, uint32_t b) const {
    int32_t c = compare_keys(a, b);
    if (c != 0 || a == b) return c;
    return tie_index(a) < tie_index(b) ? -1 : 1;
  }
  uint32_t tie_index(uint32_t p) const { return p == 0 ? 0 : length - p; }

  // First key byte index at or after `from` where key(a) and key(b) differ,
  // with the sign of that difference; returns >= n (sign 0) when the
  // rotations are equal. Most comparisons end within a few words: those are
  // read here, straight from the buffer; longer ones go on out of line.
  uint64_t mismatch(uint32_t a, uint32_t b, uint64_t from, int32_t& sign) const {
    const uint64_t stop = period;  // agreement on `period` bytes means equal rotations
    uint64_t k = from;
    sign = 0;
    if (k >= stop) return length;
    if (k + kRawQuickBytes <= kRawFastBytes) {
      const uint8_t* ka = text + int64_t(a) - 9;  // 8 key bytes k..k+7 end here - k
      const uint8_t* kb = text + int64_t(b) - 9;
      for (uint64_t end = k + kRawQuickBytes; k < end;) {
        uint64_t x = load(ka - k), y = load(kb - k);
        if (x != y) return settle(x, y, k, sign);
        k += 8;
        if (k >= stop) return length;
      }
    }
    return mismatch_beyond(a, b, k, sign);
  }

  // Long runs of the text (set by the sorter for one sort; empty otherwise).
  ByteRuns runs;

 private:
  // Key coordinate of a position (rank_sample.h): the rotation reads K[s],
  // K[s + 1], ... with K[j] = t[(n - 2 - j) mod n], taken modulo the period.
  uint32_t coordinate(uint32_t p) const { return (p == 0 ? 0 : length - p) % period; }
  // The key byte from which the sample's ranks decide, or `stop`.
  uint64_t rank_limit(uint64_t stop) const;
  // The result of keys that agree on their first k >= rank_limit bytes.
  uint64_t settle_at_limit(uint32_t a, uint32_t b, uint64_t k, int32_t& sign) const;
  // mismatch from key byte k on, for keys that agree on their first words.
  // Where both keys read through recorded runs of the same byte, the bytes
  // both runs still have are skipped at once.
  uint64_t mismatch_beyond(uint32_t a, uint32_t b, uint64_t k, int32_t& sign) const;
  // Key bytes both keys may skip from buffer indices ia and ib on (0 unless
  // both lie in recorded runs of the same byte).
  uint32_t run_skip(int64_t ia, int64_t ib) const;

  static uint64_t load(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);  // little-endian: the highest byte is the first key byte
    return v;
  }
  uint64_t settle(uint64_t x, uint64_t y, uint64_t k, int32_t& sign) const {
    sign = x < y ? -1 : 1;
    uint64_t at = k + uint64_t(__builtin_clzll(x ^ y) / 8);
    if (at >= length) {  // differs only beyond a full rotation: cannot happen
      sign = 0;
      return length;
    }
    return at;
  }
};

}  // namespace scrimp
