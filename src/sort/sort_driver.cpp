#include "sort/sort_driver.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "base/memory.h"
#include "base/run_state.h"
#include "sort/compact_ranks.h"
#include "sort/compact_sort.h"
#include "sort/compact_source.h"
#include "sort/rank_sample.h"
#include "sort/raw_source.h"
#include "sort/repeat_scan.h"
#include "text/compact_runs.h"

namespace scrimp {

// Equal rotations. A periodic text has positions whose keys are equal. The
// sorter orders positions by key and, among equal keys, by the input index of
// the output symbol (the source's `less`): a total order that is the same in
// both storage modes and independent of addresses and thread count. Every
// selection test of a collection pass is strict in that order, so each
// position lies strictly between exactly one pair of neighbouring bounds, or
// is a bound, and is emitted exactly once, in sorted order. Position 0 has
// input index 0, so it comes first among its equals: the primary index is the
// number of positions whose key is below key(0), and the row it names holds
// the input's own rotation.

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kMaxSplitters = 31;
// Periods of at least this many cover moduli get a ranked sample.
constexpr uint32_t kRankedPeriod = 4;
// Texts shorter than this get one whatever their repeats weigh, over a
// cover whose modulus fits kShortTextPeriods times in the period.
constexpr uint32_t kAlwaysRankedText = 65536;
constexpr uint32_t kShortTextPeriods = 16;
// Plain text's groups are sized to fill this share of the work area: a
// group's size is estimated from the sample (about 2,000 positions), to
// within a few tenths at worst, and one that overflows costs two passes more.
constexpr uint32_t kGroupFillPercent = 80;
// Free entries of the work area from which a group's output symbols are
// decoded on all threads, a part of the group at a time.
constexpr uint32_t kMinEmitRoom = 1024;
// Positions sorted to choose the splitters: 64 per group at most.
constexpr uint32_t kSplitterSample = 64 * (kMaxSplitters + 1) - 1;

// A compact group's first round on all threads, its members' classes kept
// in `classes` (free work area), then its buckets sorted on all threads;
// `out`, when given (over the same free area: the classes are no longer
// needed by then), receives the output symbols the sort decodes.
template <typename Group, typename Class>
void distribute_then_sort(const CompactSource& cs, uint32_t* work, uint32_t m, uint32_t depth, Class* classes,
                          uint32_t threads, uint16_t* out) {
  CompactSortScratch* scratch = static_cast<CompactSortScratch*>(allocate(sizeof(CompactSortScratch)));
  Group* group = static_cast<Group*>(allocate(sizeof(Group)));
  distribute_group(cs, work, m, depth, classes, threads, *scratch, *group);
  SortRange ranges[Group::kCount + 1];
  uint32_t count = 0;
  for (uint32_t b = 0; b <= Group::kCount; ++b) {
    const Bucket& k = group->buckets[b];
    if (k.entries >= 2) ranges[count++] = SortRange{k.first, k.entries, k.depth};
  }
  release(group);
  release(scratch);
  if (out) std::fill(out, out + m, kOutUnknown);
  parallel_sort_ranges(cs, work, ranges, count, threads, out);
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

uint32_t worker_count(uint32_t threads) { return std::min(std::max(threads, 1u), kMaxSortThreads); }

// Positions of the symbols numbered index[0..count) (ascending), in the
// source's own position space.
void symbol_positions(const SuffixSource& source, const uint32_t* index, uint32_t count, uint32_t* out) {
  if (!source.is_compact()) {
    for (uint32_t i = 0; i < count; ++i) out[i] = index[i];
    return;
  }
  CompactReader r;
  compact_reader_init(r, compact_text_of(source));
  compact_seek(r, 0);
  uint32_t at = 0;
  for (uint32_t i = 0; i < count; ++i) {
    for (; at < index[i]; ++at) compact_next(r);
    out[i] = compact_position(r);
  }
}

// The smallest rotation period of the text: the smallest divisor q of n for
// which rotating the text by q symbols leaves it unchanged. The periods that
// divide n are exactly the multiples of the smallest one, so q is reached by
// dividing n by its prime factors for as long as the rotation still matches.
// Periodic texts then compare in O(q) instead of O(n) per pair; for other
// texts each test ends at the first mismatch.
uint32_t rotation_period(SuffixSource& source) {
  const uint32_t n = source.text_length();
  source.period = n;
  source.order_symbols = n;
  source.clear_common_prefix();
  uint32_t q = n;
  for (;;) {
    uint32_t primes[32], shifts[32], positions[33];
    uint32_t count = 0;
    uint32_t rest = q;
    for (uint32_t p = 2; uint64_t(p) * p <= rest; ++p) {
      if (rest % p) continue;
      primes[count++] = p;
      while (rest % p == 0) rest /= p;
    }
    if (rest > 1) primes[count++] = rest;
    // Ascending shifts q / p for the primes in descending order.
    for (uint32_t i = 0; i < count; ++i) shifts[i] = q / primes[count - 1 - i];
    positions[0] = 0;
    symbol_positions(source, shifts, count, positions + 1);
    uint32_t found = 0;
    for (uint32_t i = 0; i < count && !found; ++i) {
      uint32_t origin = positions[0];
      if (source.compare(origin, positions[i + 1]) == 0) found = shifts[i];
    }
    if (!found) return q;
    q = found;
  }
}

}  // namespace

void sort_group(SuffixSource& source, uint32_t n, uint32_t* work, uint32_t cap, uint32_t lo, uint32_t hi,
                uint32_t threads, const ScanPlan& plan, SortStats* stats) {
  const uint32_t t = worker_count(threads);
  GroupState g;
  mutex_init(&g.mutex);
  g.source = &source;
  g.begin = work;
  g.text_length = n;
  g.capacity = cap;
  g.plan = &plan;
  CollectJob jobs[kMaxSortThreads];
  for (uint32_t i = 0; i < t; ++i) {
    jobs[i].state = &g;
    jobs[i].index = i;
    jobs[i].workers = t;
  }
  const bool compact = source.is_compact();
  // Every member of the group shares the common prefix of its two bounds:
  // in compact mode the group's comparisons start after it. (The plain text
  // skips it through set_common_prefix.)
  uint32_t depth = 0;
  for (;;) {
    // Collection pass.
    source.reset_primary();
    source.clear_common_prefix();
    g.next = g.begin;
    g.lo = lo;
    g.hi = hi;
    g.overflow = 0;
    KeyPrefix lo_key, hi_key;
    g.lo_key = g.hi_key = nullptr;
    if (compact) {
      depth = lo != NO_POSITION && hi != NO_POSITION
                  ? compact_common_prefix(static_cast<const CompactSource&>(source), lo, hi)
                  : 0;
      if (lo != NO_POSITION) key_prefix_init(lo_key, compact_text_of(source), lo), g.lo_key = &lo_key;
      if (hi != NO_POSITION) key_prefix_init(hi_key, compact_text_of(source), hi), g.hi_key = &hi_key;
    }
    check_cancel();  // between groups no thread of the sort runs
    auto start = Clock::now();
    {
      ThreadAttr attr;
      thread_attr_init(attr);
      thread_attr_set_stack_size(attr, kSortStackSize);
      Thread handles[kMaxSortThreads];
      for (uint32_t i = 0; i < t; ++i)
        if (thread_create(handles[i], &attr, &jobs[i]) != 0) fatal(FATAL_THREAD_START);
      for (uint32_t i = 0; i < t; ++i) thread_join(handles[i]);
      thread_attr_destroy(attr);
      check_workers();
    }
    if (stats) {
      stats->collect_seconds += seconds_since(start);
      stats->collection_passes += 1;
    }
    mutex_lock(&g.mutex);
    bool overflow = g.overflow || g.next >= g.begin + cap;
    uint32_t m = uint32_t(g.next - g.begin);
    mutex_unlock(&g.mutex);

    if (!overflow) {
      if (hi != NO_POSITION) work[m++] = hi;
      Progress* progress = stats ? stats->progress : nullptr;
      if (progress)
        progress->reach.store(progress->done.load(std::memory_order_relaxed) + m, std::memory_order_relaxed);
      source.clear_common_prefix();
      source.set_common_prefix(lo, hi);
      source.scan_primary(work, m);
      start = Clock::now();
      // Compact text: the output symbols the sort decodes on the way are
      // kept in the free part of the work area (two bytes each), when it
      // has room for them. A large group's first sample-sort round runs on
      // all threads, keeping the members' classes in the same room before.
      // Not for the group that holds position 0, which is placed first by
      // the queue's own partition.
      // With room for one byte per member only, the first round keeps its
      // classes in bytes, over fewer pivots.
      uint16_t* out = compact && uint64_t(cap - m) * 2 >= m ? reinterpret_cast<uint16_t*>(work + m) : nullptr;
      const bool first_round = compact && m > kLocalEntries && !source.primary_pending();
      if (first_round && out) {
        distribute_then_sort<GroupSortScratch>(static_cast<const CompactSource&>(source), work, m, depth, out,
                                               t, out);
      } else if (first_round && uint64_t(cap - m) * 4 >= m) {
        distribute_then_sort<ByteGroupSortScratch>(static_cast<const CompactSource&>(source), work, m, depth,
                                                   reinterpret_cast<uint8_t*>(work + m), t, nullptr);
      } else {
        if (out) std::fill(out, out + m, kOutUnknown);
        parallel_sort(source, work, m, t, depth, out);
      }
      if (stats) {
        stats->sort_seconds += seconds_since(start);
        stats->groups_sorted += 1;
      }
      start = Clock::now();
      if (out) {
        // Only the members the sort placed without decoding them are
        // decoded here (on all threads); the coding is sequential.
        CompactSource& cs = static_cast<CompactSource&>(source);
        complete_out_symbols(cs, work, m, out, t);
        cs.emit_decoded(work, reinterpret_cast<const uint8_t*>(out), m);
      } else if (compact && t > 1 && cap - m >= kMinEmitRoom) {
        // The output symbols are decoded on all threads into the free part
        // of the work area, as many at a time as it holds; only their coding
        // is sequential.
        CompactSource& cs = static_cast<CompactSource&>(source);
        uint8_t* symbols = reinterpret_cast<uint8_t*>(work + m);
        const uint32_t room = uint32_t(std::min<uint64_t>(uint64_t(cap - m) * 4, m));
        for (uint32_t at = 0; at < m; at += room) {
          const uint32_t count = std::min(room, m - at);
          decode_out_symbols(cs, work + at, count, symbols, t);
          cs.emit_decoded(work + at, symbols, count);
        }
      } else {
        source.emit(work, m);
      }
      if (stats) stats->emit_seconds += seconds_since(start);
      if (progress)
        progress->done.store(progress->reach.load(std::memory_order_relaxed), std::memory_order_relaxed);
      mutex_destroy(&g.mutex);
      return;
    }

    // Overflow: split the group at the median of a sample of its members.
    // With W >= 1066 at least 41 members were collected, so the step is >= 1.
    uint32_t d = std::max(m / 41, 1u);
    uint32_t sample[82];
    uint32_t q = 0;
    for (uint32_t i = 0; i < m && q < 82; i += d) sample[q++] = work[i];
    start = Clock::now();
    parallel_sort(source, sample, q, t, depth);  // primary_state is 0: a complete sort
    if (stats) {
      stats->sort_seconds += seconds_since(start);
      stats->overflow_splits += 1;
    }
    uint32_t median = sample[q / 2];
    sort_group(source, n, work, cap, lo, median, threads, plan, stats);
    lo = median;
  }
}

bool sort_suffixes(SuffixSource& source, uint32_t* work, uint32_t W, uint32_t threads, SortStats* stats) {
  const uint32_t n = source.text_length();
  if (W < kMinSortWork && uint64_t(n) + 1 >= W) return false;
  if (n == 0) return true;
  const uint32_t t = worker_count(threads);
  auto start = Clock::now();

  // Long runs of one symbol, recorded once so that comparisons of positions
  // inside them jump over what both still have of them.
  const uint32_t long_run = std::max(source.long_run, 2u);
  RawSource* raw = source.is_compact() ? nullptr : dynamic_cast<RawSource*>(&source);
  if (source.is_compact())
    compact_runs_build(compact_text_of(source), n, long_run);
  else if (raw)
    raw->runs = find_byte_runs(raw->text, n, long_run);
  if (stats)
    stats->long_runs = source.is_compact() ? compact_text_of(source).runs.count : raw ? raw->runs.count : 0;
  source.period = rotation_period(source);
  source.order_symbols = source.period;
  // A periodic text of n / q copies of its period q: the rotations at p,
  // p + q, p + 2q, ... are equal, come one after the other in that order and
  // share their output symbol. Only the positions of the first period are
  // sorted; each is emitted as its n / q rows.
  const uint32_t q = source.period;
  source.emit_copies = n / q;

  // Scan plan: runs of consecutive symbols of the first period for the
  // collection workers.
  ScanPlan* plan = static_cast<ScanPlan*>(allocate(sizeof(ScanPlan)));
  plan->chunk_symbols = uint32_t((uint64_t(q) + ScanPlan::kMaxChunks - 1) / ScanPlan::kMaxChunks);
  plan->chunk_count = uint32_t((uint64_t(q) + plan->chunk_symbols - 1) / plan->chunk_symbols);

  // The repeat scan reads the text in the same pass as the sample (compact
  // text) or on its own (plain).
  RepeatScan* scan = static_cast<RepeatScan*>(allocate(sizeof(RepeatScan)));
  repeat_scan_start(*scan, n);
  // Splitter sample: the positions of symbols i q / S for i < S, spread
  // evenly over the first period.
  const uint32_t S = std::min(q, kSplitterSample);
  uint32_t* sample = static_cast<uint32_t*>(allocate(size_t(S) * 4));
  if (!source.is_compact()) {
    for (uint32_t i = 0; i < S; ++i) sample[i] = uint32_t(uint64_t(i) * q / S);
  } else {
    CompactReader r;
    compact_reader_init(r, compact_text_of(source));
    compact_seek(r, 0);
    uint32_t next = 0;
    for (uint32_t i = 0; i < n; ++i) {
      if (i < q) {
        if (next < S && i == uint32_t(uint64_t(next) * q / S)) sample[next++] = compact_position(r);
        if (i % plan->chunk_symbols == 0) plan->chunk_start[i / plan->chunk_symbols] = compact_position(r);
      }
      repeat_scan_feed(*scan, compact_next(r));
    }
    for (uint32_t i = 0; i < kRepeatWrapSymbols; ++i) repeat_scan_feed(*scan, compact_next(r));  // cyclic
  }
  // Ranks of a sample of rotations bound every later comparison, however
  // long the text's repeats; a short period bounds them by itself. The
  // work area serves as the sample's sorted array before the groups use it.
  RankSample* ranks = nullptr;
  uint32_t* block_symbols = nullptr;
  const bool compact = source.is_compact();
  if (raw) {
    for (uint32_t i = 0; i < n; ++i) repeat_scan_feed(*scan, raw->text[i]);
    for (uint32_t i = 0; i < kRepeatWrapSymbols; ++i) repeat_scan_feed(*scan, raw->text[i % n]);
  }
  const uint32_t weight = source.repeat_weight != kModeRepeatWeight ? source.repeat_weight
                          : compact                                 ? kCompactRepeatWeight
                                                                    : kPlainRepeatWeight;
  // A short text is always ranked, over a cover of at most a sixteenth of
  // its period: the sample costs little there, and a near-periodic text of a
  // few KB would otherwise compare about as deep as it is long.
  const bool short_text = n < kAlwaysRankedText;
  uint32_t order = source.cover_order;
  if (short_text)
    while (order > 0 && source.period < kShortTextPeriods * cover_modulus(order)) --order;
  const bool repeats = repeat_scan_wants_ranks(*scan, n, weight) || short_text;
  release(scan);
  if (repeats && (raw || compact) && source.period >= kRankedPeriod * cover_modulus(order)) {
    ranks = static_cast<RankSample*>(allocate(sizeof(RankSample)));
    new (ranks) RankSample();
    const auto t0 = Clock::now();
    if (compact) {
      CompactSource& cs = static_cast<CompactSource&>(source);
      block_symbols = static_cast<uint32_t*>(allocate(size_t(compact_block_table_entries(*cs.compact)) * 4));
      build_compact_rank_sample(*ranks, cs, order, work, W, t, block_symbols);
    } else {
      build_rank_sample(*ranks, raw->text, n, source.period, order, work, W, t);
    }
    if (stats) {
      stats->rank_seconds += seconds_since(t0);
      stats->ranked_samples = ranks->count;
    }
    source.sample_ranks = ranks;
  }
  source.reset_primary();
  source.clear_common_prefix();
  // Splitters: quantiles of the sorted sample (evenly spaced text positions
  // would give groups of any size, and every overflow costs a pass). Each
  // group costs a pass over the text, so plain text gets as few as fill the
  // work area to about kGroupFillPercent of it, leaving room for the
  // sample's error (at least two). Compact text keeps kMaxSplitters + 1
  // groups, about 0.6 of a work area of n/20: the free part then holds the
  // members' classes and output symbols in two bytes each, which makes its
  // group sort faster than fewer passes would.
  parallel_sort(source, sample, S, t);
  const uint64_t fill = std::max<uint64_t>(1, uint64_t(W - 1) * kGroupFillPercent / 100);
  const uint32_t groups = compact
                              ? kMaxSplitters + 1
                              : uint32_t(std::clamp<uint64_t>((q + fill - 1) / fill, 2, kMaxSplitters + 1));
  uint32_t splitters[kMaxSplitters] = {};
  uint32_t k = 0;
  if (S < groups) {
    for (; k < S; ++k) splitters[k] = sample[k];
  } else {
    for (; k + 1 < groups; ++k) splitters[k] = sample[uint64_t(k + 1) * S / groups];
  }
  release(sample);
  if (stats) stats->setup_seconds += seconds_since(start);

  const uint32_t cap = W - 1;
  sort_group(source, q, work, cap, NO_POSITION, splitters[0], threads, *plan, stats);
  for (uint32_t i = 1; i < k; ++i)
    sort_group(source, q, work, cap, splitters[i - 1], splitters[i], threads, *plan, stats);
  sort_group(source, q, work, cap, splitters[k - 1], NO_POSITION, threads, *plan, stats);
  source.emit_copies = 1;
  release(plan);
  if (source.is_compact()) compact_runs_release(compact_text_of(source));
  if (raw) release_byte_runs(raw->runs);
  if (ranks) {
    source.sample_ranks = nullptr;
    source.order_symbols = source.period;
    if (compact) static_cast<CompactSource&>(source).block_symbols = nullptr;
    release(block_symbols);
    release_rank_sample(*ranks);
    release(ranks);
  }
  return true;
}

}  // namespace scrimp
