// Occurrence counts per group of 128 rows for the most frequent symbols of a
// complete compact BWT, which the inverse transform builds before it walks.
//
// For each covered symbol c and each group g (0 <= g <= group_count), one
// byte holds the number of occurrences of c in rows below 128g, modulo 256.
// A select of occurrence j of c takes its sample's row u as before; the
// sample is occurrence 16t of c and lies in group u/128, so at most 127
// occurrences of c precede it there, which makes the count below that group
// exact from its byte. A group holds at most 128 occurrences, so the byte
// difference of two neighbouring groups is the exact count of the first;
// adding them up from group u/128 finds the group that holds occurrence j.
// Only that group is then read, from its start: on average 64 codes instead
// of the codes up to the sample and on to the occurrence.
//
// The table is built only when the whole store decodes to exactly the
// entered rows: every group's codes end where the next group's recorded
// offset says, every sample names the row of its occurrence, and the
// symbols add up to the entered counts. Then its answers are those of
// occ_select; otherwise it is not built and the inverse reads as before.
//
// Memory: one byte per group and covered symbol, (n/128 + 1) bytes per
// symbol, the most frequent symbols first while they fit the budget.
#pragma once
#include <cstdint>

#include "compact/occurrence_index.h"

namespace scrimp {

// The largest table the inverse transform builds: it is taken only after
// the coding has handed its model tables (about 20 MB) back, so the peak
// memory of a decompression stays that of its coding stage.
constexpr uint64_t kInverseCountsBudget = 12u << 20;

constexpr uint8_t kNotCovered = 0xFF;

struct InverseCounts {
  void* block;           // the allocation; null when nothing is covered
  uint8_t* counts;       // covered symbol k's bytes at counts + k * stride
  uint32_t stride;       // group_count + 1
  uint32_t covered;      // symbols with a row of counts
  uint8_t slot[256];     // c's row of counts, or kNotCovered
};

// Builds the counts of the most frequent symbols of a complete compact index
// within `budget` bytes. False, with nothing covered and nothing allocated,
// when the index is plain or not complete, when the scan table is not usable,
// when no symbol fits the budget, or when the store does not decode to the
// entered rows.
bool inverse_counts_build(InverseCounts& counts, const OccurrenceIndex& index, uint64_t budget);
void inverse_counts_release(InverseCounts& counts);

inline bool inverse_counts_cover(const InverseCounts& counts, uint8_t c) {
  return counts.slot[c] != kNotCovered;
}

// occ_select(index, c, j, n) for a covered symbol c.
uint32_t inverse_counts_select(const InverseCounts& counts, const OccurrenceIndex& index, uint8_t c,
                               uint32_t j);

}  // namespace scrimp
