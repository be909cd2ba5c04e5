#include "model/ranked_lists.h"

#include <emmintrin.h>
#include <cstring>
#include <initializer_list>

namespace scrimp {

namespace {

// Weight of an occurrence after 2^k - 1 .. 2^(k+1) - 1 newer pushes:
// W_k at stage k becomes W_{k+1}.
constexpr int32_t kDecayWeights[13] = {65536, 8192, 4096, 2048, 1024, 512, 256, 64, 32, 8, 4, 1, 0};

inline void place(RankedList& l, uint32_t r, uint8_t v) {
  l.order[r] = v;
  l.rank[v] = uint8_t(r);
}

// Moves the value at rank `from` to rank `to` (to <= from), shifting the
// values in between one rank back.
inline void move_up(RankedList& l, uint32_t from, uint32_t to) {
  uint8_t v = l.order[from];
  for (uint32_t r = from; r > to; --r) place(l, r, l.order[r - 1]);
  place(l, to, v);
}

inline void swap_ranks(RankedList& l, uint32_t a, uint32_t b) {
  uint8_t va = l.order[a], vb = l.order[b];
  place(l, a, vb);
  place(l, b, va);
}

// Halves every count, each leaf taking the count of its own index.
void halve_and_copy(RankedList& l) {
  uint32_t total = 0;
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = l.rank_counts[i];
    c -= c >> 1;
    l.rank_counts[i] = c;
    l.leaves[i] = c;
    total += c;
  }
  l.total = total;
}

void rebuild_tree(RankedList& l);

// A leaf changes: the eight nodes above it follow (sums wrap like the
// rebuilt ones would, and never exceed 32 bits anyway).
inline void set_leaf(RankedList& l, uint32_t v, uint32_t value) {
  uint32_t delta = value - l.leaves[v];
  if (!delta) return;
  l.leaves[v] = value;
  uint32_t* nodes = l.tree.nodes;
  for (uint32_t x = 256 + v; x > 1; x >>= 1) nodes[x] += delta;
}

// The leaves of ranks 0..last_rank take their ranks' counts. Every node is
// the sum of its leaves (mod 2^32) either way; past some 40 leaves, summing
// the tree afresh is the cheaper way to keep it so.
inline void refresh(RankedList& l, uint32_t last_rank) {
  if (last_rank < 40) {
    for (uint32_t i = 0; i <= last_rank; ++i) set_leaf(l, l.order[i], l.rank_counts[i]);
    return;
  }
  for (uint32_t i = 0; i <= last_rank; ++i) l.leaves[l.order[i]] = l.rank_counts[i];
  rebuild_tree(l);
}

// Moves value s (at rank r) toward the front of the decay list by its weight,
// then ages the ring and pushes s. Returns the highest rank where an aged
// value came to rest (0 if none aged).
uint32_t decay_reorder(RankedList& l, DecayState& d, uint8_t s) {
  uint32_t r = l.rank[s];
  if (r == 0) return 0;
  int32_t* w = d.weights;
  w[s] += 65536;
  while (r > 0 && w[s] >= w[l.order[r - 1]]) {
    place(l, r, l.order[r - 1]);
    --r;
  }
  place(l, r, s);
  uint32_t highest = 0;
  for (uint32_t k = 0; k < 12; ++k) {
    uint32_t age = 1u << k;
    if (d.pushes < age) break;
    uint8_t c = d.ring[(d.head + 2048 + 1 - age) & 2047];
    w[c] += kDecayWeights[k + 1] - kDecayWeights[k];
    uint32_t rc = l.rank[c];
    while (rc < 255 && w[c] < w[l.order[rc + 1]]) {
      place(l, rc, l.order[rc + 1]);
      ++rc;
    }
    place(l, rc, c);
    if (rc > highest) highest = rc;
  }
  d.head = (d.head + 1) & 2047;
  d.ring[d.head] = s;
  d.pushes += 1;
  return highest;
}

void recency_reorder(RankedList& l, RecencyState& t, uint8_t s) {
  t.seen_before[s] = t.seen[s];
  t.seen[s] = t.clock;
  t.clock += 1;
  uint32_t r = l.rank[s];
  uint32_t mine = t.seen_before[s];
  while (r > 0 && t.seen_before[l.order[r - 1]] <= mine) {
    place(l, r, l.order[r - 1]);
    --r;
  }
  place(l, r, s);
}

// Adds to the counts at ranks r and r2 (add2 only if r2 != r); true when the
// counts must be halved.
inline bool add_counts(RankedList& l, uint32_t r, uint32_t add, uint32_t r2, uint32_t add2,
                       uint32_t rank_limit, uint32_t total_limit) {
  l.rank_counts[r] += add;
  l.total += add;
  bool over = l.rank_counts[r] > rank_limit;
  if (r2 != r) {
    l.rank_counts[r2] += add2;
    l.total += add2;
    over |= l.rank_counts[r2] > rank_limit;
  }
  return over || l.total > total_limit;
}

// Halves every count; every leaf takes the count of its value's rank.
void halve_and_refresh(RankedList& l) {
  uint32_t total = 0;
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = l.rank_counts[i];
    c -= c >> 1;
    l.rank_counts[i] = c;
    l.leaves[l.order[i]] = c;
    total += c;
  }
  l.total = total;
  rebuild_tree(l);
}

