// Linear mixing of stretched predictions. Inputs are added in a fixed slot
// order; each weight set (chosen per prediction by a context) holds one
// weight per slot. The dot product is exact in 64 bits and the output is
// squashed; training moves each weight by its input times the error.
#pragma once
#include <cstdint>
#include <cstring>

#include "entropy/tables.h"

namespace scrimp {

constexpr int32_t kMixerWeightMin = -131072;
constexpr int32_t kMixerWeightMax = 131071;
constexpr uint32_t kMixerCounterLimit = 0x80000000u;
// Warm-up: a young weight set divides by max(4c, 32768) instead of 2^19.
constexpr uint32_t kMixerWarmupUses = 131072;

template <uint32_t N, uint32_t Sets = 1>
struct Mixer {
  int32_t weights[Sets][N];
  uint32_t counters[Sets];
  int32_t inputs[N];
  uint32_t count;  // inputs added so far
  uint32_t set;    // weight set of this prediction
  uint32_t uses;   // that set's counter as read by begin
  int64_t dot;
  int64_t t;  // the unclamped output plus 2048
  int32_t s;  // clamp(t, 0, 4095)
  int32_t p;  // SquashTable[s]
};

template <uint32_t N, uint32_t Sets>
inline void mixer_init(Mixer<N, Sets>& m) {
  std::memset(&m, 0, sizeof m);
}

template <uint32_t N, uint32_t Sets>
inline void mixer_begin(Mixer<N, Sets>& m, uint32_t set) {
  m.set = set;
  m.uses = m.counters[set];
  if (m.uses < kMixerCounterLimit) m.counters[set] = m.uses + 1;
  m.dot = 0;
  m.count = 0;
}

template <uint32_t N, uint32_t Sets>
inline void mixer_add(Mixer<N, Sets>& m, int32_t x) {
  m.inputs[m.count] = x;
  m.dot += int64_t(x) * m.weights[m.set][m.count];
  ++m.count;
}

// An absent input: its slot stays in place and its weight is not touched.
template <uint32_t N, uint32_t Sets>
inline void mixer_add_zero(Mixer<N, Sets>& m) {
  m.inputs[m.count++] = 0;
}

template <uint32_t N, uint32_t Sets>
inline int32_t mixer_finish(Mixer<N, Sets>& m, int64_t t) {
  m.t = t + 2048;
  m.s = int32_t(m.t < 0 ? 0 : (m.t > 4095 ? 4095 : m.t));
  m.p = SquashTable[m.s];
  return m.p;
}

// Output with a plain arithmetic shift of the dot product.
template <uint32_t N, uint32_t Sets>
inline int32_t mixer_output(Mixer<N, Sets>& m, int shift) {
  return mixer_finish(m, m.dot >> shift);
}

// Output with warm-up scaling: dot / max(4c, 32768) while c < 131072, else dot >> 19.
template <uint32_t N, uint32_t Sets>
inline int32_t mixer_output_warm(Mixer<N, Sets>& m) {
  if (m.uses < kMixerWarmupUses) {
    int64_t d = int64_t(m.uses) * 4;
    if (d < 32768) d = 32768;
    return mixer_finish(m, m.dot / d);
  }
  return mixer_finish(m, m.dot >> 19);
}

// err = ((y * 4095 - p_ref) * mul) >> down; learning shift shift0 - 1 while
// the set is younger than 64 uses; weights saturate. The inputs are used up.
template <uint32_t N, uint32_t Sets>
inline void mixer_update(Mixer<N, Sets>& m, int y, int32_t p_ref, int32_t mul, int down, int shift0) {
  int64_t err = (int64_t(y * 4095 - p_ref) * mul) >> down;
  int shift = m.uses < 64 ? shift0 - 1 : shift0;
  int64_t half = int64_t(1) << (shift - 1);
  int32_t* w = m.weights[m.set];
  for (uint32_t i = 0; i < m.count; ++i) {
    int64_t v = w[i] + ((m.inputs[i] * err + half) >> shift);
    w[i] = int32_t(v < kMixerWeightMin ? kMixerWeightMin : (v > kMixerWeightMax ? kMixerWeightMax : v));
  }
  m.count = 0;
}

}  // namespace scrimp
