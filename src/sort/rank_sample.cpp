#include "sort/rank_sample.h"

#include <algorithm>
#include <cstring>

#include "coding/memory.h"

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

namespace {

// Sampled coordinates below y.
uint32_t samples_below(const DifferenceCover& c, uint64_t y) {
  uint32_t count = uint32_t((y / c.modulus) * c.size);
  const uint32_t rest = uint32_t(y % c.modulus);
  for (uint32_t i = 0; i < c.size && c.members[i] < rest; ++i) ++count;
  return count;
}

using Key = unsigned __int128;

// The symbols of X = K K from coordinate y on, 8 per word, as sortable keys:
// the word shifted up by a byte, with the number of symbols it holds (8, or
// fewer at the end of X) in the lowest byte, so that a suffix that ends
// sorts below every longer one that continues it.
struct SuffixWords {
  const uint8_t* text;
  uint32_t n;
  uint64_t N;

  uint64_t word(uint64_t y) const {  // y < N
    int64_t i = (int64_t(n) - 2 - int64_t(y)) % int64_t(n);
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
  uint32_t* sa;        // sample indices, sorted
  uint32_t* rank;      // by sample index: 1 + the start of its group in sa
  uint64_t* starts;    // bit i: sa[i] begins a group
  uint32_t m;

  uint64_t coordinate(uint32_t index) const { return sample_coordinate(c, index); }
  void mark(uint32_t i) { starts[i / 64] |= uint64_t(1) << (i % 64); }
  bool marked(uint32_t i) const { return starts[i / 64] >> (i % 64) & 1; }

  // Sorts by the first 8 * word_limit symbols (a multikey quicksort over
  // words), marking the groups of equal prefixes.
  void sort_prefixes(uint32_t word_limit) {
    Range* stack = nullptr;
    uint32_t count = 0, capacity = 0;
    append_grown(stack, count, capacity, Range{0, m, 0});
    while (count) {
      Range r = stack[--count];
      if (r.hi - r.lo == 0) continue;
      if (r.hi - r.lo == 1 || r.depth == word_limit) {
        mark(r.lo);
        continue;
      }
      auto key_of = [&](uint32_t i) { return words.key(coordinate(sa[i]) + 8 * uint64_t(r.depth)); };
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
        append_grown(stack, count, capacity, Range{lt, gt, r.depth + 1});
    }
    release(stack);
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
    const uint64_t end = 2 * words.N;
    auto next_rank = [&](uint32_t index) {
      const uint64_t y = coordinate(index) + h;
      return y >= end ? 0u : rank[sample_index(c, y)];
    };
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

}  // namespace

void build_rank_sample(RankSample& s, const uint8_t* text, uint32_t n, uint32_t N, uint32_t cover_order,
                       uint32_t* scratch, uint32_t scratch_entries) {
  make_difference_cover(s.cover, cover_order);
  const DifferenceCover& c = s.cover;
  const uint32_t v = c.modulus;
  s.period = N;
  const uint32_t m = samples_below(c, 2 * uint64_t(N));
  s.count = samples_below(c, uint64_t(N) + v);
  s.bytes = size_t(m) * 4;
  s.ranks = static_cast<uint32_t*>(allocate_zero_pages(s.bytes));
  uint32_t* sa = m <= scratch_entries ? scratch : static_cast<uint32_t*>(allocate(size_t(m) * 4));
  uint64_t* starts = static_cast<uint64_t*>(allocate(size_t(m / 64 + 1) * 8));
  std::memset(starts, 0, size_t(m / 64 + 1) * 8);
  for (uint32_t i = 0; i < m; ++i) sa[i] = i;

  Builder b{c, SuffixWords{text, n, N}, sa, s.ranks, starts, m};
  const uint32_t word_limit = (v + 7) / 8;
  b.sort_prefixes(word_limit);
  b.assign_ranks();
  uint32_t open = b.open_groups();
  for (uint64_t depth = 8 * uint64_t(word_limit); open; depth += depth / v * v) open = b.refine(depth / v * v);

  release(starts);
  if (sa != scratch) release(sa);
  // Only the coordinates below N + v are ever looked up.
  const size_t kept = (size_t(s.count) * 4 + kPageBytes - 1) / kPageBytes * kPageBytes;
  if (kept < s.bytes) zero_pages(s.ranks, kept, s.bytes - kept);
}

void release_rank_sample(RankSample& s) {
  release_zero_pages(s.ranks, s.bytes);
  s.ranks = nullptr;
  s.count = 0;
  s.bytes = 0;
}

}  // namespace scrimp
