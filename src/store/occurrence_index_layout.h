// The layout of the occurrence index that its queries share: sample slots,
// the bit offsets of the compact store's groups, and the checks a select
// makes before it reads the store.
#pragma once
#include <algorithm>
#include <cstdint>

#include "store/occurrence_index.h"

namespace scrimp::occ_detail {

constexpr uint32_t kSampleSpacing = 16;  // a sample for every 16th occurrence
constexpr uint32_t kGroupRows = 128;     // rank codes restart every 128 rows
constexpr uint32_t kBaseShift = 16;      // one full offset per 65536 groups
constexpr uint32_t kBlockShift = 4;      // one 32-bit offset per 16 groups
constexpr uint32_t kUnset = 0xFFFFFFFFu;

inline uint32_t sample_slot(const OccurrenceIndex& x, uint8_t c, uint32_t t) {
  return c + x.symbol_start[c] / kSampleSpacing + t;
}

// The spacing of c's samples and fine samples, by fine_shift[c].
constexpr uint32_t kFineSpacing[kNoFineSamples + 1] = {1, 2, 4, 8, kSampleSpacing};

// The fine sample of occurrence j of c (j not a multiple of 16, a multiple
// of c's fine spacing): the rows from c's sample below it, or kFineUnset.
inline uint64_t fine_slot(const OccurrenceIndex& x, uint8_t c, uint32_t j) {
  const uint32_t shift = x.fine_shift[c];
  uint32_t per = (kSampleSpacing >> shift) - 1;
  return x.fine_start[c] + uint64_t(j / kSampleSpacing) * per + (j % kSampleSpacing >> shift) - 1;
}

inline uint32_t fine_sample(const OccurrenceIndex& x, uint8_t c, uint32_t j) {
  uint64_t e = fine_slot(x, c, j);
  return e < x.fine_entries ? x.fine_samples[e] : kFineUnset;
}

// Bit offset of the rank code of row 2048b (the first row of block b).
inline uint64_t block_bit_offset(const OccurrenceIndex& x, uint32_t b) {
  uint64_t base = x.offset_bases[b >> (kBaseShift - kBlockShift)];
  return base + uint32_t(x.block_offsets[b] - uint32_t(base));
}

// Bit offset of the rank code of row 128k, clamped to the readable store.
inline uint64_t group_bit_offset(const OccurrenceIndex& x, uint32_t k) {
  uint64_t bit = block_bit_offset(x, k >> kBlockShift) + x.group_offsets[k];
  uint64_t max_bit = 8 * uint64_t(x.store_end - x.store);
  return bit < max_bit ? bit : max_bit;
}

// The checks every select makes before it scans: true, with `row` the
// answer, when they decide; otherwise u is the sample's row, lim the row
// limit and r (at least 1) the occurrences to step over from u.
inline bool select_decided(const OccurrenceIndex& x, uint8_t c, uint32_t j, uint32_t limit, uint32_t& row,
                           uint32_t& u, uint32_t& lim, uint32_t& r) {
  row = kRowUnknown;
  if (j >= x.symbol_end[c] - x.symbol_start[c]) return true;
  uint32_t slot = sample_slot(x, c, j / kSampleSpacing);
  if (slot >= x.sample_entries) return true;
  lim = std::min(limit, x.row_count);
  u = x.samples[slot];
  if (u == kUnset || u >= lim) return true;
  // With every row below lim entered, an occurrence that is not among the
  // entered ones lies at or beyond lim: no need to scan up to lim to see it.
  if (lim <= x.rows_entered && j >= x.entered[c]) return true;
  r = j % kSampleSpacing;
  // A finer sample at or below occurrence j, when c has them and it is
  // recorded: the scan starts there.
  const uint32_t shift = x.fine_shift[c];
  if (r >> shift) {
    uint32_t d = fine_sample(x, c, j & ~((1u << shift) - 1));
    if (d != kFineUnset) {
      if (d >= lim - u) return true;
      u += d;
      r &= (1u << shift) - 1;
    }
  }
  if (r == 0) row = u;
  return r == 0;
}

}  // namespace scrimp::occ_detail
