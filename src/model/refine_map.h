// Refinement maps: per context a row of N points on the stretched axis, each
// a probability scaled to 16 bits; a prediction is refined by interpolating
// between the two points around its stretched value, and those points learn.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>

namespace scrimp {

// Fills `rows` rows of N points: the end points are 0 and 0xFFFF, point j in
// between is the squashed value of start - 2048 + (j - 1) * step, scaled to
// 16 bits; every row starts the same.
inline void refine_build(uint16_t* table, uint32_t rows, uint32_t n, int step, int start) {
  table[0] = 0;
  table[n - 1] = 0xFFFF;
  for (uint32_t j = 1; j + 1 < n; ++j) {
    double x = start - 2048 + int(j - 1) * step;
    table[j] = uint16_t(16 * int(std::floor(4096.0 / (1.0 + std::exp(-x / 256.0)))));
  }
  // Every row is the first: copied in doubling runs of rows.
  for (uint32_t done = 1; done < rows;) {
    uint32_t more = done < rows - done ? done : rows - done;
    std::memcpy(table + size_t(done) * n, table, size_t(more) * n * sizeof *table);
    done += more;
  }
}

// Where a lookup fell: the lower point and the fraction toward the next one.
struct RefinePoint {
  uint16_t* t;    // &T[j]
  uint32_t frac;  // w (0..255) for the 17-point forms, f (0..4095) for the others
};

// 17-point form at offset stretched value s (0..4095), 12-bit rounded result.
inline uint32_t refine17(uint16_t* row, uint32_t s, RefinePoint& at) {
  uint32_t j = s >> 8, w = s & 0xFF;
  at = {row + j, w};
  return (uint32_t(row[j]) * (256 - w) + 128 + uint32_t(row[j + 1]) * w) >> 12;
}

// 17-point form with 16-bit interpolation weights.
inline uint32_t refine17_fine(uint16_t* row, uint32_t s, RefinePoint& at) {
  uint32_t j = s >> 8, w = s & 0xFF;
  at = {row + j, w};
  return (uint32_t(row[j + 1]) * (16 * w) + uint32_t(row[j]) * (4096 - 16 * w)) >> 16;
}

// 16-point (scale 15) and 5-point (scale 4) forms.
inline uint32_t refine_scaled(uint16_t* row, uint32_t s, uint32_t scale, RefinePoint& at) {
  uint32_t u = s * scale, j = u >> 12, f = u & 0xFFF;
  at = {row + j, f};
  return (uint32_t(row[j + 1]) * f + uint32_t(row[j]) * (4096 - f)) >> 16;
}
inline uint32_t refine16(uint16_t* row, uint32_t s, RefinePoint& at) { return refine_scaled(row, s, 15, at); }
inline uint32_t refine5(uint16_t* row, uint32_t s, RefinePoint& at) { return refine_scaled(row, s, 4, at); }

// One point moved toward y: target y * target1, rate 1/2^shift (floor shift).
inline void refine_point_update(uint16_t& t, int y, int32_t target1, int shift) {
  int32_t v = t;
  t = uint16_t(v + ((y * target1 - v) >> shift));
}

// Both points at rate 1/32.
inline void refine_update_both(const RefinePoint& at, int y) {
  refine_point_update(at.t[0], y, 0x1001E, 5);
  refine_point_update(at.t[1], y, 0x1001E, 5);
}

// The nearer point at rate 1/128; 17-point forms (w in 0..255).
inline void refine17_update_near(const RefinePoint& at, int y) {
  refine_point_update(at.t[at.frac >> 7], y, 0x1007E, 7);
}

// The nearer point at rate 1/128; 16- and 5-point forms (f in 0..4095).
inline void refine_scaled_update_near(const RefinePoint& at, int y) {
  refine_point_update(at.t[at.frac >> 11], y, 0x1007E, 7);
}

// The nearer point at rate 1/16 (the code-length table's model); 5-point form.
inline void refine_scaled_update_near_fast(const RefinePoint& at, int y) {
  refine_point_update(at.t[at.frac >> 11], y, 0x1000E, 4);
}

}  // namespace scrimp
