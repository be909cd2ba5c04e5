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
constexpr uint32_t RAW_GUARD = 4096;
// Key bytes that may be read below any position without a wrap test: the
// lower guard holds 4095 cyclic bytes, and a key read starts 2 below p.
constexpr uint64_t RAW_FAST_BYTES = 4080;
// A comparison looks for recorded runs after this many equal 8-byte words
// in a row, the last a repeated byte; after a miss it waits as many again
// and 56 more (a short run is passed by plain reading).
constexpr int32_t RAW_RUN_CHECK_WORDS = 8;
constexpr int32_t RAW_RUN_RETRY_WORDS = 56;

class RawSource final : public SuffixSource {
 public:
  void init(const uint8_t* text_start, uint32_t n, uint32_t* primary_cell, FastModel* model) override;
  void reset_primary() override { primary_state = PRIMARY_NOT_SCANNED; }
  bool is_compact() const override { return false; }
  void clear_common_prefix() override { common_words = 0; }
  void set_common_prefix(uint32_t lo, uint32_t hi) override;
  int32_t compare(uint32_t a, uint32_t b) const override { return compare_keys(a, b); }
  void emit(const uint32_t* run, uint32_t count) override;
  bool less(const uint32_t* a, const uint32_t* b) const override { return order(*a, *b) < 0; }
  void prepare() override;
  void scan_primary(const uint32_t* run, uint32_t count) override { scan_primary_fields(run, count); }
  bool primary_pending() const override { return primary_state == PRIMARY_PENDING; }
  void primary_placed() override { primary_state = PRIMARY_DONE; }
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
  // rotations are equal. Where both keys read through recorded runs of the
  // same byte, the bytes both runs still have are skipped at once.
  uint64_t mismatch(uint32_t a, uint32_t b, uint64_t from, int32_t& sign) const {
    const uint64_t n = length;
    const uint64_t stop = period;  // agreement on `period` bytes means equal rotations
    uint64_t k = from;
    sign = 0;
    if (k >= stop) return n;
    int32_t equal = 0;  // equal words since the last look at the runs
    // First phase: straight from the buffer, no wrap test.
    const uint8_t* ka = text + int64_t(a) - 9;  // 8 key bytes k..k+7 end here - k
    const uint8_t* kb = text + int64_t(b) - 9;
    while (k + 8 <= RAW_FAST_BYTES) {
      uint64_t x = load(ka - k), y = load(kb - k);
      if (x != y) return settle(x, y, k, sign);
      k += 8;
      if (k >= stop) return n;
      if (runs.count && ++equal >= RAW_RUN_CHECK_WORDS && repeated(x)) {
        k += run_skip(key_index(a, k), key_index(b, k), equal);
        if (k >= stop) return n;
      }
    }
    // Second phase: indices taken modulo n; each read starts at an index in
    // [0, n), so its lowest byte is at most 7 below the text.
    int64_t ia = key_index(a, k), ib = key_index(b, k);
    for (;;) {
      uint64_t x = load(text + ia - 7), y = load(text + ib - 7);
      if (x != y) return settle(x, y, k, sign);
      k += 8;
      if (k >= stop) return n;
      ia -= 8;
      ib -= 8;
      while (ia < 0) ia += n;
      while (ib < 0) ib += n;
      if (runs.count && ++equal >= RAW_RUN_CHECK_WORDS && repeated(x)) {
        const uint32_t skip = run_skip(ia, ib, equal);
        k += skip;
        if (k >= stop) return n;
        ia -= skip;
        ib -= skip;
        if (ia < 0) ia += n;  // a run is never longer than the text
        if (ib < 0) ib += n;
      }
    }
  }

  // Long runs of the text (set by the sorter for one sort; empty otherwise).
  ByteRuns runs;

 private:
  static uint64_t load(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);  // little-endian: the highest byte is the first key byte
    return v;
  }
  static bool repeated(uint64_t x) { return x == (x & 255) * 0x0101010101010101ull; }
  // Buffer index of key byte k of position p, in [0, n).
  int64_t key_index(uint32_t p, uint64_t k) const {
    int64_t i = (int64_t(p) - 2 - int64_t(k % length)) % int64_t(length);
    return i < 0 ? i + length : i;
  }
  // Key bytes both keys may skip from buffer indices ia and ib on: the
  // shorter remainder of their runs when both lie in recorded runs of the
  // same byte, else 0 (and the next look waits).
  uint32_t run_skip(int64_t ia, int64_t ib, int32_t& equal) const {
    equal = -RAW_RUN_RETRY_WORDS;
    if (text[ia] != text[ib]) return 0;
    const uint32_t ra = run_bytes_down(runs, uint32_t(ia));
    const uint32_t rb = ra ? run_bytes_down(runs, uint32_t(ib)) : 0;
    if (!rb) return 0;
    equal = 0;
    return ra < rb ? ra : rb;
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
