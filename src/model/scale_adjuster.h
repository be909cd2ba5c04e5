// Scale adjusters: per context an affine correction a = bias + gain * s of a
// doubled stretched value s, learnt from the error of its squashed result.
#pragma once
#include <cstdint>

#include "entropy/tables.h"

namespace scrimp {

struct ScaleAdjuster {
  int32_t w0;  // bias; its upper 16 bits take part
  int32_t w1;  // gain; its upper 16 bits take part, 0x800000 = one half
};

constexpr ScaleAdjuster kScaleAdjusterInit{0, 0x800000};

// What a prediction leaves for its update.
struct AdjusterUse {
  ScaleAdjuster* adj;
  int32_t s;       // the doubled stretched input, -4096..4094
  int32_t result;  // the 12-bit output
};

// s = 2 * stretch(p); returns squash(((w0 >> 16) * 512 + 128 + s * (w1 >> 16)) >> 8).
inline int32_t adjuster_predict(ScaleAdjuster& a, int32_t s, AdjusterUse& use) {
  int32_t t = ((a.w0 >> 16) * 512 + 128 + s * (a.w1 >> 16)) >> 8;
  int32_t r = squash(t);
  use = {&a, s, r};
  return r;
}

// Learns from bit y with shift k; the weights wrap in 32 bits.
inline void adjuster_update(const AdjusterUse& use, int y, int k) {
  int32_t e = ((y << 12) - use.result) >> k;
  use.adj->w0 = int32_t(uint32_t(use.adj->w0) + uint32_t(e * 512));
  use.adj->w1 = int32_t(uint32_t(use.adj->w1) + uint32_t(e * use.s));
}

}  // namespace scrimp
