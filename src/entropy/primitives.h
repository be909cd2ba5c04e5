// The small adaptive counters shared by every bit predictor. Each update is
// bit-exact: encoder and decoder run the same integer arithmetic.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "entropy/tables.h"

namespace scrimp {

constexpr uint32_t kHistoryMapInit = 0x80000000u;

// t[0..n) = v, copied in doubling runs: a few block copies instead of an
// element loop (which a sanitizer build checks element by element).
template <typename T>
inline void fill_copies(T* t, size_t n, const T& v) {
  if (n == 0) return;
  t[0] = v;
  for (size_t done = 1; done < n;) {
    size_t more = done < n - done ? done : n - done;
    std::memcpy(t + done, t, more * sizeof *t);
    done += more;
  }
}

// HistoryMap entry: probability of a 1 in the upper 24 bits, an observation
// count in the low 8 bits.
inline uint32_t history_predict(uint32_t entry) { return entry >> 20; }

// Moves the entry toward y by 2/(2n+3) of the difference and counts the update.
// `entry` must be the value that was read for the prediction.
inline uint32_t history_updated(uint32_t entry, int y) {
  uint32_t n = entry & 0xFF;
  uint32_t base = entry + HistoryCountStep[n];
  uint32_t delta = ((uint32_t(y) << 23) - (entry >> 9)) * RateTable[n];
  return base + (delta & ~uint32_t(0xFF));
}

// ShiftCounter: 16-bit probability of a 1 with a fixed shift k.
inline uint16_t shift_counter_updated(uint16_t value, int y, int k) {
  int32_t v = value;
  return static_cast<uint16_t>(v + ((y * 65536 - v + (1 << (k - 1))) >> k));
}

// BoundedCounter at rate r/2048: moves toward 4094 on a 1 and toward 2 on a 0.
inline uint16_t bounded_updated(uint16_t value, int y, int r) {
  int32_t v = value;
  return static_cast<uint16_t>(v - ((((v - 4094) + ((y - 1) & 4092)) * r) >> 11));
}

// BoundedCounter at rate 1/64: moves toward 4093 on a 1 and toward 3 on a 0.
inline uint16_t bounded_slow_updated(uint16_t value, int y) {
  int32_t v = value;
  return static_cast<uint16_t>(v - (((v - 4093) + ((y - 1) & 4090)) >> 6));
}

}  // namespace scrimp