inline bool live_rank(const RankedList& l, uint32_t r) { return l.live_bits[r >> 6] >> (r & 63) & 1; }

// As halve_and_refresh (halve_and_copy for the pair cache, whose leaves are
// placed by `leaf`) in the update that follows a clear: only the live ranks
// and the ranks r and r2 that the update added to can hold a count, and
// every other leaf is zero.
template <typename Leaf>
[[gnu::always_inline]] inline uint32_t halve_rank(RankedList& l, uint32_t i, Leaf leaf) {
  uint32_t c = l.rank_counts[i];
  c -= c >> 1;
  l.rank_counts[i] = c;
  l.leaves[leaf(i)] = c;
  return c;
}

template <typename Leaf>
void halve_live(RankedList& l, uint32_t r, uint32_t r2, Leaf leaf) {
  std::memset(l.leaves, 0, sizeof l.leaves);
  uint32_t total = 0;
  for (uint32_t k = 0; k < l.live_count; ++k) total += halve_rank(l, l.live[k], leaf);
  if (!live_rank(l, r)) total += halve_rank(l, r, leaf);
  if (r2 != r && !live_rank(l, r2)) total += halve_rank(l, r2, leaf);
  l.total = total;
  l.live_count = kAllRanksLive;
  rebuild_tree(l);
}

// After the counts at ranks r and r2 grew (r2 == r for one rank).
inline void finish(RankedList& l, bool halving, uint32_t last_rank, uint32_t r, uint32_t r2) {
  if (!halving) {
    l.live_count = kAllRanksLive;
    refresh(l, last_rank);
  } else if (l.live_count != kAllRanksLive) {
    halve_live(l, r, r2, [&](uint32_t i) { return l.order[i]; });
  } else {
    halve_and_refresh(l);
  }
}

void update_front(RankedList& l, uint8_t s) {
  uint32_t r = l.rank[s];
  move_up(l, r, 0);
  // The total grows only while the rank count is within its limit; a halving
  // recomputes it anyway.
  l.rank_counts[r] += 32;
  bool halving = l.rank_counts[r] > 2047;
  if (!halving) {
    l.total += 32;
    halving = l.total > 2047;
  }
  finish(l, halving, r, r, r);
}

void update_second(RankedList& l, uint8_t s, uint32_t run_count) {
  uint32_t r = l.rank[s];
  if (r == 1) {
    if (run_count != 0) swap_ranks(l, 0, 1);
  } else if (r >= 2) {
    move_up(l, r, 1);
  }
  uint32_t r2 = l.rank[s];
  finish(l, add_counts(l, r, 8, r2, 4, 32767, 32767), r, r, r2);
}

