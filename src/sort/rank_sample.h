// Ranks of a sample of rotations, so that no comparison reads more than a
// bounded number of key symbols however repetitive the text is.
//
// A difference cover D modulo v is a set of residues such that every
// residue is the difference of two members. Rotations are named by their
// key coordinate s (the rotation reading key symbols K[s], K[s + 1], ...);
// the sample is every coordinate whose residue modulo v lies in D. For any
// two coordinates a and b there is a shift δ < v that lands both on the
// sample, so two rotations that agree on their first δ symbols are ordered
// by the ranks of the sampled rotations δ further on.
//
// The sampled rotations themselves are ranked as the suffixes of X = K K
// (the period written twice): for a primitive period, rotations order as
// the suffixes of X that start in the first copy, and a shifted comparison
// needs coordinates below N + v only. X is finite, so the sample is closed
// under shifts by multiples of v, which lets the ranks be refined by
// doubling: rank by the first A symbols, then by the pair (rank at s, rank
// at s + h) for the largest multiple h of v not above A.
#pragma once
#include <cstddef>
#include <cstdint>

namespace scrimp {

constexpr uint32_t kMaxCoverModulus = 2048;
constexpr uint32_t kMaxCoverSize = 64;

struct DifferenceCover {
  uint32_t modulus = 0;                // v
  uint32_t size = 0;                   // |D|
  uint16_t members[kMaxCoverSize];     // ascending
  uint16_t slot[kMaxCoverModulus];     // residue -> index in members (members only)
  uint16_t base_of[kMaxCoverModulus];  // difference k -> a member d with (d + k) mod v in D
};

// The cover of order r: modulus 24 r^2 + 36 r + 13, 6 r + 4 members, made
// of the partial sums of the steps 1 (r times), r + 1, 2r + 1 (r times),
// 4r + 3 (2r + 1 times), 2r + 2 (r + 1 times), 1 (r times). r <= 8.
void make_difference_cover(DifferenceCover& cover, uint32_t r);
constexpr uint32_t cover_modulus(uint32_t r) { return 24 * r * r + 36 * r + 13; }

// The order the sorter uses (modulus 1837, 52 members: ranks for about
// 0.028 of the coordinates).
constexpr uint32_t kDefaultCoverOrder = 8;

// Index of a sampled coordinate y (ascending with y).
inline uint32_t sample_index(const DifferenceCover& c, uint64_t y) {
  return uint32_t((y / c.modulus) * c.size + c.slot[y % c.modulus]);
}
inline uint64_t sample_coordinate(const DifferenceCover& c, uint32_t index) {
  return uint64_t(index / c.size) * c.modulus + c.members[index % c.size];
}
// The shift δ < v that puts both a + δ and b + δ on the sample.
inline uint32_t cover_shift(const DifferenceCover& c, uint32_t a, uint32_t b) {
  const uint32_t v = c.modulus;
  const uint32_t d = c.base_of[(b % v + v - a % v) % v];
  return (d + v - a % v) % v;
}

struct RankSample {
  DifferenceCover cover;
  uint32_t period = 0;        // N: coordinates are taken modulo it
  uint32_t* ranks = nullptr;  // by sample index, for coordinates below N + v
  uint32_t count = 0;         // entries kept
  size_t bytes = 0;           // the allocation's size
};

// Ranks the sampled suffixes of X for a period of N symbols of the plain
// text: `text` is the reversed buffer with its cyclic guards, n its length,
// key symbol k of coordinate y being text[(n - 2 - y - k) mod n]. `scratch`,
// when it holds at least the sample's size (about 2 N |D| / v entries),
// serves as the sorted array; otherwise one is allocated. The prefixes are
// sorted on `threads` threads. Memory beside it:
// 4 bytes per sampled suffix of X while it runs, about half of that kept.
void build_rank_sample(RankSample& sample, const uint8_t* text, uint32_t n, uint32_t N, uint32_t cover_order,
                       uint32_t* scratch, uint32_t scratch_entries, uint32_t threads);
void release_rank_sample(RankSample& sample);

// Sampled coordinates below y.
uint32_t samples_below(const DifferenceCover& c, uint64_t y);
// The steps of a build, for a text read otherwise: the cover and the rank
// array for a period of N (returns the sample's size m); then, once sa holds
// the m sample indices sorted by their first `depth` >= v symbols with the
// first entry of each group of equal prefixes marked in `starts` (bit i for
// sa[i]), the ranks by doubling.
uint32_t start_rank_sample(RankSample& sample, uint32_t N, uint32_t cover_order);
void refine_rank_sample(RankSample& sample, uint32_t* sa, uint64_t* starts, uint64_t depth);

// The order of the rotations at coordinates a and b (both below N), known to
// agree on their first cover_shift(a, b) symbols: negative, 0 (the same
// rotation) or positive.
inline int32_t rank_order(const RankSample& s, uint32_t a, uint32_t b) {
  if (a == b) return 0;
  const uint32_t shift = cover_shift(s.cover, a, b);
  const uint32_t ra = s.ranks[sample_index(s.cover, uint64_t(a) + shift)];
  const uint32_t rb = s.ranks[sample_index(s.cover, uint64_t(b) + shift)];
  return ra < rb ? -1 : 1;
}

}  // namespace scrimp
