// The in-memory BWT (plain bytes or rank codes), the sampled occurrence
// index over it, and the walks built on the two: following a row's rotation
// forward and inverting the whole BWT.
//
// Notation: L[i] is the BWT symbol of row i (0 <= i < n), count[c] the number
// of occurrences of c in L, start[c] the number of symbols of L below c.
//
// Store forms
//   plain:   L[i] is byte i of the store.
//   compact: the rank codes of L[0..n-1] back to back, MSB-first, as written
//            by a BitWriter; the two-symbol move-to-front state is reset
//            before every row that is a multiple of 128, so decoding may start
//            at any such row from its bit offset in `group_offsets`.
//
// Bounds. Every read of the store is bounded by `store_size` (bytes past it
// read as zero), every sample and offset access by the table sizes, and every
// row by n, so the queries are total: whatever a damaged file decodes to, they
// never touch memory outside their buffers. Walks that cannot go on report
// kNotKnown instead of guessing.
//
// Sharing with the context workers. While the coder runs, worker threads call
// `row_symbol` and `occ_select`, which only read. The coding thread writes
// the index (`occ_enter`, `occ_set_store`) and appends to the store only
// while every worker is idle; the workers' busy flag (release/acquire) hands
// everything over. For that hand-over to be race-free the store must obey:
//   - plain store: byte i is written once, before row i is entered, and
//     workers read only bytes of rows below their limit;
//   - compact store: the writer stores whole 32-bit words at its cursor and
//     never below it, so bytes below the cursor are final; the pending bits
//     are made readable by flushing a copy of the writer (the next word store
//     rewrites those bytes with the same leading bits). If appending ever
//     overlaps running workers, the store must be bounded for them at the
//     flushed end (`occ_set_store`) and the word at the cursor written and
//     read through std::atomic_ref (relaxed); all reads here are already
//     bounded by the store's end.
//   - `occ_set_store` may move the store (a grown buffer) only between
//     batches.
#pragma once
#include <cstddef>
#include <cstdint>

#include "entropy/bit_io.h"
#include "store/rank_code.h"

