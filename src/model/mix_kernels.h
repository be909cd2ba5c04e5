// The hot loops of the symbol model: its mixers' and the update of its
// HistoryMap entries, in exact integer arithmetic, with a wide-vector form
// chosen at run time where the processor has it. Mixer lengths are multiples
// of 8; unused slots hold input 0.
#pragma once
#include <cstdint>

namespace scrimp {

struct MixKernels {
  // da = sum x[i] * wa[i], db = sum x[i] * wb[i], exact in 64 bits for
  // |x| <= 2048 and weights within the mixer's limits.
  void (*dot2)(const int32_t* x, const int32_t* wa, const int32_t* wb, uint32_t n, int64_t* da, int64_t* db);
  // w[i] = clamp(w[i] + ((x[i] * err + 2^(shift-1)) >> shift), -131072, 131071).
  // Exact in 32 bits for |x| <= 2048 and |err| < 2^19.
  void (*train)(int32_t* w, const int32_t* x, uint32_t n, int32_t err, int shift);
  // train on wa with (ea, shift_a) and on wb with (eb, shift_b) in one pass over x.
  void (*train2)(int32_t* wa, int32_t* wb, const int32_t* x, uint32_t n, int32_t ea, int shift_a, int32_t eb,
                 int shift_b);
  // e[i] = history_updated(e[i], y) for i < n; e has room for n rounded up
  // to a multiple of 8 (the entries beyond n may change).
  void (*history_update)(uint32_t* e, uint32_t n, int y);
};

// The kernels for this processor (chosen once).
const MixKernels& mix_kernels();
// The plain forms, for comparison in tests.
const MixKernels& mix_kernels_plain();

}  // namespace scrimp
