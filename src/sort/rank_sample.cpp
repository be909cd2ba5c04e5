#include "sort/rank_sample.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/memory.h"
#include "sort/sort_jobs.h"

namespace scrimp {

void make_difference_cover(DifferenceCover& c, uint32_t r) {
  const uint32_t v = cover_modulus(r);
  if (r > kDefaultCoverOrder || v > kMaxCoverModulus) fatal(FATAL_ABSTRACT_CALL);
  c.modulus = v;
  c.size = 0;
  uint32_t at = 0;
  c.members[c.size++] = 0;
  auto steps = [&](uint32_t step, uint32_t times) {
    for (uint32_t i = 0; i < times; ++i) c.members[c.size++] = uint16_t(at += step);
  };
  steps(1, r);
  steps(r + 1, 1);
  steps(2 * r + 1, r);
  steps(4 * r + 3, 2 * r + 1);
  steps(2 * r + 2, r + 1);
  steps(1, r);
  std::memset(c.slot, 0, sizeof c.slot);
  for (uint32_t i = 0; i < c.size; ++i) c.slot[c.members[i]] = uint16_t(i);
  constexpr uint16_t kUnset = 0xFFFF;
  std::fill(c.base_of, c.base_of + v, kUnset);
  for (uint32_t i = 0; i < c.size; ++i)
    for (uint32_t j = 0; j < c.size; ++j) {
      const uint32_t k = (c.members[j] + v - c.members[i]) % v;
      if (c.base_of[k] == kUnset) c.base_of[k] = c.members[i];
    }
}

uint32_t samples_below(const DifferenceCover& c, uint64_t y) {
  uint32_t count = uint32_t((y / c.modulus) * c.size);
  const uint32_t rest = uint32_t(y % c.modulus);
  for (uint32_t i = 0; i < c.size && c.members[i] < rest; ++i) ++count;
  return count;
}

namespace {

using Key = unsigned __int128;

// The symbols of X = K K from coordinate y on, 8 per word, as sortable keys:
// the word shifted up by a byte, with the number of symbols it holds (8, or
// fewer at the end of X) in the lowest byte, so that a suffix that ends
// sorts below every longer one that continues it.
struct SuffixWords {
  const uint8_t* text;
  uint32_t n;
  uint64_t N;

  uint64_t word(uint64_t y) const {  // y < N <= n
    int64_t i = int64_t(n) - 2 - int64_t(y);
    if (i < 0) i += n;
    uint64_t w;
    std::memcpy(&w, text + i - 7, 8);  // little-endian: text[i] is the highest byte
    return w;
  }
  Key key(uint64_t y) const {
    if (y >= 2 * N) return 0;
    const uint64_t left = 2 * N - y;
    uint64_t w = word(y >= N ? y - N : y);
    uint32_t held = 8;
    if (left < 8) {
      held = uint32_t(left);
      w &= ~uint64_t(0) << (8 * (8 - held));
    }
    return (Key(w) << 8) | held;
  }
};

struct Range {
  uint32_t lo, hi, depth;
};

struct Builder {
  const DifferenceCover& c;
  SuffixWords words;
  uint32_t* sa;      // sample indices, sorted (coordinates while the prefixes are sorted)
  uint32_t* rank;    // by sample index: 1 + the start of its group in sa
  uint64_t* starts;  // bit i: sa[i] begins a group
  uint32_t m;

  bool marked(uint32_t i) const { return starts[i / 64] >> (i % 64) & 1; }

  void mark(uint32_t i) { __atomic_fetch_or(&starts[i / 64], uint64_t(1) << (i % 64), __ATOMIC_RELAXED); }

  // The first two symbols of X from y on; a suffix of one symbol comes
  // before the longer ones that start with the same symbol.
  static constexpr uint32_t kBuckets = 256 * 257;
  uint32_t bucket_of(uint64_t y) const {
    const Key k = words.key(y);
    const uint64_t w = uint64_t(k >> 8);
    return uint32_t(w >> 56) * 257 + ((k & 255) >= 2 ? 1 + uint32_t(w >> 48 & 255) : 0);
  }

  // The order of the suffixes at coordinates a and b, which share their
  // first `offset` symbols, by their symbols up to `limit` (a word past it at
  // most): negative, 0 (equal that far) or positive.
  int compare_from(uint64_t a, uint64_t b, uint32_t offset, uint32_t limit) const {
    for (uint64_t o = offset; o < limit; o += 8) {
      const Key x = words.key(a + o), y = words.key(b + o);
      if (x != y) return x < y ? -1 : 1;
      if ((x & 255) < 8) return 0;  // both end here: the same suffix
    }
    return 0;
  }

