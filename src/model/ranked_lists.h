// Ranked symbol lists: orderings of the 256 byte values with counts attached
// to the ranks, not to the values. Each list reorders itself by its own rule
// after every symbol; the count of the rank where the symbol was found grows,
// and a binary tree over the values' counts gives one probability per bit.
#pragma once
#include <cstdint>

namespace scrimp {

// For node c0 = 1..255 of a byte's binary decomposition: the counts of the
// values below it whose next bit is 0 and 1. They are kept by child: nodes[c]
// is the count below node c (nodes[256 + v] the leaf of v), so node c0's
// pair is nodes[2 c0], nodes[2 c0 + 1] and a leaf's ancestors are its index
// shifted right.
struct CountTree {
  uint32_t nodes[512];
  uint32_t zeros(uint32_t c0) const { return nodes[2 * c0]; }
  uint32_t ones(uint32_t c0) const { return nodes[2 * c0 + 1]; }
};

struct RankedList {
  uint8_t order[256];         // value at each rank
  uint8_t rank[256];          // rank of each value (the inverse of order)
  uint32_t rank_counts[256];  // count attached to each rank (to each code in the pair cache)
  uint32_t total;
  uint32_t leaves[256];  // per value: its rank's count at the last refresh
  CountTree tree;
  // After lists_clear_values until the next update: the ranks that may
  // still hold a count (live_count of them in `live`, and as bits in
  // live_bits); every other count is zero. kAllRanksLive otherwise.
  uint32_t live_count;
  uint8_t live[256];
  uint64_t live_bits[4];
};

constexpr uint32_t kAllRanksLive = 0xFFFFFFFFu;

// The list ordered by decayed frequency: weights of recent pushes fall with age.
struct DecayState {
  int32_t weights[256];
  uint8_t ring[2048];  // the last 2048 values pushed; ring[head] is the latest
  uint32_t head;
  uint32_t pushes;
};

// The list ordered by the time of each value's previous occurrence.
struct RecencyState {
  uint32_t seen[256];
  uint32_t seen_before[256];
  uint32_t clock;
};

// The two-value cache coded like the two-symbol move-to-front transform.
struct PairCacheState {
  uint8_t front;
  uint8_t second;
};

struct RankedLists {
  RankedList front;    // move to front
  RankedList second;   // move to rank 1
  RankedList climb;    // climb by a few ranks
  RankedList decay;    // decayed frequency
  RankedList recency;  // previous occurrence time
  RankedList pair;     // pair cache; order/rank unused
  DecayState decay_state;
  RecencyState recency_state;
  PairCacheState cache;
};

// The totals given at start and at every re-seed: above every halving limit,
// so that the next update halves the counts and refreshes every leaf.
constexpr uint32_t kListTotalReset = 0x200000;

// Identity orders, every count 1, fresh decay/recency/cache state.
void lists_reset(RankedLists& l);
// The reorderings of the start-up, applied to v without touching any count.
void lists_seed_value(RankedLists& l, uint8_t v);
// lists_seed_value for each of values[0..count-1] in turn (distinct values,
// on lists fresh from lists_reset), with the same result.
void lists_seed(RankedLists& l, const uint8_t* values, uint32_t count);
// The per-symbol update with s (run_count is the model's, already updated
// for s); every tree follows its changed leaves.
void lists_update(RankedLists& l, uint8_t s, uint32_t run_count);
// Zeroes the count that each value without remaining occurrences occupies
// in every list (its rank, or its code in the pair cache): all but the
// `count` distinct values kept[0..count-1].
void lists_clear_values(RankedLists& l, const uint8_t* kept, uint32_t count);
// Sets every total to kListTotalReset.
void lists_reset_totals(RankedLists& l);

// The pair cache's code for v, without changing the cache.
uint32_t pair_code(const PairCacheState& c, uint8_t v);

// Probability of a 1 at node (zeros, ones): (ones * 4096 - [ones > 0]) /
// max(zeros + ones, 1); an empty node gives 0, a node of only ones 4095.
inline uint32_t tree_probability(uint32_t zeros, uint32_t ones) {
  uint64_t sum = uint64_t(zeros) + ones;
  uint64_t num = uint64_t(ones) * 4096 - (ones > 0);
  return uint32_t(num / (sum ? sum : 1));
}

}  // namespace scrimp
