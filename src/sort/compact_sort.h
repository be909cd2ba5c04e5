// Sorting ranges of compact-text positions with few seeks. Every member of
// a range is known to share its first `depth` key symbols with the others,
// so its key is read from there on: 16 symbols at a time, packed into two
// 64-bit words that compare as numbers, with the reader state after them
// kept to go on without seeking again.
//  - A range of at most kLocalEntries positions is sorted completely: one
//    seek per position, then runs of equal heads are refilled from their
//    kept states and sorted again, 16 symbols deeper each time.
//  - A larger range is distributed around 255 pivots drawn from a sorted
//    sample (a sample sort): each position is classified twice (counting,
//    then placing in place), one seek each, instead of once per partition
//    level. The pivots land in their final places; the buckets between
//    them go on with the common prefix of their two pivots.
// The order is the source's `less`: the key over the text's period, then
// the bit offset for equal rotations.
#pragma once
#include <cstdint>

#include "sort/compact_source.h"

namespace scrimp {

struct KeyHead {
  uint64_t hi;  // key symbols 0..7 from the depth, the first highest
  uint64_t lo;  // symbols 8..15; 0 beyond the period
};

struct LocalEntry {
  KeyHead head;
  uint32_t position;
  ReaderMark after;  // the reader after the symbols in `head`
  uint8_t out;       // the position's output symbol, decoded on the way
};

// Output symbols of a group's members, by index in the group array, kept as
// the sort decodes them so that emission need not seek again: a symbol, or
// kOutUnknown for a member the sort placed without decoding it.
constexpr uint16_t kOutUnknown = 0x100;

// Key symbols of a pivot kept as bytes: a member is decoded once, as far as
// its comparisons with the pivots on its search path need, and compared
// with their bytes; only a member that agrees with a pivot on all of them
// goes on reading from the pivot's reader.
constexpr uint32_t kPivotKeySymbols = 128;

struct Pivot {
  uint32_t position;
  uint32_t coordinate;  // its key coordinate, while the sample's ranks settle ties
  CompactReader after;  // after the pivot's key bytes
};

struct Bucket {
  uint32_t first;  // offset in the distributed range
  uint32_t entries;
  uint32_t depth;  // key symbols all its members share
};

constexpr uint32_t kLocalEntries = 4096;
constexpr uint32_t kHeadSymbols = 16;
constexpr uint32_t kPivots = 255;
constexpr uint32_t kClasses = 2 * kPivots + 1;  // buckets and pivots, alternating
// A whole group's first round, with each member's class kept in two bytes:
// enough pivots that the buckets of a group of a few hundred thousand
// members go straight to the local sort.
constexpr uint32_t kGroupPivots = 1023;
constexpr uint32_t kGroupClasses = 2 * kGroupPivots + 1;

// Pivots drawn from a sorted sample of a range, with their heads read from
// the range's common depth.
template <uint32_t Capacity>
struct PivotTableOf {
  uint32_t count;
  uint32_t depth;       // key symbols the range's members share
  uint32_t shared;      // key symbols after them that all the pivots share
  uint32_t k;           // key bytes kept per pivot (after depth + shared)
  uint32_t rest;        // key symbols left after them (within the period)
  CompactReader first;  // pivot 0 at the depth
  Pivot pivots[Capacity];
  uint32_t lcp[Capacity];  // lcp[j]: key symbols after the depth pivots j - 1 and j share
  uint8_t keys[Capacity][kPivotKeySymbols];
};
using PivotTable = PivotTableOf<kPivots>;

// A range of at most this many members is distributed with each member
// classified once (its class kept in the scratch); a larger one is
// classified twice, counting and then placing.
constexpr uint32_t kKeptClasses = 1 << 16;

// Working storage of one sorting thread: a fixed size whatever the range.
struct CompactSortScratch {
  LocalEntry entries[kLocalEntries];
  uint32_t runs[kLocalEntries / 2][3];  // pending runs of equal heads
  uint32_t sample[kLocalEntries];
  PivotTable table;
  uint32_t class_count[kClasses];
  uint32_t class_next[kClasses];
  uint32_t class_end[kClasses];
  Bucket buckets[kPivots + 1];
  uint16_t classes[kKeptClasses];
};

// The first round of a whole group: its pivots, class counts and buckets.
template <uint32_t Pivots>
struct GroupSortScratchOf {
  static constexpr uint32_t kCount = Pivots;
  static constexpr uint32_t kClassCount = 2 * Pivots + 1;
  PivotTableOf<Pivots> table;
  uint32_t class_count[kClassCount];
  uint32_t class_next[kClassCount];
  uint32_t class_end[kClassCount];
  Bucket buckets[Pivots + 1];
};
using GroupSortScratch = GroupSortScratchOf<kGroupPivots>;
// The same round with one byte per member's class, for a group that leaves
// only n bytes of the work area free: its buckets, about a hundred times
// smaller than the group, mostly go straight to the local sort.
constexpr uint32_t kByteGroupPivots = 127;
using ByteGroupSortScratch = GroupSortScratchOf<kByteGroupPivots>;

// The number of leading key symbols on which a and b agree, at most the
// text's period (the period when their rotations are equal).
uint32_t compact_common_prefix(const CompactSource& cs, uint32_t a, uint32_t b);

// Sorts a[0..n), n <= kLocalEntries, whose members share `depth` key symbols.
// When `out` is given, out[i] receives the output symbol of the member that
// ends at a[i].
void sort_compact_local(const CompactSource& cs, uint32_t* a, uint32_t n, uint32_t depth,
                        CompactSortScratch& s, uint16_t* out = nullptr);

// Distributes a[0..n), n > kLocalEntries, whose members share `depth` key
// symbols: afterwards s.buckets[0..kPivots] are the ranges between the
// pivots, in order, each pivot in its final place just after its bucket.
void distribute_compact(const CompactSource& cs, uint32_t* a, uint32_t n, uint32_t depth,
                        CompactSortScratch& s);

// The first round of a whole group, n > kLocalEntries, on `threads`
// threads: the members are classified in parallel against kGroupPivots
// pivots, their classes kept in `classes` (2 n bytes of free work area),
// then placed. Fills g.buckets[0..kGroupPivots] as distribute_compact fills
// its own; s serves to choose the pivots.
void distribute_group(const CompactSource& cs, uint32_t* a, uint32_t n, uint32_t depth, uint16_t* classes,
                      uint32_t threads, CompactSortScratch& s, GroupSortScratch& g);
// The same with kByteGroupPivots pivots, the classes in `classes` (n bytes).
void distribute_group(const CompactSource& cs, uint32_t* a, uint32_t n, uint32_t depth, uint8_t* classes,
                      uint32_t threads, CompactSortScratch& s, ByteGroupSortScratch& g);

// symbols[i] = the output symbol of a[i], decoded on `threads` threads.
void decode_out_symbols(const CompactSource& cs, const uint32_t* a, uint32_t n, uint8_t* symbols,
                        uint32_t threads);

// Completes out[0..n) for the group array a: decodes, on `threads` threads,
// the members still kOutUnknown, then narrows the entries to bytes in place
// (symbols[i] = out[i], symbols being the same storage as out).
void complete_out_symbols(const CompactSource& cs, const uint32_t* a, uint32_t n, uint16_t* out,
                          uint32_t threads);

}  // namespace scrimp
