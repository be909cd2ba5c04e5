// The layout of the occurrence index that its queries share: sample slots,
// the bit offsets of the compact store's groups, and the checks a select
// makes before it reads the store.
#pragma once
#include <algorithm>
#include <cstdint>

#include "compact/occurrence_index.h"

namespace scrimp::occ_detail {

constexpr uint32_t kSampleSpacing = 16;  // a sample for every 16th occurrence
constexpr uint32_t kGroupRows = 128;     // rank codes restart every 128 rows
constexpr uint32_t kBaseShift = 16;      // one full offset per 65536 groups
constexpr uint32_t kBlockShift = 4;      // one 32-bit offset per 16 groups
constexpr uint32_t kUnset = 0xFFFFFFFFu;

inline uint32_t sample_slot(const OccurrenceIndex& x, uint8_t c, uint32_t t) {
  return c + x.symbol_start[c] / kSampleSpacing + t;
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
inline bool select_decided(const OccurrenceIndex& x, uint8_t c, uint32_t j, uint32_t limit,
                           uint32_t& row, uint32_t& u, uint32_t& lim, uint32_t& r) {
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
  if (r == 0) row = u;
  return r == 0;
}

}  // namespace scrimp::occ_detail