void update_climb(RankedList& l, uint8_t s, uint32_t run_count) {
  uint32_t r = l.rank[s];
  if (r == 1) {
    swap_ranks(l, 0, 1);
  } else if (r >= 2) {
    uint32_t m = (r + run_count) / 3;
    if (m > r) m = r;
    move_up(l, r, r - m);
  }
  uint32_t r2 = l.rank[s];
  finish(l, add_counts(l, r, 16, r2, 8, 8191, 16383), r, r, r2);
}

void update_decay(RankedList& l, DecayState& d, uint8_t s) {
  uint32_t r = l.rank[s];
  uint32_t highest = decay_reorder(l, d, s);
  if (highest < r) highest = r;
  finish(l, add_counts(l, r, 32, r, 0, 511, 511), highest, r, r);
}

void update_recency(RankedList& l, RecencyState& t, uint8_t s) {
  uint32_t r = l.rank[s];
  recency_reorder(l, t, s);
  uint32_t r2 = l.rank[s];
  finish(l, add_counts(l, r, 32, r2, 32, 32767, 32767), r, r, r2);
}

// The value that code u stands for under the cache (leaf index of code u).
inline uint8_t pair_leaf(const PairCacheState& c, uint32_t u) {
  if (u == 0) return c.front;
  if (u == 1) return c.second;
  uint32_t x = u;
  if (x == c.front) x = 0;
  if (x == c.second) x = c.front != 1 ? 1 : 0;
  return uint8_t(x);
}

void update_pair(RankedList& l, PairCacheState& c, uint8_t s) {
  uint32_t v;
  if (s == c.front) {
    v = 0;
  } else if (s == c.second) {
    v = 1;
    c.second = c.front;
    c.front = s;
  } else {
    v = pair_code(c, s);
    c.second = c.front;
    c.front = s;
  }
  l.rank_counts[v] += 128;
  l.total += 128;
  if (l.rank_counts[v] > 8191 || l.total > 8191) {
    if (l.live_count != kAllRanksLive) {
      halve_live(l, v, v, [&](uint32_t u) { return pair_leaf(c, u); });
      return;
    }
    // Code u is leaf u except for codes 0, 1 and the two cached values,
    // which the cache maps among themselves.
    halve_and_copy(l);
    for (uint32_t u : {0u, 1u, uint32_t(c.front), uint32_t(c.second)})
      l.leaves[pair_leaf(c, u)] = l.rank_counts[u];
    rebuild_tree(l);
  } else {
    l.live_count = kAllRanksLive;
    set_leaf(l, c.front, l.rank_counts[0]);
    set_leaf(l, c.second, l.rank_counts[1]);
  }
}

// Level by level, four nodes at a time: the even and the odd children of
// four nodes gathered from two loads, then added. Every address is a fixed
// offset into the list's own leaves and nodes, so the address checker of a
// sanitizer build is left out here: checking each vector load and store
// doubled the cost of the rebuild, and a re-seed makes six.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SCRIMP_FIXED_OFFSETS __attribute__((no_sanitize("address")))
#endif
#endif
#ifndef SCRIMP_FIXED_OFFSETS
#define SCRIMP_FIXED_OFFSETS
#endif

SCRIMP_FIXED_OFFSETS void rebuild_tree(RankedList& l) {
  uint32_t* nodes = l.tree.nodes;
  std::memcpy(nodes + 256, l.leaves, sizeof l.leaves);
  for (uint32_t level = 128; level >= 4; level >>= 1) {
    for (uint32_t k = level; k < 2 * level; k += 4) {
      __m128 a = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(nodes + 2 * k)));
      __m128 b = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(nodes + 2 * k + 4)));
      __m128i even = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
      __m128i odd = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(nodes + k), _mm_add_epi32(even, odd));
    }
  }
  nodes[2] = nodes[4] + nodes[5];
  nodes[3] = nodes[6] + nodes[7];
}

}  // namespace

uint32_t pair_code(const PairCacheState& c, uint8_t v) {
  if (v == c.front) return 0;
  if (v == c.second) return 1;
  if (v <= 1) {
    uint32_t x = v == 0 ? c.front : c.second;
    if (x <= 1) x = x == 0 ? c.front : c.second;
    return x;
  }
  return v;
}

