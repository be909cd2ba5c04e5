#include "sort/raw_source.h"

#include "scratch/fast_model.h"
#include "sort/rank_sample.h"

namespace scrimp {

void RawSource::init(const uint8_t* text_start, uint32_t n, uint32_t* primary_cell, FastModel* model) {
  init_fields(text_start, n, primary_cell, model);
}

void RawSource::set_common_prefix(uint32_t lo, uint32_t hi) {
  common_words = 0;
  if (lo == NO_POSITION || hi == NO_POSITION) return;
  int32_t sign;
  uint64_t at = lo == hi ? length : mismatch(lo, hi, 0, sign);
  // Equal rotations: every word agrees.
  common_words = at >= length ? word_count + 1 : uint32_t(at / 4);
}

namespace {

inline bool repeated(uint64_t x) { return x == (x & 255) * 0x0101010101010101ull; }

}  // namespace

uint32_t RawSource::run_skip(int64_t ia, int64_t ib) const {
  if (text[ia] != text[ib]) return 0;
  const uint32_t ra = run_bytes_down(runs, uint32_t(ia));
  const uint32_t rb = ra ? run_bytes_down(runs, uint32_t(ib)) : 0;
  return ra < rb ? ra : rb;
}

uint64_t RawSource::rank_limit(uint64_t stop) const {
  if (!sample_ranks) return stop;
  // Every cover shift is below the modulus: keys that agree that far agree
  // as far as their shift, whatever it is.
  const uint64_t v = sample_ranks->cover.modulus;
  return v < stop ? v : stop;
}

uint64_t RawSource::settle_at_limit(uint32_t a, uint32_t b, uint64_t k, int32_t& sign) const {
  sign = k >= period ? 0 : rank_order(*sample_ranks, coordinate(a), coordinate(b));
  return sign == 0 ? length : k;
}

uint64_t RawSource::mismatch_beyond(uint32_t a, uint32_t b, uint64_t k, int32_t& sign) const {
  const uint64_t n = length;
  // Agreement on `period` bytes means equal rotations; agreement on the
  // cover's modulus lets the sample's ranks decide.
  const uint64_t stop = rank_limit(period);
  if (k >= stop) return settle_at_limit(a, b, k, sign);
  // Words to read before the next look at the runs: a look that finds no
  // pair of runs waits, so a short run is passed by plain reading.
  int32_t wait = 0;
  // First phase: straight from the buffer, no wrap test.
  const uint8_t* ka = text + int64_t(a) - 9;  // 8 key bytes k..k+7 end here - k
  const uint8_t* kb = text + int64_t(b) - 9;
  while (k + 8 <= kRawFastBytes) {
    uint64_t x = load(ka - k), y = load(kb - k);
    if (x != y) return settle(x, y, k, sign);
    k += 8;
    if (k >= stop) return settle_at_limit(a, b, k, sign);
    if (runs.count && --wait < 0 && repeated(x)) {
      int64_t ia = (int64_t(a) - 2 - int64_t(k % n)) % int64_t(n);
      int64_t ib = (int64_t(b) - 2 - int64_t(k % n)) % int64_t(n);
      const uint32_t skip = run_skip(ia < 0 ? ia + n : ia, ib < 0 ? ib + n : ib);
      wait = skip ? 0 : kRawRunRetryWords;
      k += skip;
      if (k >= stop) return settle_at_limit(a, b, k, sign);
    }
  }
  // Second phase: indices taken modulo n; each read starts at an index in
  // [0, n), so its lowest byte is at most 7 below the text.
  int64_t ia = (int64_t(a) - 2 - int64_t(k % n)) % int64_t(n);
  int64_t ib = (int64_t(b) - 2 - int64_t(k % n)) % int64_t(n);
  if (ia < 0) ia += n;
  if (ib < 0) ib += n;
  for (;;) {
    uint64_t x = load(text + ia - 7), y = load(text + ib - 7);
    if (x != y) return settle(x, y, k, sign);
    k += 8;
    if (k >= stop) return settle_at_limit(a, b, k, sign);
    ia -= 8;
    ib -= 8;
    while (ia < 0) ia += n;
    while (ib < 0) ib += n;
    if (runs.count && --wait < 0 && repeated(x)) {
      const uint32_t skip = run_skip(ia, ib);
      wait = skip ? 0 : kRawRunRetryWords;
      k += skip;
      if (k >= stop) return settle_at_limit(a, b, k, sign);
      ia -= skip;  // a run is never longer than the text
      ib -= skip;
      if (ia < 0) ia += n;
      if (ib < 0) ib += n;
    }
  }
}

void RawSource::emit(const uint32_t* run, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t p = run[i];
    uint8_t c = out(p);                  // for p = 0 the lower guard holds t[n-1]
    if (p == 0) *primary_out = emitted;  // the first of its equal rotations
    for (uint32_t k = 0; k < emit_copies; ++k) {
      ++sink->symbol_counts[c];
      fast_model_encode(*sink, c);
    }
    emitted += emit_copies;
  }
}

// Both guards continue the text cyclically; the increasing orders make them
// repeat a text shorter than the guards periodically.
void RawSource::prepare() {
  uint8_t* t = const_cast<uint8_t*>(text);
  const int64_t n = length;
  for (int64_t i = 0; i < int64_t(kRawGuard); ++i) t[n + i] = t[i];
  for (int64_t j = 1; j < int64_t(kRawGuard); ++j) t[-j] = t[n - j];
}

bool RawSource::same_symbol(const uint32_t* run, uint32_t count) const {
  if (primary_state != kPrimaryDone) return false;
  if (count <= 1) return true;
  uint8_t first = out(run[0]);
  if (out(run[1]) != first) return false;
  for (uint32_t i = 2; i < count; ++i)
    if (out(run[i]) != first) return false;
  return true;
}

}  // namespace scrimp
