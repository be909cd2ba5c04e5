#include "sort/raw_source.h"

#include "compact/fast_model.h"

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

void RawSource::emit(const uint32_t* run, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t p = run[i];
    uint8_t c = out(p);  // for p = 0 the lower guard holds t[n-1]
    ++sink->symbol_counts[c];
    fast_model_encode(*sink, c);
    if (p == 0) *primary_out = emitted + i;
  }
  emitted += count;
}

// Both guards continue the text cyclically; the increasing orders make them
// repeat a text shorter than the guards periodically.
void RawSource::prepare() {
  uint8_t* t = const_cast<uint8_t*>(text);
  const int64_t n = length;
  for (int64_t i = 0; i < int64_t(RAW_GUARD); ++i) t[n + i] = t[i];
  for (int64_t j = 1; j < int64_t(RAW_GUARD); ++j) t[-j] = t[n - j];
}

bool RawSource::same_symbol(const uint32_t* run, uint32_t count) const {
  if (primary_state != PRIMARY_DONE) return false;
  if (count <= 1) return true;
  uint8_t first = out(run[0]);
  if (out(run[1]) != first) return false;
  for (uint32_t i = 2; i < count; ++i)
    if (out(run[i]) != first) return false;
  return true;
}

}  // namespace scrimp