namespace scrimp {

// Answer of occ_select when the occurrence has not been entered yet (or
// cannot exist).
constexpr uint32_t kRowUnknown = 0xFFFFFFFFu;

// Which symbol begins each row of the sorted matrix, from the symbol counts.
struct RowTable {
  uint32_t present_count;        // m: symbols with count > 0
  uint8_t present_symbols[256];  // those symbols, increasing
  uint32_t range_ends[256];      // start[c] + count[c] of the d-th present symbol
};

void build_row_table(RowTable& table, const uint32_t* counts);

// The symbol c with start[c] <= row < start[c] + count[c]; for a row at or
// beyond n, the last present symbol (0 when there is none).
inline uint8_t row_symbol(const RowTable& t, uint32_t row) {
  // Branch-free lower bound: the first slot whose range end exceeds row.
  uint32_t lo = 0;
  uint32_t len = t.present_count;
  while (len > 1) {
    uint32_t half = len >> 1;
    lo = t.range_ends[lo + half - 1] <= row ? lo + half : lo;
    len -= half;
  }
  return t.present_symbols[lo];
}

// The buffer of a BWT store.
struct BwtStore {
  void* block;    // the allocation; null when the buffer belongs to someone else
  uint8_t* data;  // the store itself, 16-byte aligned
  uint8_t* end;   // one past the last usable byte
  bool compact;
  const RankCode* code = nullptr;  // compact: the code the store is written in
};

// Decompression buffers. Plain: n + 8207 bytes, the store at the first
// 16-byte boundary at least 4096 bytes into it. Compact: sized from the
// header's space code K: floor(n/8) + 1014 + floor((K + 1)(n - floor(n/8))/64)
// bytes, the store at the first 16-byte boundary of the block.
uint64_t plain_store_bytes(uint32_t n);
uint64_t compact_store_bytes(uint32_t n, uint32_t space_code);
void store_allocate_plain(BwtStore& store, uint32_t n);
void store_allocate_compact(BwtStore& store, uint32_t n, uint32_t space_code);
// Frees an allocated store; a borrowed one is only forgotten.
void store_release(BwtStore& store);

struct OccurrenceIndex {
  const RankCode* code;        // the store's (BwtStore::code)
  uint32_t symbol_start[256];  // start[c]
  uint32_t row_count;          // n
  uint32_t entered[256];       // occurrences of each symbol entered so far
  const uint8_t* store;
  uint32_t* samples;  // row of occurrence 16t of c at c + start[c]/16 + t
  // Compact: bit offset of L[128k] from the offset of its block's first
  // group (blocks of 16 groups, kept in block_offsets): 16 groups of codes
  // of at most 31 bits span less than 2^16 bits.
  uint16_t* group_offsets;
  uint32_t offsets_length;  // compact: n
  // Additions of this implementation:
  const uint8_t* store_end;  // reads of the store stop here
  uint32_t sample_entries;   // floor(n/16) + 1024
  uint32_t group_count;      // compact: floor((n + 127) / 128)
  uint32_t symbol_end[256];  // start[c] + count[c]
  uint32_t rows_entered;     // rows entered so far
  RowTable rows;             // built by occ_reset from the counts
  // Compact: low 32 bits of the bit offset of every 16th group (L[2048b]),
  // and the full bit offset of every 65536th group. Within 2^16 groups the
  // offset grows by less than 2^28 bits, so the low 32 bits restore the rest
  // exactly, also for stores beyond 512 MB. With group_offsets: 2.25 bytes
  // per 128 rows.
  uint32_t* block_offsets;
  uint64_t* offset_bases;
  uint32_t base_count;
  // Compact: for every group of 128 rows, bit k set when a symbol of class k
  // is among its entered rows (n/32 bytes); scans pass over the groups
  // whose word rules their symbol out. Classes come from the counts.
  uint32_t* group_classes;
  uint8_t symbol_class[256];
  // Compact: finer samples for the symbols whose scans from their samples
  // are long, chosen by occ_reset within `fine_budget` bytes. A symbol c
  // with fine samples every 2^fine_shift[c] occurrences (2, 4 or 8) has
  // 16 / 2^fine_shift[c] - 1 of them under each sample: entry
  // fine_start[c] + t * (16 / 2^fine_shift[c] - 1) + s - 1 holds the row of
  // occurrence 16t + s 2^fine_shift[c] less the row of occurrence 16t, or
  // kFineUnset when that does not fit 16 bits or is not entered.
  uint16_t* fine_samples;
  uint32_t fine_entries;
  uint64_t fine_budget;  // bytes; occ_allocate sets the default, tests may change it
  uint32_t fine_start[256];
  uint8_t fine_shift[256];  // kNoFineSamples when c has none
  bool compact;
};

constexpr uint16_t kFineUnset = 0xFFFF;
constexpr uint8_t kNoFineSamples = 4;
// The default budget of the fine samples for n rows (fine_samples_budget).
uint64_t fine_samples_budget(uint32_t n);

// Allocates the samples (and in compact form the bit offsets, all unknown)
// for a BWT of n rows held in the given store. The index refers to the store
// and does not own it. Until occ_reset the samples hold nothing and may lend
// their 4 * floor(n/16) + 4096 bytes as scratch space.
void occ_allocate(OccurrenceIndex& index, uint32_t n, const BwtStore& store);
// Points the index at the store's (possibly moved or grown) buffer.
void occ_set_store(OccurrenceIndex& index, const uint8_t* data, const uint8_t* end);
inline const uint8_t* occ_store(const OccurrenceIndex& index) { return index.store; }
inline const uint8_t* occ_store_end(const OccurrenceIndex& index) { return index.store_end; }
// start[] from the counts (exclusive prefix sums), the row table, every
// sample unknown, nothing entered. Counts whose sum differs from n leave the
// index usable but never complete.
void occ_reset(OccurrenceIndex& index, const uint32_t* counts);
// Enters row i (rows in increasing order from 0) with symbol c; bit_offset is
// the bit offset of L[i]'s rank code from the start of the store (compact
// form; used when i % 128 == 0). Rows out of order or beyond n are ignored.
void occ_enter(OccurrenceIndex& index, uint32_t i, uint8_t c, uint64_t bit_offset);
// True when all n rows are entered and each symbol's entries match its count.
bool occ_complete(const OccurrenceIndex& index);
// The symbol that begins row i of the sorted matrix.
inline uint8_t row_symbol(const OccurrenceIndex& index, uint32_t row) { return row_symbol(index.rows, row); }
// L[i]; 0 for a row outside the BWT.
uint8_t store_symbol(const OccurrenceIndex& index, uint32_t i);
// The row of occurrence j (from 0) of c in L, looking only at rows below
// limit; kRowUnknown when its sample is unset or at or beyond limit, when the
// forward scan would reach limit first, or when c has no occurrence j.
uint32_t occ_select(const OccurrenceIndex& index, uint8_t c, uint32_t j, uint32_t limit);
// A walk's memory of one compact select answered by a scan: occurrence j of
// `symbol` lies at `row`, and the code after it starts at bit `bit`. A
// later select of a higher occurrence of the same symbol under the same
// sample (or under the next one, from within that sample's group) scans on
// from there instead of from the sample's group start.
struct SelectHint {
  uint64_t bit = 0;
  uint32_t j = 0;
  uint32_t row = 0;
  uint8_t symbol = 0;
  bool valid = false;
};

// occ_select that starts from the hint where it can and updates it with a
// scanned answer (compact store; the plain one ignores the hint). Without a
// hint that serves, an occurrence nearer the next sample than its own is
// counted down from that sample when it is entered below the limit. Reading
// on from an earlier answer, and counting down from a later sample, give the
// answer of occ_select when the store and the entered rows agree, as they do
// in the coder and the decoder; for any store the answer is kRowUnknown or a
// row below the limit.
uint32_t occ_select_hinted(const OccurrenceIndex& index, uint8_t c, uint32_t j, uint32_t limit,
                           SelectHint& hint);
void occ_release(OccurrenceIndex& index);

// Receives the restored text in chunks, in order; returns false to stop
// (for instance on a write error).
using OutputSink = bool (*)(void* context, const uint8_t* bytes, size_t count);

// Writes the n symbols of the text that the BWT encodes, first to last,
// starting from the primary row. Returns true when all n were restored and
// the sink took them; false when n or primary does not fit the index, when
// the walk met an unknown or impossible occurrence, when it came back to the
// primary row early, after d steps, with d not dividing n or with d symbols
// whose counts times n / d are not the counts of the BWT, when it was not
// back there after n steps (each a damaged BWT), or when the sink stopped.
//
// In compact form the walk first builds per-group counts and occurrence lists
// of the symbols that fit `counts_budget` bytes (occurrence_index_counts.h);
// the default is taken once the coding has handed its model tables (about
// 20 MB) back, so that the peak memory of a decompression stays that of its
// coding stage. The answers, and so the text, do not depend on the budget.
constexpr uint64_t kInverseCountsBudget = 16u << 20;
bool invert_bwt(const OccurrenceIndex& index, uint32_t primary, uint32_t n, OutputSink sink, void* context,
                uint64_t counts_budget = kInverseCountsBudget);

}  // namespace scrimp
