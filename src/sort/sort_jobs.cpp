#include "sort/sort_jobs.h"

#include <algorithm>
#include <cstring>

#include "base/memory.h"
#include "base/run_state.h"
#include "sort/compact_sort.h"
#include "sort/compact_source.h"
#include "sort/raw_source.h"

namespace scrimp {

// ---- collection ----------------------------------------------------------

// Writes a batch to the group array; false (and overflow set) when it does
// not fit, leaving one entry free for the upper bound.
bool CollectJob::flush(const uint32_t* batch, uint32_t count, bool final_batch) {
  GroupState& g = *state;
  mutex_lock(&g.mutex);
  bool fits = g.next + count < g.begin + g.capacity;
  if (!fits) {
    g.overflow = 1;
  } else {
    std::memcpy(g.next, batch, size_t(count) * 4);
    g.next += count;
  }
  mutex_unlock(&g.mutex);
  (void)final_batch;
  return fits;
}

void CollectJob::run() {
  if (state->source->is_compact())
    run_compact();
  else
    run_plain();
}

void CollectJob::run_plain() {
  const GroupState& g = *state;
  const uint32_t n = g.text_length, lo = g.lo, hi = g.hi;
  const ScanPlan& plan = *g.plan;
  uint32_t batch[kCollectBatch];
  uint32_t count = 0;
  const RawSource* raw = dynamic_cast<const RawSource*>(g.source);
  const SuffixSource& src = *g.source;
  for (uint32_t c = index; c < plan.chunk_count; c += workers) {
    uint32_t p = c * plan.chunk_symbols;
    uint32_t end = uint32_t(std::min<uint64_t>(n, uint64_t(p) + plan.chunk_symbols));
    for (; p < end; ++p) {
      bool selected;
      if (raw) {
        selected = (lo == NO_POSITION || raw->order(p, lo) > 0) &&
                   (hi == NO_POSITION || raw->order(p, hi) < 0);
      } else {
        selected = (lo == NO_POSITION || src.less(&lo, &p)) && (hi == NO_POSITION || src.less(&p, &hi));
      }
      if (!selected) continue;
      batch[count++] = p;
      if (count == kCollectBatch) {
        if (!flush(batch, count, false)) return;
        count = 0;
      }
    }
  }
  flush(batch, count, true);
}

namespace {

// The strict order of a collected compact position against a bound: the
// position's key symbols come from the worker's look-ahead window and, past
// it, from the worker's reader; equal rotations order by bit offset.
constexpr uint32_t kWindow = 64;  // symbols k .. k + 63 of the scan
static_assert(kWindow == KeyPrefix::kSymbols + 1);

inline int32_t order_in_window(const CompactSource& cs, uint32_t p, const uint8_t* ring, uint32_t slot,
                               const CompactReader& ahead, const KeyPrefix& key) {
  if (p == key.position) return 0;
  const uint32_t n = cs.order_symbols;  // symbols read before a tie
  const uint32_t first = n < KeyPrefix::kSymbols ? n : KeyPrefix::kSymbols;
  int32_t c = 0;
  uint32_t j = 0;
  for (; j < first; ++j) {
    int32_t x = ring[(slot + 1 + j) & (kWindow - 1)];
    int32_t y = key.symbols[j];
    if (x != y) {
      c = x - y;
      break;
    }
  }
  if (j == first && n > KeyPrefix::kSymbols) c = cs.compare_beyond_prefix(ahead, key);
  if (c != 0) return c;
  return cs.tie_less(p, key.position) ? -1 : 1;
}

}  // namespace

void CollectJob::run_compact() {
  const GroupState& g = *state;
  const CompactSource& cs = static_cast<const CompactSource&>(*g.source);
  const uint32_t n = g.text_length;
  const ScanPlan& plan = *g.plan;
  const KeyPrefix* lo = g.lo_key;
  const KeyPrefix* hi = g.hi_key;
  uint32_t batch[kCollectBatch];
  uint32_t count = 0;
  uint32_t ring_pos[kWindow];
  uint8_t ring_sym[kWindow];
  CompactReader r;
  compact_reader_init(r, *cs.compact);
  for (uint32_t c = index; c < plan.chunk_count; c += workers) {
    uint32_t k = c * plan.chunk_symbols;
    uint32_t end = uint32_t(std::min<uint64_t>(n, uint64_t(k) + plan.chunk_symbols));
    compact_seek(r, plan.chunk_start[c]);
    // The window holds the positions and symbols k .. k + 63 (cyclically);
    // the reader stands at symbol k + 64.
    for (uint32_t t = 0; t < kWindow; ++t) {
      ring_pos[t] = compact_position(r);
      ring_sym[t] = compact_next(r);
    }
    for (uint32_t slot = 0; k < end; ++k, slot = (slot + 1) & (kWindow - 1)) {
      uint32_t p = ring_pos[slot];
      bool selected = (!lo || order_in_window(cs, p, ring_sym, slot, r, *lo) > 0) &&
                      (!hi || order_in_window(cs, p, ring_sym, slot, r, *hi) < 0);
      ring_pos[slot] = compact_position(r);
      ring_sym[slot] = compact_next(r);
      if (!selected) continue;
      batch[count++] = p;
      if (count == kCollectBatch) {
        if (!flush(batch, count, false)) return;
        count = 0;
      }
    }
  }
  flush(batch, count, true);
}

// ---- parallel quicksort --------------------------------------------------

void shell_sort_range(const SuffixSource& source, uint32_t* a, uint32_t n, uint32_t h) {
  for (;;) {
    h /= 3;
    uint32_t g = h == 0 ? 1 : h;
    if (g < n) {
      for (uint32_t k = g; k < n; ++k) {
        uint32_t x = a[k];
        uint32_t j = k;
        while (j >= g && source.less(&x, &a[j - g])) {
          a[j] = a[j - g];
          j -= g;
        }
        a[j] = x;
      }
    }
    if (g == 1) return;
  }
}

namespace {

// Pivot seed of a range, from the index of its first entry (not its memory
// address, so run times do not vary from run to run; the output never
// depends on the pivots).
inline uint32_t range_seed(uint32_t first) {
  uint32_t x = first * 191u + 0x6D2B79F5u;
  x ^= x >> 15;
  x *= 0x2C1B3C6Du;
  x ^= x >> 12;
  return x;
}

// Queues a range for any worker; false when the queue is full.
bool push_range(SortQueue& q, uint32_t first, uint32_t entries, uint32_t depth) {
  mutex_lock(&q.mutex);
  uint32_t at = q.pending.load(std::memory_order_relaxed);
  bool room = at < SortQueue::kCapacity;
  if (room) {
    q.ranges[at] = SortRange{first, entries, depth};
    q.pending.store(at + 1, std::memory_order_relaxed);
  }
  mutex_unlock(&q.mutex);
  if (room) event_signal(&q.event);
  return room;
}

// `depth`: key symbols every member of the range shares (compact text).
void sort_range(SortQueue& q, uint32_t first, uint32_t n, uint32_t depth, CompactSortScratch* scratch) {
  const SuffixSource& s = *q.source;
  uint32_t* a = q.base + first;
  const uint32_t seed = range_seed(first);
  const CompactSource* packed = s.is_compact() ? static_cast<const CompactSource*>(&s) : nullptr;
  for (;;) {
    if (s.same_symbol(a, n)) return;
    if (scratch && n <= kLocalEntries) {
      // A complete sort: position 0, if pending, gets its exact rank (its
      // range is the whole array then, so no other range is in work).
      sort_compact_local(*packed, a, n, depth, *scratch, q.out ? q.out + (a - q.base) : nullptr);
      if (s.primary_pending()) const_cast<SuffixSource&>(s).primary_placed();
      return;
    }
    // Compact text, a large range: one sample-sort round, unless position 0
    // is still to be placed first (below) or the queue is filling up.
    if (scratch && !s.primary_pending() &&
        q.pending.load(std::memory_order_relaxed) + kPivots + 1 <= SortQueue::kCapacity / 2) {
      distribute_compact(*packed, a, n, depth, *scratch);
      // Queue every bucket of two or more but the last, which this worker
      // keeps; if the queue fills, the worker keeps all the rest (at the
      // range's own depth when that is more than one bucket).
      constexpr uint32_t kNone = kPivots + 1;
      uint32_t keep = kNone;
      bool full = false;
      for (uint32_t b = 0; b <= kPivots && !full; ++b) {
        if (scratch->buckets[b].entries < 2) continue;
        if (keep != kNone) {
          const Bucket& k = scratch->buckets[keep];
          full = !push_range(q, uint32_t(a + k.first - q.base), k.entries, k.depth);
          if (full) break;
        }
        keep = b;
      }
      if (keep == kNone) return;
      const Bucket& k = scratch->buckets[keep];
      a += k.first;
      if (full) {
        n -= k.first;  // the kept bucket and all after it, pivots included
      } else {
        n = k.entries;
        depth = k.depth;
      }
      continue;
    }
    if (n <= 15) {
      shell_sort_range(s, a, n, 121);
      return;
    }
    if (q.pending.load(std::memory_order_relaxed) > 2047) {
      mutex_lock(&q.mutex);
      uint32_t pending = q.pending.load(std::memory_order_relaxed);
      mutex_unlock(&q.mutex);
      if (pending == SortQueue::kCapacity) {
        uint32_t h = 121;
        for (int step = 0; step < 15 && h < n; ++step) h = 3 * h + 1;
        shell_sort_range(s, a, n, h);
        return;
      }
    }
    // Partition around a pseudo-random pivot, or position 0 while its rank
    // is not yet known.
    uint32_t m = n - 1;
    std::swap(a[seed % m], a[m]);
    if (s.primary_pending()) {
      for (uint32_t i = 0; i < m; ++i)
        if (a[i] == 0) {
          std::swap(a[i], a[m]);
          break;
        }
    }
    const uint32_t pivot = a[m];
    // Every comparison of the partition is against the pivot: in compact
    // mode its leading key symbols are decoded once, not once per compare.
    KeyPrefix pivot_key;
    if (packed) key_prefix_init(pivot_key, *packed->compact, pivot);
    auto below = [&](uint32_t x) {
      if (!packed) return s.less(&x, &pivot);
      int32_t c = packed->compare_with(x, pivot_key);
      return c != 0 ? c < 0 : packed->tie_less(x, pivot);
    };
    uint32_t i = 0, j = m;
    for (;;) {
      while (i < j && below(a[i])) ++i;
      do --j;
      while (j > i && !below(a[j]));
      if (j > i) {
        std::swap(a[i], a[j]);
        ++i;
      } else {
        break;
      }
    }
    if (pivot == 0 && s.primary_pending()) const_cast<SuffixSource&>(s).primary_placed();
    std::swap(a[i], a[m]);
    if (m - i > 1 && !push_range(q, uint32_t(a + i + 1 - q.base), m - i, depth)) {
      // The queue filled up since it was read: this worker sorts the right
      // part itself (the shell sort of a full queue).
      uint32_t h = 121;
      for (int step = 0; step < 15 && h < m - i; ++step) h = 3 * h + 1;
      shell_sort_range(s, a + i + 1, m - i, h);
    }
    if (i <= 1) return;
    n = i;
  }
}

}  // namespace

void QuickSortJob::run() {
  SortQueue& q = *queue;
  CompactSortScratch* local = q.scratch[q.next_scratch.fetch_add(1, std::memory_order_relaxed)];
  for (;;) {
    mutex_lock(&q.mutex);
    q.busy -= 1;
    while (q.pending.load(std::memory_order_relaxed) == 0) {
      if (q.busy == 0) {
        mutex_unlock(&q.mutex);
        event_signal(&q.event);
        return;
      }
      event_wait(&q.event, &q.mutex);
    }
    uint32_t at = q.pending.load(std::memory_order_relaxed) - 1;
    SortRange r = q.ranges[at];
    q.pending.store(at, std::memory_order_relaxed);
    q.busy += 1;
    mutex_unlock(&q.mutex);
    sort_range(q, r.first, r.entries, r.depth, local);
  }
}

void run_on_threads(uint32_t threads, Job& job, uint32_t stack_size) {
  uint32_t t = std::min(std::max(threads, 1u), kMaxSortThreads);
  ThreadAttr attr;
  thread_attr_init(attr);
  thread_attr_set_detach(attr, kThreadJoinable);
  thread_attr_set_stack_size(attr, stack_size);
  Thread handles[kMaxSortThreads];
  for (uint32_t i = 0; i < t; ++i)
    if (thread_create(handles[i], &attr, &job) != 0) fatal(FATAL_THREAD_START);
  for (uint32_t i = 0; i < t; ++i) thread_join(handles[i]);
  thread_attr_destroy(attr);
  check_workers();
}

void parallel_sort(const SuffixSource& source, uint32_t* base, uint32_t count, uint32_t threads,
                   uint32_t depth, uint16_t* out) {
  const SortRange all{0, count, depth};
  parallel_sort_ranges(source, base, &all, 1, threads, out);
}

void parallel_sort_ranges(const SuffixSource& source, uint32_t* base, const SortRange* ranges, uint32_t count,
                          uint32_t threads, uint16_t* out) {
  const uint32_t t = std::min(std::max(threads, 1u), kMaxSortThreads);
  SortQueue queue;  // 48 KB, on this frame only: not held during the sorter's recursion
  SortQueue* q = &queue;
  mutex_init(&q->mutex);
  event_init(&q->event);
  q->source = &source;
  q->base = base;
  q->out = out;
  q->busy = t;
  q->pending.store(0, std::memory_order_relaxed);
  mutex_lock(&q->mutex);
  for (uint32_t i = 0; i < count && i < SortQueue::kCapacity; ++i) q->ranges[i] = ranges[i];
  q->pending.store(std::min(count, SortQueue::kCapacity), std::memory_order_relaxed);
  mutex_unlock(&q->mutex);
  event_signal(&q->event);
  if (source.is_compact())
    for (uint32_t i = 0; i < t; ++i)
      q->scratch[i] = static_cast<CompactSortScratch*>(allocate(sizeof(CompactSortScratch)));
  QuickSortJob job;
  job.queue = q;
  run_on_threads(t, job, kSortStackSize);
  for (uint32_t i = 0; i < t; ++i) release(q->scratch[i]);
  event_destroy(&q->event);
  mutex_destroy(&q->mutex);
}

}  // namespace scrimp
