/*
 * Implements the model's integer loops twice, as scalar code and as AVX2 code working on eight
 * 32-bit lanes, and hands out one table of function pointers per form. Both forms must give
 * identical integers within the input limits, since either may run depending on the processor. The
 * kernels keep no state: callers own the arrays, and training leaves the weights in the range that
 * the dot product's 32-bit lanes rely on. The AVX2 loops touch whole groups of eight, so arrays
 * need room for n rounded up; their loads and stores need no alignment.
 */
#include "model/mix_kernels.h"

#include <immintrin.h>

#include "entropy/primitives.h"

namespace scrimp {

namespace {

void dot2_plain(const int32_t* x, const int32_t* wa, const int32_t* wb, uint32_t n, int64_t* da,
                int64_t* db) {
  int64_t a = 0, b = 0;
  for (uint32_t i = 0; i < n; ++i) {
    // Widened before multiplying: eight products of 2^28 already reach 2^31, one more than an
    // int32_t holds.
    a += int64_t(x[i]) * wa[i];
    b += int64_t(x[i]) * wb[i];
  }
  *da = a;
  *db = b;
}

void train_plain(int32_t* w, const int32_t* x, uint32_t n, int32_t err, int shift) {
  // Half a unit of the result, so the shift rounds to nearest with ties upward: at shift 4, 24
  // gives (24 + 8) >> 4 = 2 and -24 gives -1. The shift must be at least 1.
  const int32_t half = 1 << (shift - 1);
  for (uint32_t i = 0; i < n; ++i) {
    // An input of 0 leaves the weight as it was, because half >> shift is 0; unused slots
    // therefore do not drift.
    int32_t v = w[i] + ((x[i] * err + half) >> shift);
    // This clamp keeps |w| <= 2^17, the bound behind the 2^28 product limit in dot2_avx2.
    w[i] = v < -131072 ? -131072 : (v > 131071 ? 131071 : v);
  }
}

void train2_plain(int32_t* wa, int32_t* wb, const int32_t* x, uint32_t n, int32_t ea, int shift_a, int32_t eb,
                  int shift_b) {
  train_plain(wa, x, n, ea, shift_a);
  train_plain(wb, x, n, eb, shift_b);
}

void history_update_plain(uint32_t* e, uint32_t n, int y) {
  for (uint32_t i = 0; i < n; ++i) e[i] = history_updated(e[i], y);
}

// Each product |x * w| <= 2^11 * 2^17 = 2^28 is exact in 32 bits, and so is a
// lane's sum of four of them; every 32 slots the lane sums are widened into
// 64-bit accumulators.
__attribute__((target("avx2"))) inline __m256i widen_add(__m256i acc, __m256i part) {
  acc = _mm256_add_epi64(acc, _mm256_cvtepi32_epi64(_mm256_castsi256_si128(part)));
  return _mm256_add_epi64(acc, _mm256_cvtepi32_epi64(_mm256_extracti128_si256(part, 1)));
}

__attribute__((target("avx2"))) void dot2_avx2(const int32_t* x, const int32_t* wa, const int32_t* wb,
                                               uint32_t n, int64_t* da, int64_t* db) {
  __m256i acc_a = _mm256_setzero_si256(), acc_b = _mm256_setzero_si256();
  // The inner loop advances i; with n = 40 the blocks are 0..31 and 32..39. A block adds at most
  // four products to a lane, at most 2^30 in magnitude, before it is widened.
  for (uint32_t i = 0; i < n;) {
    __m256i part_a = _mm256_setzero_si256(), part_b = _mm256_setzero_si256();
    for (uint32_t end = i + 32 < n ? i + 32 : n; i < end; i += 8) {
      __m256i xv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i));
      __m256i av = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wa + i));
      __m256i bv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wb + i));
      part_a = _mm256_add_epi32(part_a, _mm256_mullo_epi32(xv, av));
      part_b = _mm256_add_epi32(part_b, _mm256_mullo_epi32(xv, bv));
    }
    acc_a = widen_add(acc_a, part_a);
    acc_b = widen_add(acc_b, part_b);
  }
  alignas(32) int64_t ra[4], rb[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(ra), acc_a);
  _mm256_store_si256(reinterpret_cast<__m256i*>(rb), acc_b);
  *da = ra[0] + ra[1] + ra[2] + ra[3];
  *db = rb[0] + rb[1] + rb[2] + rb[3];
}

__attribute__((target("avx2"))) void train_avx2(int32_t* w, const int32_t* x, uint32_t n, int32_t err,
                                                int shift) {
  const __m256i e = _mm256_set1_epi32(err);
  const __m256i half = _mm256_set1_epi32(1 << (shift - 1));
  const __m256i lo = _mm256_set1_epi32(-131072), hi = _mm256_set1_epi32(131071);
  // The shift instruction takes one count for all lanes from the low 64 bits of an XMM register.
  const __m128i count = _mm_cvtsi32_si128(shift);
  for (uint32_t i = 0; i < n; i += 8) {
    __m256i xv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i));
    __m256i wv = _mm256_loadu_si256(reinterpret_cast<__m256i*>(w + i));
    // The multiply keeps only the low 32 bits, which is the whole product under the limits on x
    // and err. The shift is arithmetic, so negative steps round as in train_plain.
    __m256i d = _mm256_sra_epi32(_mm256_add_epi32(_mm256_mullo_epi32(xv, e), half), count);
    wv = _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(wv, d), lo), hi);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(w + i), wv);
  }
}

