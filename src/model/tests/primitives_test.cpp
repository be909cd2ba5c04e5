// Worked values of the fixed tables and the adaptive blocks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "base/memory.h"
#include "entropy/primitives.h"
#include "entropy/tables.h"
#include "model/bucket_table.h"
#include "model/mix_kernels.h"
#include "model/mixer.h"
#include "model/refine_map.h"
#include "model/scale_adjuster.h"

namespace scrimp {
namespace {

class Primitives : public ::testing::Test {
 protected:
  // The tests read SquashTable, StretchTable, RateTable and StateTable directly, so the tables
  // have to be built before the first test body runs. Once per suite is enough.
  static void SetUpTestSuite() { build_tables(); }
};

TEST_F(Primitives, TableEntries) {
  struct Case {
    const char* table;
    const uint16_t* t;
    int index;
    int value;
  };
  const Case cases[] = {
      {"squash", SquashTable, 0, 0},         {"squash", SquashTable, 1, 1},
      {"squash", SquashTable, 1024, 73},     {"squash", SquashTable, 2047, 2044},
      {"squash", SquashTable, 2048, 2048},   {"squash", SquashTable, 2049, 2051},
      {"squash", SquashTable, 3072, 4022},   {"squash", SquashTable, 4094, 4094},
      {"squash", SquashTable, 4095, 4095},   {"stretch", StretchTable, 0, 0},
      {"stretch", StretchTable, 1, 24},      {"stretch", StretchTable, 2, 154},
      {"stretch", StretchTable, 100, 1106},  {"stretch", StretchTable, 1000, 1760},
      {"stretch", StretchTable, 2047, 2048}, {"stretch", StretchTable, 2048, 2048},
      {"stretch", StretchTable, 2049, 2048}, {"stretch", StretchTable, 4093, 3943},
      {"stretch", StretchTable, 4094, 4073}, {"stretch", StretchTable, 4095, 4095},
  };
  for (const Case& c : cases) EXPECT_EQ(c.t[c.index], c.value) << c.table << "[" << c.index << "]";
  // The cases above pin both ends of each table to 0 and 4095, so a table that never falls also
  // keeps every entry within 12 bits.
  for (int i = 1; i < 4096; ++i) {
    ASSERT_LE(SquashTable[i - 1], SquashTable[i]);
    ASSERT_LE(StretchTable[i - 1], StretchTable[i]);
  }
  // The functions work on signed stretched values, the tables on an index 2048 higher: squash(0)
  // is entry 2048, and stretch(4095) is 4095 - 2048 = 2047. Input outside -2048..2047 must clamp,
  // since it would index outside the table.
  EXPECT_EQ(squash(0), 2048);
  EXPECT_EQ(squash(-2048), 0);
  EXPECT_EQ(squash(-5000), 0);
  EXPECT_EQ(squash(2047), 4095);
  EXPECT_EQ(squash(9000), 4095);
  EXPECT_EQ(stretch(0), -2048);
  EXPECT_EQ(stretch(4095), 2047);

  const int rates[][2] = {{0, 255}, {1, 204}, {2, 146}, {3, 113}, {4, 93}, {100, 5}, {254, 2}, {255, 1}};
  for (auto& r : rates) EXPECT_EQ(RateTable[r[0]], r[1]) << "rate " << r[0];
  // Every state is reachable from the empty history.
  std::vector<bool> seen(256);
  // A state is marked when it is pushed, not when it is popped, so each is pushed at most once and
  // the walk ends although the transitions contain cycles.
  std::vector<int> todo{0};
  seen[0] = true;
  while (!todo.empty()) {
    int s = todo.back();
    todo.pop_back();
    for (int y = 0; y < 2; ++y)
      if (!seen[StateTable[s][y]]) seen[StateTable[s][y]] = true, todo.push_back(StateTable[s][y]);
  }
  for (int s = 0; s < 256; ++s) EXPECT_TRUE(seen[s]) << s;
}

TEST_F(Primitives, HistoryMapCountsAndRates) {
  uint32_t e = kHistoryMapInit;
  e = history_updated(e, 1);
  // Fresh entry: (2^23 - 2^22) * 255 with the low byte cleared, count 1.
  EXPECT_EQ(e, 0x80000000u + 1 + ((uint32_t(1 << 22) * 255) & ~0xFFu));
  // The low byte is the count and the bits above it the probability, here one quarter. At 255 the
  // count must stay put, as one more would carry into the probability. The error is 2^23 - 2^21 =
  // 0x600000, which gives 0x406000FF.
  uint32_t full = 0x40000000u | 255;
  uint32_t next = history_updated(full, 1);
  EXPECT_EQ(next & 0xFF, 255u);
  // Rate 1/512 of the 23-bit error, low byte cleared.
  EXPECT_EQ(next, full + (((uint32_t(1) << 23) - (full >> 9)) & ~0xFFu));
  // Clearing the low byte stops the climb once the 23-bit error is below 256. That is 1/32768 of
  // the range, so the 12-bit prediction still reads 4095.
  for (int i = 0; i < 100000; ++i) full = history_updated(full, 1);
  EXPECT_EQ(full & 0xFF, 255u);
  EXPECT_EQ(history_predict(full), 4095u);
  for (int i = 0; i < 100000; ++i) full = history_updated(full, 0);
  EXPECT_EQ(history_predict(full), 0u);
}

TEST_F(Primitives, CountersSettle) {
  uint16_t v = 0x8000;
  for (int i = 0; i < 10000; ++i) v = shift_counter_updated(v, 1, 4);
  // The counter rests 65536 - 65529 = 7 short of the top, less than half of 2^4, and so never
  // wraps to 0. The loop below checks the matching limits for other shifts.
  EXPECT_EQ(v, 65529);
  for (int k : {2, 4, 5, 6, 8}) {
    uint16_t z = 0x8000;
    for (int i = 0; i < 10000; ++i) z = shift_counter_updated(z, 0, k);
    EXPECT_LE(z, 1 << (k - 1)) << k;
    uint16_t o = 0x8000;
    for (int i = 0; i < 10000; ++i) o = shift_counter_updated(o, 1, k);
    EXPECT_GT(o, 65536 - (1 << k)) << k;
  }
  // This 12-bit form must stay off both ends, so that neither bit ever gets probability zero. The
  // downward run starts from the value the upward run left.
  uint16_t b = 2048;
  for (int i = 0; i < 1000; ++i) b = bounded_updated(b, 1, 425);
  EXPECT_EQ(b, 4094);
  for (int i = 0; i < 1000; ++i) b = bounded_updated(b, 0, 425);
  EXPECT_GE(b, 2);
  uint16_t s = 2048;
  for (int i = 0; i < 5000; ++i) s = bounded_slow_updated(s, 1);
  EXPECT_LE(s, 4093);
  // The slow form may rest anywhere within 63 of its limits, so the test checks a band and not one
  // value.
  EXPECT_GE(s, 4093 - 63);
  for (int i = 0; i < 5000; ++i) s = bounded_slow_updated(s, 0);
  EXPECT_GE(s, 3);
  EXPECT_LE(s, 3 + 63);
}

TEST_F(Primitives, RefineMapBuildAndLimits) {
  uint16_t t5[2 * 5];
  refine_build(t5, 2, 5, 1024, 1023);
  // Points at stretched -2049, -1025, -1, 1023, 2047.
  EXPECT_EQ(t5[0], 0);
  // Point j takes SquashTable[1024 * j - 1], and the factor 16 widens it from 12 to 16 bits.
  EXPECT_EQ(t5[1], 16 * SquashTable[1023]);
  EXPECT_EQ(t5[2], 16 * SquashTable[2047]);
  EXPECT_EQ(t5[3], 16 * SquashTable[3071]);
  // The last point does not follow the formula: 16 * 4095 would be 65520, but the end is the full
  // 0xFFFF.
  EXPECT_EQ(t5[4], 0xFFFF);
  for (int j = 0; j < 5; ++j) EXPECT_EQ(t5[5 + j], t5[j]);
  uint16_t t17[17];
  refine_build(t17, 1, 17, 256, 255);
  for (int j = 1; j < 16; ++j) EXPECT_EQ(t17[j], 16 * SquashTable[256 * j - 1]) << j;
  uint16_t t16[16];
  refine_build(t16, 1, 16, 273, 272);
  // Sixteen points leave 15 gaps of 273, which span 4095. The loop skips j = 0, whose index would
  // be -1.
  for (int j = 1; j < 15; ++j) EXPECT_EQ(t16[j], 16 * SquashTable[273 * j - 1]) << j;

  // A point refined toward 1 stops at 65535; toward 0 it reaches 0 exactly.
  RefinePoint at;
  // The lookup leaves in the RefinePoint the place it read, and the updates write through it into
  // t17. Input 4095 lies between points 15 and 16, so both are trained.
  refine17(t17, 4095, at);
  for (int i = 0; i < 2000; ++i) refine_update_both(at, 1);
  EXPECT_EQ(t17[15], 65535);
  EXPECT_EQ(t17[16], 65535);
  refine17(t17, 0, at);
  for (int i = 0; i < 2000; ++i) refine_update_both(at, 0);
  EXPECT_EQ(t17[0], 0);
  EXPECT_EQ(t17[1], 0);
  // Interpolation at an exact point returns that point (12-bit).
  refine_build(t17, 1, 17, 256, 255);
  // Both scalings reduce to t17[2] >> 4, which is SquashTable[511]: the added 128 is too small to
  // carry into the result.
  EXPECT_EQ(refine17(t17, 2 * 256, at), (uint32_t(t17[2]) * 256 + 128) >> 12);
  EXPECT_EQ(refine17_fine(t17, 2 * 256, at), (uint32_t(t17[2]) * 4096) >> 16);
  // Nearer-point choice.
  refine17(t17, 3 * 256 + 128, at);
  // The input is exactly halfway between points 3 and 4, and the tie goes to the upper one.
  uint16_t before = t17[4];
  refine17_update_near(at, 1);
  EXPECT_NE(t17[4], before);
  refine16(t16, 4095, at);
  // 4095 * 15 = 61425 is 14 * 4096 + 4081, so the top input uses points 14 and 15 and never reads
  // past the row.
  EXPECT_EQ(at.t, t16 + 14);
  EXPECT_EQ(at.frac, (4095u * 15) & 4095);
}

TEST_F(Primitives, ScaleAdjusterStartsAsIdentity) {
  for (int p = 1; p < 4095; p += 37) {
    ScaleAdjuster a = kScaleAdjusterInit;
    AdjusterUse use;
    int32_t r = adjuster_predict(a, 2 * stretch(p), use);
    // The comparison is with squash(stretch(p)) and not with p, because the round trip is not
    // exact: 2047 stretches to 0, which squashes to 2048.
    EXPECT_EQ(r, squash(stretch(p))) << p;
  }
  ScaleAdjuster a = kScaleAdjusterInit;
  AdjusterUse use;
  int32_t r = adjuster_predict(a, 2 * stretch(3000), use);
  adjuster_update(use, 0, 2);
  // The error is shifted before it is multiplied, so both weights move by the same rounded error.
  // The update reaches the adjuster through the use record that the prediction filled.
  EXPECT_EQ(a.w0, ((0 - r) >> 2) * 512);
  EXPECT_EQ(a.w1, 0x800000 + ((0 - r) >> 2) * use.s);
}

TEST_F(Primitives, MixerSaturatesAndWarmsUp) {
  Mixer<3> m;
  mixer_init(m);
  for (int i = 0; i < 5000; ++i) {
    mixer_begin(m, 0);
    mixer_add(m, 2047);
    mixer_add(m, -2048);
    mixer_add_zero(m);
    mixer_output(m, 14);
    mixer_update(m, 1, 0, 7, 0, 15);
  }
  EXPECT_EQ(m.weights[0][0], kMixerWeightMax);
  EXPECT_EQ(m.weights[0][1], kMixerWeightMin);
  // A zero input adds nothing to its weight, however large the error.
  EXPECT_EQ(m.weights[0][2], 0);
  EXPECT_EQ(m.counters[0], 5000u);

  Mixer<2, 2> w;
  mixer_init(w);
  w.weights[1][0] = 65536;
  mixer_begin(w, 1);
  mixer_add(w, 1000);
  mixer_add(w, 0);
  mixer_output_warm(w);  // brand new set: dot / 32768
  // 1000 * 65536 / 32768 + 2048 = 4048.
  EXPECT_EQ(w.t, 1000LL * 65536 / 32768 + 2048);
  w.counters[1] = 131072;
  mixer_begin(w, 1);
  mixer_add(w, -1000);
  mixer_add(w, 0);
  mixer_output_warm(w);  // mature: arithmetic shift by 19
  // The shift by 19 is a division by 4 * 131072, so it continues the 4c rule: -125 + 2048 = 1923.
  EXPECT_EQ(w.t, ((-1000LL * 65536) >> 19) + 2048);
  w.counters[1] = 20000;
  mixer_begin(w, 1);
  mixer_add(w, -999);
  mixer_add(w, 0);
  mixer_output_warm(w);  // truncating division by 4c
  // The quotient is about -818.4. Truncation gives -818 and a result of 1230, where an arithmetic
  // shift's rounding down would give 1229.
  EXPECT_EQ(w.t, (-999LL * 65536) / 80000 + 2048);
  w.counters[1] = kMixerCounterLimit;
  mixer_begin(w, 1);
  EXPECT_EQ(w.counters[1], kMixerCounterLimit);
}

// The kernels chosen for this processor give the plain forms' results, and
// the one-pass training of two weight vectors equals two single trainings,
// near the weight limits, with the largest products in every slot and at the
// largest errors included.
TEST_F(Primitives, MixKernelsAgreeWithPlainForms) {
  struct Case {
    uint32_t n;
    int32_t ea;
    int shift_a;
    int32_t eb;
    int shift_b;
  };
  const Case cases[] = {
      {8, 7 * 4095, 15, 31 * 4095 / 4, 14},
      {72, -7 * 4095, 16, -31 * 4095 / 4, 15},
      {112, 524287, 16, -524287, 14},
      {112, 1, 15, -1, 15},
      {40, 0, 16, 3000, 14},
  };
  const MixKernels& fast = mix_kernels();
  const MixKernels& plain = mix_kernels_plain();
  srand(7);
  for (const Case& c : cases) {
    std::vector<int32_t> x(c.n), wa(c.n), wb(c.n);
    const bool extreme = c.ea == 524287;  // the largest products in every slot
    for (uint32_t i = 0; i < c.n; ++i) {
      if (extreme) {
        // All products of one sum have the same sign, so nothing cancels and the accumulators
        // reach their largest values.
        x[i] = -2048, wa[i] = kMixerWeightMin, wb[i] = kMixerWeightMax;
        continue;
      }
      x[i] = i % 9 == 0 ? (i % 2 ? 2047 : -2048) : rand() % 4096 - 2048;
      // Every seventh weight starts close to the maximum, and every fifth of the other vector
      // close to the minimum, so that training runs into the clamps.
      wa[i] = i % 7 == 0 ? kMixerWeightMax - int32_t(i) : rand() % 262144 - 131072;
      wb[i] = i % 5 == 0 ? kMixerWeightMin + int32_t(i) : rand() % 262144 - 131072;
    }
    int64_t da, db, pa, pb;
    fast.dot2(x.data(), wa.data(), wb.data(), c.n, &da, &db);
    plain.dot2(x.data(), wa.data(), wb.data(), c.n, &pa, &pb);
    EXPECT_EQ(da, pa) << c.n;
    EXPECT_EQ(db, pb) << c.n;

    // Training changes weights in place, so each form gets its own copy of the same start.
    std::vector<int32_t> ra = wa, rb = wb, fa = wa, fb = wb, sa = wa;
    plain.train(ra.data(), x.data(), c.n, c.ea, c.shift_a);
    plain.train(rb.data(), x.data(), c.n, c.eb, c.shift_b);
    fast.train2(fa.data(), fb.data(), x.data(), c.n, c.ea, c.shift_a, c.eb, c.shift_b);
    fast.train(sa.data(), x.data(), c.n, c.ea, c.shift_a);
    EXPECT_EQ(fa, ra) << c.n << " " << c.ea;
    EXPECT_EQ(fb, rb) << c.n << " " << c.eb;
    EXPECT_EQ(sa, ra) << c.n << " " << c.ea;
  }
}

// The 8-wide HistoryMap update gives history_updated for every count (the
// rate table's ends 0 and 255 included), probabilities from 0 to the top and
// both bits, also for a length that is not a multiple of 8.
TEST_F(Primitives, HistoryUpdateKernelMatchesScalar) {
  const MixKernels& fast = mix_kernels();
  for (int y = 0; y < 2; ++y) {
    for (uint32_t p : {0u, 1u, 0x7FFFFu, 0x800000u, 0xABCDEFu, 0xFFFFFFu}) {
      alignas(32) uint32_t e[256 + 8];
      // Multiplying by 0x10101 repeats the count in all three probability bytes, so neighbouring
      // lanes differ: p = 0, n = 1 gives 0x01010101.
      for (uint32_t n = 0; n < 256; ++n) e[n] = (((p + n * 0x10101u) & 0xFFFFFFu) << 8) | n;
      uint32_t expect[256];
      // The expected values are taken first because the kernel overwrites e.
      for (uint32_t n = 0; n < 256; ++n) expect[n] = history_updated(e[n], y);
      fast.history_update(e, 253, y);
      for (uint32_t n = 0; n < 253; ++n)
        ASSERT_EQ(e[n], expect[n]) << "count " << n << " p " << p << " y " << y;
    }
  }
}

TEST_F(Primitives, BucketLookupAndReplacement) {
  // The 64 spare bytes leave room for a full 4096-byte table after the start is aligned.
  std::vector<uint8_t> mem(4096 + 64);
  uint8_t* base = align_up<uint8_t>(mem.data(), 64);
  BucketTable t{base, 4095};
  BucketCursor c;
  uint32_t h = 0xAB012345;
  bucket_select(t, c, h);
  // The low five hash bits and bits 22 and 23 choose the bucket, here 0x280. The top byte is
  // stored in byte 0 as the check, and the cursor starts on byte 1.
  uint32_t index = ((h << 7) | ((h >> 18) & 0x30)) & 4095;
  EXPECT_EQ(c.cursor, base + index + 1);
  EXPECT_EQ(base[index], 0xAB);
  // Bits 1,0,1,1 walk bytes 1, 3, 5, 11, then the second lookup.
  *c.cursor = 7;
  // The states form a tree with levels at bytes 1, 2-3, 4-7 and 8-15. Earlier bits have lower
  // weight within a level, so 1, 0, 1 leads to 8 + 1 + 4 = 13.
  bucket_advance(t, c, 1);
  EXPECT_EQ(c.cursor, base + index + 3);
  bucket_advance(t, c, 0);
  EXPECT_EQ(c.cursor, base + index + 5);
  bucket_advance(t, c, 1);
  EXPECT_EQ(c.cursor, base + index + 13);
  bucket_advance(t, c, 1);
  uint32_t d = (index + 13 + 16) & 31;
  EXPECT_EQ(d, ((index & 16) + 16 + (1 + 0 * 2 + 1 * 4 + 1 * 8)) & 31);
  // With d = 29 the hash becomes 0xC8012362. The multiplier changes the low bits and the top byte,
  // so both the place and the check depend on the first four bits.
  uint32_t h2 = h + d * 0x1000001;
  EXPECT_EQ(c.hash, h2);
  uint32_t index2 = ((h2 << 7) | 0x40 | ((h2 >> 18) & 0x30)) & 4095;
  EXPECT_EQ(c.cursor, base + index2 + 1);
  EXPECT_EQ(c.bits, 4u);
  bucket_advance(t, c, 0);
  EXPECT_EQ(c.cursor, base + index2 + 2);

  // A hash differing only in unseen bits finds the same bucket again, state kept.
  bucket_select(t, c, h ^ (1u << 10) ^ (1u << 20));  // bits 5..21 feed neither
  EXPECT_EQ(c.cursor, base + index + 1);
  EXPECT_EQ(*c.cursor, 7);

  // Replacement: fill the four buckets of a line, lowest priority loses.
  std::fill(mem.begin(), mem.end(), 0);
  uint32_t line = 0x100;
  const uint8_t prio[4] = {9, 5, 5, 7};  // probe order: line, ^0x10, ^0x30, ^0x20
  const uint32_t probes[4] = {line, line ^ 0x10, line ^ 0x30, line ^ 0x20};
  for (int k = 0; k < 4; ++k) {
    base[probes[k]] = uint8_t(0x10 + k);
    base[probes[k] + 1] = prio[k];
    base[probes[k] + 2] = 0xEE;
  }
  // No check equals 0x99, so a bucket has to be replaced. Byte 1, the first state, serves as its
  // priority.
  uint8_t* b = bucket_find(base, line, 0x99);
  EXPECT_EQ(b, base + probes[1]);  // earliest of the two with priority 5
  EXPECT_EQ(b[0], 0x99);
  for (int i = 1; i < 16; ++i) EXPECT_EQ(b[i], 0) << i;
  // A match is found even at the last probe, and the replacement before it left that bucket alone.
  EXPECT_EQ(bucket_find(base, line, 0x13), base + probes[3]);
}

}  // namespace
}  // namespace scrimp
