// The splitter sort: the BWT of the whole text in a work area of W positions,
// found group by group in ascending order and emitted as it is found.
#pragma once
#include <cstdint>

#include "base/progress.h"
#include "sort/sort_jobs.h"
#include "sort/suffix_source.h"

namespace scrimp {

// Smallest work area with which an overflowing group can always be split
// (the sample step m / 41 stays at least 1).
constexpr uint32_t kMinSortWork = 1066;

// Optional figures of one sort.
struct SortStats {
  uint64_t collection_passes = 0;
  uint64_t overflow_splits = 0;
  uint64_t groups_sorted = 0;
  double collect_seconds = 0;  // collection passes (threads started to joined)
  double sort_seconds = 0;     // parallel sorts of complete groups and samples
  double emit_seconds = 0;
  double setup_seconds = 0;     // splitters, scan plan and long runs
  double rank_seconds = 0;      // the ranked sample of rotations (within setup)
  uint64_t ranked_samples = 0;  // rotations in that sample (0: none ranked)
  uint64_t long_runs = 0;       // runs recorded for jumps (stretches in compact mode)
  // When set: positions emitted so far (done), and where the group being
  // sorted ends (reach), stored as each group is collected and emitted.
  Progress* progress = nullptr;
};

// Sorts all positions of the source and emits them in order through its
// emit. work holds W entries. Returns false, emitting nothing, when W is too
// small for this text: W < 1066 while a group could overflow (W - 1 <= n).
bool sort_suffixes(SuffixSource& source, uint32_t* work, uint32_t W, uint32_t threads,
                   SortStats* stats = nullptr);

// Collects, sorts and emits every position strictly between lo and hi in the
// sorter's order, then hi itself unless it is NO_POSITION.
void sort_group(SuffixSource& source, uint32_t n, uint32_t* work, uint32_t cap, uint32_t lo, uint32_t hi,
                uint32_t threads, const ScanPlan& plan, SortStats* stats);

}  // namespace scrimp