  // A few suffixes: an insertion sort by whole compares, then the groups of
  // equal prefixes marked.
  static constexpr uint32_t kSmallRange = 16;
  void sort_small(uint32_t lo, uint32_t hi, uint32_t offset, uint32_t limit) {
    for (uint32_t i = lo + 1; i < hi; ++i) {
      const uint32_t x = sa[i];
      uint32_t j = i;
      for (; j > lo && compare_from(x, sa[j - 1], offset, limit) < 0; --j) sa[j] = sa[j - 1];
      sa[j] = x;
    }
    mark(lo);
    for (uint32_t i = lo + 1; i < hi; ++i)
      if (compare_from(sa[i - 1], sa[i], offset, limit) != 0) mark(i);
  }

  // Sorts sa[lo, hi), whose suffixes share their first `offset` symbols, by
  // their first `limit` symbols or more (a multikey quicksort over 8-symbol
  // words), marking the groups of equal prefixes.
  void sort_range(uint32_t lo, uint32_t hi, uint32_t offset, uint32_t limit, Range*& stack,
                  uint32_t& capacity) {
    uint32_t count = 0;
    append_grown(stack, count, capacity, Range{lo, hi, offset});
    while (count) {
      Range r = stack[--count];
      if (r.hi - r.lo == 0) continue;
      if (r.hi - r.lo == 1 || r.depth >= limit) {
        mark(r.lo);
        continue;
      }
      if (r.hi - r.lo <= kSmallRange) {
        sort_small(r.lo, r.hi, r.depth, limit);
        continue;
      }
      auto key_of = [&](uint32_t i) { return words.key(uint64_t(sa[i]) + r.depth); };
      Key x = key_of(r.lo), y = key_of(r.lo + (r.hi - r.lo) / 2), z = key_of(r.hi - 1);
      const Key pivot = std::max(std::min(x, y), std::min(std::max(x, y), z));
      uint32_t lt = r.lo, i = r.lo, gt = r.hi;
      while (i < gt) {
        const Key k = key_of(i);
        if (k < pivot)
          std::swap(sa[lt++], sa[i++]);
        else if (k > pivot)
          std::swap(sa[i], sa[--gt]);
        else
          ++i;
      }
      append_grown(stack, count, capacity, Range{r.lo, lt, r.depth});
      append_grown(stack, count, capacity, Range{gt, r.hi, r.depth});
      if ((pivot & 255) < 8)
        mark(lt);  // the suffixes end here: equal keys are one suffix
      else
        append_grown(stack, count, capacity, Range{lt, gt, r.depth + 8});
    }
  }
  void assign_ranks() {
    uint32_t start = 0;
    for (uint32_t i = 0; i < m; ++i) {
      if (marked(i)) start = i;
      rank[sa[i]] = start + 1;
    }
  }

  // Refines every group of equal first-A-symbol prefixes by the rank h
  // further on; returns the number of groups left with two or more members.
  uint32_t refine(uint64_t h) {
    // The sampled coordinate h further on has the index `step` further on
    // (h is a multiple of v), and lies below 2N when that index is below m.
    const uint64_t step = h / c.modulus * c.size;
    auto next_rank = [&](uint32_t index) { return index + step < m ? rank[index + step] : 0u; };
    for (uint32_t g = 0; g < m;) {
      uint32_t e = g + 1;
      while (e < m && !marked(e)) ++e;
      if (e - g > 1) {
        std::sort(sa + g, sa + e, [&](uint32_t a, uint32_t b) { return next_rank(a) < next_rank(b); });
        uint32_t before = next_rank(sa[g]);
        for (uint32_t i = g + 1; i < e; ++i) {
          const uint32_t here = next_rank(sa[i]);
          if (here != before) mark(i);
          before = here;
        }
      }
      g = e;
    }
    assign_ranks();
    return open_groups();
  }

