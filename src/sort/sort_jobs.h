// The worker jobs of the sort: collection of a group's members by scanning
// the text, and a parallel quicksort over a shared last-in-first-out queue
// of ranges.
#pragma once
#include <atomic>
#include <cstdint>

#include "base/threads.h"
#include "sort/suffix_source.h"

namespace scrimp {

struct KeyPrefix;

constexpr uint32_t kSortStackSize = 65536;
constexpr uint32_t kMaxSortThreads = 16;

struct CompactSortScratch;
constexpr uint32_t kCollectBatch = 1024;

// How a collection pass shares out the text: `chunk_count` runs of
// `chunk_symbols` consecutive symbols (the last may be shorter); worker i of
// T scans runs i, i + T, ... Contiguous runs keep each worker's reads
// sequential; in compact mode `chunk_start` holds the bit offset of each
// run's first symbol, so a worker decodes only its own runs.
struct ScanPlan {
  static constexpr uint32_t kMaxChunks = 256;
  uint32_t chunk_symbols = 1;
  uint32_t chunk_count = 0;
  uint32_t chunk_start[kMaxChunks];  // compact mode only
};

// Shared by the collection workers of one sort_group call.
struct GroupState {
  Mutex mutex;  // guards next, the array entries and overflow
  SuffixSource* source = nullptr;
  uint32_t* begin = nullptr;
  uint32_t* next = nullptr;
  uint32_t text_length = 0;
  uint32_t lo = NO_POSITION;
  uint32_t hi = NO_POSITION;
  uint32_t capacity = 0;
  uint8_t overflow = 0;
  const ScanPlan* plan = nullptr;
  // Compact mode: the bounds' leading key symbols, decoded once per pass.
  const KeyPrefix* lo_key = nullptr;
  const KeyPrefix* hi_key = nullptr;
};

// Appends every position of its share whose key lies strictly between the
// group's bounds, in batches of 1024; stops when a batch does not fit.
struct CollectJob final : Job {
  GroupState* state = nullptr;
  uint32_t index = 0;
  uint32_t workers = 1;
  void run() override;

 private:
  bool flush(const uint32_t* batch, uint32_t count, bool final_batch);
  void run_plain();
  void run_compact();
};

struct SortRange {
  uint32_t first;    // index of the range's first entry relative to base
  uint32_t entries;  // number of entries
  uint32_t depth;    // compact text: key symbols all its entries share
};

struct SortQueue {
  static constexpr uint32_t kCapacity = 4096;
  SortRange ranges[kCapacity];
  // Written under the mutex; also read without it as a hint (queue nearly full).
  std::atomic<uint32_t> pending{0};
  Mutex mutex;  // guards ranges, pending and busy
  Event event;  // signalled when a range is queued and when a worker leaves
  const SuffixSource* source = nullptr;
  uint32_t* base = nullptr;
  uint32_t busy = 0;  // threads not yet idle
  // Compact text: the output symbols of the members, by index relative to
  // base, filled in where the sort decodes them (null: not kept).
  uint16_t* out = nullptr;
  // Compact text: one scratch per thread, allocated before the threads
  // start (a worker allocates nothing), taken in turn.
  CompactSortScratch* scratch[kMaxSortThreads] = {};
  std::atomic<uint32_t> next_scratch{0};
};

struct QuickSortJob final : Job {
  SortQueue* queue = nullptr;
  void run() override;
};

// Starts min(T, 16) joinable threads all running job, then joins them.
void run_on_threads(uint32_t threads, Job& job, uint32_t stack_size);

// Sorts count entries of base by the source's order on `threads` threads
// (one SortQueue with the single range (0, count)). In compact mode all
// entries share their first `depth` key symbols (the common prefix of a
// group's bounds), which comparisons skip.
void parallel_sort(const SuffixSource& source, uint32_t* base, uint32_t count, uint32_t threads,
                   uint32_t depth = 0, uint16_t* out = nullptr);
// The same with several disjoint ranges queued at the start (at most 4096).
// `out`, when given, is filled as SortQueue::out describes.
void parallel_sort_ranges(const SuffixSource& source, uint32_t* base, const SortRange* ranges, uint32_t count,
                          uint32_t threads, uint16_t* out = nullptr);

// Shell sort of a range with start value h (gaps h/3, h/9, ..., 1).
void shell_sort_range(const SuffixSource& source, uint32_t* a, uint32_t n, uint32_t h);

}  // namespace scrimp