__attribute__((target("avx2"))) void train2_avx2(int32_t* wa, int32_t* wb, const int32_t* x, uint32_t n,
                                                 int32_t ea, int shift_a, int32_t eb, int shift_b) {
  const __m256i e_a = _mm256_set1_epi32(ea), e_b = _mm256_set1_epi32(eb);
  const __m256i half_a = _mm256_set1_epi32(1 << (shift_a - 1)),
                half_b = _mm256_set1_epi32(1 << (shift_b - 1));
  const __m256i lo = _mm256_set1_epi32(-131072), hi = _mm256_set1_epi32(131071);
  const __m128i count_a = _mm_cvtsi32_si128(shift_a), count_b = _mm_cvtsi32_si128(shift_b);
  for (uint32_t i = 0; i < n; i += 8) {
    // One load of x serves both weight sets; the result equals two separate passes as long as the
    // arrays do not overlap.
    __m256i xv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i));
    __m256i av = _mm256_loadu_si256(reinterpret_cast<__m256i*>(wa + i));
    __m256i bv = _mm256_loadu_si256(reinterpret_cast<__m256i*>(wb + i));
    __m256i da = _mm256_sra_epi32(_mm256_add_epi32(_mm256_mullo_epi32(xv, e_a), half_a), count_a);
    __m256i db = _mm256_sra_epi32(_mm256_add_epi32(_mm256_mullo_epi32(xv, e_b), half_b), count_b);
    av = _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(av, da), lo), hi);
    bv = _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(bv, db), lo), hi);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(wa + i), av);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(wb + i), bv);
  }
}

// The rate 1024 / (2n + 3) comes from a float division: its quotient is at
// least 1/511 below the next integer, far more than the rounding error, so
// truncation gives the integer quotient (n = 255 gives 1 as the table has);
// n = 0 takes the table's 255.
__attribute__((target("avx2"))) void history_update_avx2(uint32_t* e, uint32_t n, int y) {
  // An entry holds a 24-bit value above an 8-bit count. The target is on the scale of entry >> 9:
  // 2^23 for y = 1, 0 for y = 0.
  const __m256i target = _mm256_set1_epi32(int32_t(uint32_t(y) << 23));
  const __m256i low = _mm256_set1_epi32(0xFF), high = _mm256_set1_epi32(~0xFF);
  const __m256i zero = _mm256_setzero_si256(), first = _mm256_set1_epi32(255);
  const __m256 top = _mm256_set1_ps(1024.0f);
  // With n = 10, entries 10..15 are updated too.
  for (uint32_t i = 0; i < n; i += 8) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(e + i));
    __m256i count = _mm256_and_si256(v, low);
    __m256i odd = _mm256_add_epi32(_mm256_add_epi32(count, count), _mm256_set1_epi32(3));
    // Count 1 gives 1024 / 5 = 204.8, truncated to 204.
    __m256i rate = _mm256_cvttps_epi32(_mm256_div_ps(top, _mm256_cvtepi32_ps(odd)));
    rate = _mm256_blendv_epi8(rate, first, _mm256_cmpeq_epi32(count, zero));
    // + 1 while the count is below 255: count - 255 is negative exactly then.
    __m256i step = _mm256_srli_epi32(_mm256_sub_epi32(count, first), 31);
    __m256i delta = _mm256_mullo_epi32(_mm256_sub_epi32(target, _mm256_srli_epi32(v, 9)), rate);
    // The mask clears the low 8 bits of delta, so the move cannot disturb the count. Entry
    // 0x80000000 with y = 1 has a difference of 2^22 and rate 255, so delta is 0x3FC00000 and the
    // entry becomes 0xBFC00001.
    v = _mm256_add_epi32(_mm256_add_epi32(v, step), _mm256_and_si256(delta, high));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(e + i), v);
  }
}

// The initializers are positional and follow the member order of MixKernels.
const MixKernels kPlain{dot2_plain, train_plain, train2_plain, history_update_plain};
const MixKernels kAvx2{dot2_avx2, train_avx2, train2_avx2, history_update_avx2};

}  // namespace

const MixKernels& mix_kernels() {
  // The check must come before any AVX2 kernel runs, as a processor without AVX2 faults on those
  // instructions. Only the functions marked with the target attribute use them on that account.
  // The static is initialized once, even when several threads make the first call.
  static const MixKernels& chosen = __builtin_cpu_supports("avx2") ? kAvx2 : kPlain;
  return chosen;
}

const MixKernels& mix_kernels_plain() { return kPlain; }

}  // namespace scrimp