  uint32_t open_groups() const {
    uint32_t open = 0;
    for (uint32_t g = 0; g < m;) {
      uint32_t e = g + 1;
      while (e < m && !marked(e)) ++e;
      open += e - g > 1;
      g = e;
    }
    return open;
  }
};

// Sorts the buckets of sa by their first v symbols, taking them in turn on
// every thread (each bucket is one thread's: the result is the same for any
// thread count).
struct PrefixJob final : Job {
  Builder* builder = nullptr;
  const uint32_t* bucket_start = nullptr;
  std::atomic<uint32_t>* next = nullptr;
  uint32_t limit = 0;
  void run() override {
    Range* stack = nullptr;
    uint32_t capacity = 0;
    for (;;) {
      const uint32_t k = next->fetch_add(1, std::memory_order_relaxed);
      if (k >= Builder::kBuckets) break;
      if (bucket_start[k + 1] > bucket_start[k])
        builder->sort_range(bucket_start[k], bucket_start[k + 1], 2, limit, stack, capacity);
    }
    release(stack);
  }
};

// Puts the sampled coordinates into sa by their first two symbols (one
// sequential pass over the text to count, one to place), then sorts each
// bucket on the threads; sa holds sample indices afterwards.
void sort_prefixes(Builder& b, uint32_t limit, uint32_t threads) {
  uint32_t* start = static_cast<uint32_t*>(allocate(size_t(Builder::kBuckets + 1) * 4));
  std::memset(start, 0, size_t(Builder::kBuckets + 1) * 4);
  for (uint32_t i = 0; i < b.m; ++i) ++start[b.bucket_of(sample_coordinate(b.c, i)) + 1];
  for (uint32_t k = 0; k < Builder::kBuckets; ++k) start[k + 1] += start[k];
  {
    uint32_t* place = static_cast<uint32_t*>(allocate(size_t(Builder::kBuckets) * 4));
    std::memcpy(place, start, size_t(Builder::kBuckets) * 4);
    for (uint32_t i = 0; i < b.m; ++i) {
      const uint64_t y = sample_coordinate(b.c, i);
      b.sa[place[b.bucket_of(y)]++] = uint32_t(y);
    }
    release(place);
  }
  std::atomic<uint32_t> next{0};
  PrefixJob job;
  job.builder = &b;
  job.bucket_start = start;
  job.next = &next;
  job.limit = limit;
  run_on_threads(threads, job, kSortStackSize);
  release(start);
  for (uint32_t i = 0; i < b.m; ++i) b.sa[i] = sample_index(b.c, b.sa[i]);
}

}  // namespace

uint32_t start_rank_sample(RankSample& s, uint32_t N, uint32_t cover_order) {
  make_difference_cover(s.cover, cover_order);
  const DifferenceCover& c = s.cover;
  s.period = N;
  const uint32_t m = samples_below(c, 2 * uint64_t(N));
  s.count = samples_below(c, uint64_t(N) + c.modulus);
  s.bytes = size_t(m) * 4;
  s.ranks = static_cast<uint32_t*>(allocate_zero_pages(s.bytes));
  return m;
}

void refine_rank_sample(RankSample& s, uint32_t* sa, uint64_t* starts, uint64_t depth) {
  const DifferenceCover& c = s.cover;
  const uint32_t v = c.modulus;
  const uint32_t m = samples_below(c, 2 * uint64_t(s.period));
  Builder b{c, SuffixWords{nullptr, 0, s.period}, sa, s.ranks, starts, m};
  b.assign_ranks();
  for (uint32_t open = b.open_groups(); open; depth += depth / v * v) open = b.refine(depth / v * v);
  // Only the coordinates below N + v are ever looked up.
  const size_t kept = (size_t(s.count) * 4 + kPageBytes - 1) / kPageBytes * kPageBytes;
  if (kept < s.bytes) zero_pages(s.ranks, kept, s.bytes - kept);
}

void build_rank_sample(RankSample& s, const uint8_t* text, uint32_t n, uint32_t N, uint32_t cover_order,
                       uint32_t* scratch, uint32_t scratch_entries, uint32_t threads) {
  const uint32_t m = start_rank_sample(s, N, cover_order);
  const uint32_t v = s.cover.modulus;
  uint32_t* sa = m <= scratch_entries ? scratch : static_cast<uint32_t*>(allocate(size_t(m) * 4));
  uint64_t* starts = static_cast<uint64_t*>(allocate(size_t(m / 64 + 1) * 8));
  std::memset(starts, 0, size_t(m / 64 + 1) * 8);
  Builder b{s.cover, SuffixWords{text, n, N}, sa, s.ranks, starts, m};
  sort_prefixes(b, v, threads);
  // The prefixes are sorted to the first word boundary at or past v.
  refine_rank_sample(s, sa, starts, 2 + (v - 2 + 7) / 8 * 8);
  release(starts);
  if (sa != scratch) release(sa);
}

void release_rank_sample(RankSample& s) {
  release_zero_pages(s.ranks, s.bytes);
  s.ranks = nullptr;
  s.count = 0;
  s.bytes = 0;
}

}  // namespace scrimp
