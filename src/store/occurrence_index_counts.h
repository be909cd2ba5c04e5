// Occurrence counts per group of 128 rows for the frequent symbols of a
// complete compact BWT, and the rows of every occurrence of the rare ones,
// which the inverse transform builds before it walks.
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
// A rare symbol, whose occurrences take less room as rows than its counts
// would (4 count[c] < n/128 + 1 bytes), gets the list of the rows of all
// its occurrences instead: its select is one look-up.
//
// The table is built only when the whole store decodes to exactly the
// entered rows: every group's codes end where the next group's recorded
// offset says, every symbol's class is in its group's class word, every
// sample names the row of its occurrence, and the symbols add up to the
// entered counts. Then its answers are those of
// occ_select; otherwise it is not built and the inverse reads as before.
//
// Memory: one byte per group and symbol with counts, (n/128 + 1) bytes per
// such symbol, and 4 bytes per occurrence of a listed symbol, within a
// budget: the listed symbols first, rarest first (a look-up saves them the
// most reading per byte), then the counts of the most frequent symbols.
#pragma once
#include <cstdint>

#include "store/occurrence_index.h"

namespace scrimp {

enum : uint8_t { kNotCovered, kGroupCounts, kOccurrenceList };

struct InverseCounts {
  void* block;        // the allocation; null when nothing is covered
  uint8_t* counts;    // c's bytes at counts + slot[c] * stride
  uint32_t* rows;     // c's occurrences at rows + list_start[c]
  uint32_t stride;    // group_count + 1
  uint32_t covered;   // symbols with counts
  uint32_t listed;    // symbols with a list
  uint8_t form[256];  // kNotCovered, kGroupCounts or kOccurrenceList
  uint8_t slot[256];  // c's row of counts
  uint32_t list_start[256];
};

// Builds the lists and counts of a complete compact index within `budget`
// bytes. False, with nothing covered and nothing allocated,
// when the index is plain or not complete, when the scan table is not usable,
// when no symbol fits the budget, or when the store does not decode to the
// entered rows.
bool inverse_counts_build(InverseCounts& counts, const OccurrenceIndex& index, uint64_t budget);
void inverse_counts_release(InverseCounts& counts);

inline bool inverse_counts_cover(const InverseCounts& counts, uint8_t c) {
  return counts.form[c] != kNotCovered;
}

// occ_select(index, c, j, n) for a covered symbol c.
uint32_t inverse_counts_select(const InverseCounts& counts, const OccurrenceIndex& index, uint8_t c,
                               uint32_t j);

}  // namespace scrimp