void lists_reset(RankedLists& l) {
  std::memset(&l, 0, sizeof l);
  for (RankedList* list : {&l.front, &l.second, &l.climb, &l.decay, &l.recency, &l.pair}) {
    for (uint32_t i = 0; i < 256; ++i) {
      list->order[i] = uint8_t(i);
      list->rank[i] = uint8_t(i);
      list->rank_counts[i] = 1;
    }
    list->total = kListTotalReset;
    list->live_count = kAllRanksLive;
  }
  l.cache = {0, 1};
}

void lists_seed_value(RankedLists& l, uint8_t v) {
  move_up(l.front, l.front.rank[v], 0);
  decay_reorder(l.decay, l.decay_state, v);
  move_up(l.second, l.second.rank[v], 0);
  recency_reorder(l.recency, l.recency_state, v);
  move_up(l.climb, l.climb.rank[v], 0);
}

void lists_seed(RankedLists& l, const uint8_t* values, uint32_t count) {
  // Moving each value to the front in turn leaves the last one first, then
  // the others back to the first, then the values not given in their old
  // order; the recency list too, since every value's previous occurrence is
  // still 0 then. Only the decay list ages as it goes.
  bool given[256] = {};
  uint8_t order[256];
  for (uint32_t i = 0; i < count; ++i) {
    order[i] = values[count - 1 - i];
    given[values[i]] = true;
  }
  uint32_t r = count;
  for (uint32_t i = 0; i < 256; ++i) {
    const uint8_t v = l.front.order[i];
    if (!given[v]) order[r++] = v;
  }
  for (RankedList* list : {&l.front, &l.second, &l.climb, &l.recency})
    for (uint32_t i = 0; i < 256; ++i) place(*list, i, order[i]);
  RecencyState& t = l.recency_state;
  for (uint32_t i = 0; i < count; ++i) {
    t.seen_before[values[i]] = t.seen[values[i]];
    t.seen[values[i]] = t.clock++;
  }
  for (uint32_t i = 0; i < count; ++i) decay_reorder(l.decay, l.decay_state, values[i]);
}

void lists_update(RankedLists& l, uint8_t s, uint32_t run_count) {
  update_front(l.front, s);
  update_second(l.second, s, run_count);
  update_climb(l.climb, s, run_count);
  update_decay(l.decay, l.decay_state, s);
  update_recency(l.recency, l.recency_state, s);
  update_pair(l.pair, l.cache, s);
}

// The ranks (codes) that the values without remaining occurrences occupy
// are those that the others do not: every count goes to zero, and the
// counts of the values that remain are put back. A short text has few of
// them.
void lists_clear_values(RankedLists& l, const uint8_t* kept, uint32_t k) {
  uint32_t saved[256];
  for (RankedList* list : {&l.front, &l.second, &l.climb, &l.decay, &l.recency, &l.pair}) {
    if (list == &l.pair) {
      for (uint32_t i = 0; i < k; ++i) list->live[i] = uint8_t(pair_code(l.cache, kept[i]));
    } else {
      for (uint32_t i = 0; i < k; ++i) list->live[i] = list->rank[kept[i]];
    }
    for (uint32_t i = 0; i < k; ++i) saved[i] = list->rank_counts[list->live[i]];
    std::memset(list->rank_counts, 0, sizeof list->rank_counts);
    std::memset(list->live_bits, 0, sizeof list->live_bits);
    for (uint32_t i = 0; i < k; ++i) {
      const uint32_t r = list->live[i];
      list->rank_counts[r] = saved[i];
      list->live_bits[r >> 6] |= uint64_t(1) << (r & 63);
    }
    list->live_count = k;
  }
}

void lists_reset_totals(RankedLists& l) {
  for (RankedList* list : {&l.front, &l.second, &l.climb, &l.decay, &l.recency, &l.pair})
    list->total = kListTotalReset;
}

}  // namespace scrimp
