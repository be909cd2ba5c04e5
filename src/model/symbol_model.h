// The symbol model: predicts each BWT symbol bit by bit from its context
// string (the first symbols of the row's sorted rotation) and from the
// symbols coded before it.
//
// Interface for the coding loop, per coding run:
//   SymbolModel* m = create_model();        // the object, for this run or kept
//   prepare_model(*m);                      // tables allocated, object ready
//   init_symbol_model(*m, counts);          // from the file's symbol counts
//   per position:
//     [re-seed when due: build the remaining-count tree, then
//      reseed_model(*m, remaining, tree.count0, tree.count1)]
//     begin_symbol(*m, context, length);    // length 1..20
//     8 times, most significant bit first:
//       p = predict(*m);                    // 12-bit probability of a 1
//       (code the bit with p, or not, as the remaining counts decide)
//       update(*m, bit);                    // also for bits not coded
//   retire_model_memory(*m);                // ready for the next run, or
//   destroy_model(m);
// The remaining counts and their tree belong to the coding loop; the model
// only reads the tree's counts at a re-seed.
//
// The object is about 745 KB (keep it off small thread stacks); its large
// tables, about 19.4 MB, are allocated by prepare_model; the hashed and
// history tables (18 MB) in pages that take memory only once a run touches
// them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/run_state.h"
#include "model/bucket_table.h"
#include "model/mixer.h"
#include "model/ranked_lists.h"
#include "model/refine_map.h"
#include "model/scale_adjuster.h"

namespace scrimp {

constexpr uint32_t kMaxContext = 20;
constexpr uint32_t kOrders = 19;        // order tables 1..19
constexpr uint32_t kContextChars = 14;  // ContextCharTables
constexpr uint32_t kHistoryTables = 15;
constexpr uint32_t kHashedContexts = 9;
constexpr uint32_t kMixerSlots = 112;  // at most 105 used; padded for vectors
constexpr uint32_t kMixerSets = 8;
constexpr uint32_t kFixedUses = 12;  // state inputs present for every bit

// One HistoryMap (256 entries, indexed by state) per state table.
enum MapId : uint32_t {
  kMapZero,
  kMapSelect,
  kMapFollower,
  kMapPair1,
  kMapPair2,
  kMapPair3,
  kMapPair4,
  kMapMatch,
  kMapLength,
  kMapLast,
  kMapLastPair,
  kMapLengthPair,
  kMapFirst,
  kMapContextChar,                                // + table 0..13
  kMapHistory = kMapContextChar + kContextChars,  // + table 0..14
  kMapHashed = kMapHistory + kHistoryTables,      // + context 0..8
  kMapOrder = kMapHashed + kHashedContexts,       // + order - 1
  kMapSmooth = kMapOrder + kOrders,               // + order - 1
  kMapCount = kMapSmooth + kOrders,
};

// An order-j table: states by the partial symbol, and four used counters
// (of 32) chosen by the match code of the previous symbol.
struct OrderTable {
  uint8_t states[256];
  uint16_t counters[32];
};

// Where an input's state byte and map entry are, for the bit's update.
struct StateUse {
  uint8_t* state;
  uint32_t* entry;
};

// The mixer slot of each hashed context's input.
constexpr uint8_t kHashedSlot[kHashedContexts] = {31, 32, 33, 34, 37, 36, 38, 39, 40};
// The last-pair table's, the orders' and the smoothed orders' inputs.
constexpr uint32_t kOrderInputs = 1 + kOrders;
constexpr uint32_t kMaxUses = kFixedUses + kHashedContexts;
// The context-character tables that start over with the first context symbol.
constexpr uint8_t kBlockScopedContextChars[] = {1, 2, 3, 4, 5, 6, 7, 12, 13};
constexpr uint32_t kEpochLoggedSymbols = 16;
constexpr uint32_t kEpochBlocksPerSymbol = kHistoryTables + sizeof kBlockScopedContextChars;  // block inputs'
constexpr uint32_t kEpochPairsPerSymbol = 4;                                                  // pair tables
// A coding run of at most kRunLoggedSymbols symbols logs where it wrote in
// the large zero tables (per symbol at most two buckets per
// hashed context and one 256-byte block per history, context-character and
// pair table and of the last-pair table), so that its end zeroes just those.
constexpr uint32_t kRunLoggedSymbols = 256;
constexpr uint32_t kRunBlocksPerSymbol = kHistoryTables + kContextChars + 4 + 1;
constexpr uint16_t kNoBlock = 0xFFFF;

// A list of block inputs selected for a symbol's eight bits: each one's
// state is block[c0], read through its map into its mixer slot, 0 while the
// state is empty; kept as parallel arrays, so that a bit reads them as a run.
template <uint32_t N>
struct InputList {
  uint8_t* states[N];
  uint32_t* maps[N];
  uint8_t slots[N];
  uint32_t count;
  // Their map entries of the bit, as read (padded for 8-wide updates).
  alignas(64) uint32_t entries[N + 8];
};

// The block inputs of the context-character and history tables
// (begin_block_symbol).
constexpr uint32_t kBlockInputs = kContextChars + kHistoryTables;
struct BlockInputs {
  InputList<kBlockInputs> list;
  int32_t context_char_block[kContextChars];  // block offset, or -1
  uint8_t* history_block[kHistoryTables];
  // As the pair log of the symbol model (epoch_pairs), for the
  // block-scoped history and context-character tables; the epoch's and the
  // run's symbols counted as there.
  uint8_t* epoch_blocks[kEpochLoggedSymbols * kEpochBlocksPerSymbol];
  uint32_t epoch_block_count;
  uint32_t epoch_symbols;
  uint32_t run_symbols;
};

// What begin_block_symbol needs of a symbol, from begin_symbol_inputs: the
// context's first symbols, the histories, and whether the first context
// symbol changed.
struct BlockSymbol {
  uint32_t history;      // the four symbols before the last, latest in the low byte
  uint32_t run_history;  // as updated by this symbol
  uint32_t run_old;      // as it was before
  uint8_t context[9];    // the context's first symbols, min(length, 9) of them
  uint8_t length;
  uint8_t last;       // the previous symbol
  uint8_t new_first;  // the first context symbol changed: the block-scoped tables start over
};

struct SymbolModel {
  // Symbol history and context.
  uint32_t c0;           // partial symbol: 1, then 2 * c0 + bit
  uint32_t bit;          // bits of the symbol known (0..7)
  uint32_t last;         // the previous symbol
  uint32_t history;      // the four symbols before it, latest in the low byte
  uint32_t run_history;  // symbols of the last four runs, current in the low byte
  uint32_t run_count;    // repeats of `last` in a row
  uint8_t follower[256];
  uint8_t context_copy[24];
  uint32_t context_length;
  uint32_t smooth_length;
  uint32_t block_counts[22];
  uint16_t stored[22];
  uint16_t stored_smooth[22];
  uint32_t order_hash[6];
  uint32_t mixer_select;

  OrderTable orders[kOrders + 1];    // 1..19
  uint8_t smooth[kOrders + 1][256];  // 1..19

  // Model memory (prepare_model): the block-scoped and direct tables.
  uint8_t* first_table;     // 256
  uint8_t* pair_tables[4];  // PairTable1..4, by s1..s4 and c0
  uint8_t* select_table;    // 2048
  uint16_t* bit_counters;   // 256
  uint16_t* order_zero_static;
  uint16_t* order_zero_counters;
  uint16_t* slow_counters;
  uint8_t* context_chars[kContextChars];    // 64 KB each
  uint8_t* history_tables[kHistoryTables];  // 128 KB each
  uint8_t* zero_table;
  uint8_t* follower_table;
  uint8_t* match_table;
  uint8_t* length_table;
  uint8_t* last_table;
  uint8_t* last_pair_table;
  uint8_t* length_pair_table;

  uint16_t order_zero_bounded[256];
  uint16_t match_counters[2048];
  ScaleAdjuster input_adjuster1[256];
  ScaleAdjuster input_adjuster2[256];
  // The HistoryMaps, each padded by one cache line: with a plain 1 KB
  // stride the entries of equal states (state 0 above all) of every map fall
  // into the same few L1 sets and evict each other within a bit.
  alignas(64) uint32_t maps[kMapCount][256 + 16];

  // The inputs of the last-pair, order and smoothed-order tables, and the
  // symbol's context length (orders 1..order_length-1 have counters too).
  InputList<kOrderInputs> order_inputs;
  uint32_t order_length;
  uint32_t input_count;  // inputs of each of the symbol's bits
  // The bit's stretched inputs, in mixer slot order, for both mixers (the
  // mixers' own input arrays stay unused).
  alignas(64) int32_t inputs[kMixerSlots];

  // Read by predict for its update.
  // Every state input of the bit but the block inputs', its map entry as
  // read, whose state and entry are in uses (padded for 8-wide updates; the
  // state is read again).
  StateUse uses[kMaxUses];
  alignas(64) uint32_t use_entries[kMaxUses + 8];
  uint32_t use_count;    // uses recorded in `uses`
  uint32_t mixer_width;  // slots given to the mixers, a multiple of 8
  uint32_t m0;
  uint32_t match_index;
  uint32_t bit_counter_index;
  AdjusterUse input_uses[2];  // InputAdjuster1, InputAdjuster2

  // The blocks of the pair tables that the symbols since the last change of
  // the first context symbol have selected, while they are few: that change
  // then clears only these blocks (block_inputs.epoch_blocks: those of the
  // other block-scoped tables).
  uint8_t* epoch_pairs[kEpochLoggedSymbols * kEpochPairsPerSymbol];
  uint32_t epoch_pair_count;
  uint32_t epoch_symbols;  // symbols since that change, counted up to kRunLoggedSymbols + 1

  // What a short run wrote (see kRunLoggedSymbols): the offsets of the
  // buckets in the model memory, and per symbol the block it selected in
  // each history, context-character and pair table and in the last-pair
  // table (in that order; kNoBlock for none). The pair and last-pair
  // columns are written by begin_symbol_inputs, the others by
  // begin_block_symbol.
  uint16_t run_blocks[kRunLoggedSymbols][kRunBlocksPerSymbol];
  uint32_t run_symbols;  // symbols begun in this run, counted up to kRunLoggedSymbols + 1

  // The block inputs of the context-character and history tables: those
  // tables, their maps and these fields. Only begin_block_symbol,
  // block_predict and block_update read or write them between a run's start
  // and its end, so that they may run on a thread of their own; on cache
  // lines of their own.
  alignas(64) BlockInputs block_inputs;

  // The model memory: one block of zero pages holding the hashed, history
  // and largest refinement tables; memory_zero: no run has used the tables
  // since they were allocated or zeroed. The other tables are allocated one
  // by one (heap_blocks): small blocks reuse memory that the stages before
  // the coding freed.
  uint8_t* memory;
  size_t memory_bytes;
  bool memory_zero;
  // stage_adjuster1 holds its initial values: the end of a short run resets
  // the rows of the previous symbols it logged (the rows it can have
  // written), so that the next start need not fill all 512 KB.
  bool stage_rows_fresh;
  void* heap_blocks[40];
  uint32_t heap_block_count;
  // Where the tables are charged: the account current at create_model
  // (null for an object made otherwise: not counted).
  BlockAccount* account;

  // The ranked lists, their inputs and the two adjusters over their trees:
  // they read and write only these fields, so that they too may run on
  // another thread (see lists_begin); on cache lines of their own.
  alignas(64) RankedLists lists;
  ScaleAdjuster front_adjuster[256];
  ScaleAdjuster recency_adjuster[256];
  AdjusterUse list_uses[2];  // FrontAdjuster, RecencyAdjuster

  // The hashed contexts' selection, inputs and updates: they read and write
  // only these fields, the bucket tables and their maps, so that with the
  // mixing side they may run on a thread of their own (see hashed_begin);
  // on cache lines of their own.
  alignas(64) BucketTable hashed[kHashedContexts];
  BucketCursor cursors[kHashedContexts];
  uint32_t hashed_available;              // bit k: hashed context k has a bucket
  uint8_t hashed_order[kHashedContexts];  // the available hashed contexts, in slot order
  uint32_t hashed_count;
  // Their state inputs of the bit, when they are recorded apart (hashed_predict).
  StateUse hashed_uses[kHashedContexts];
  uint32_t hashed_entries[kHashedContexts + 8];
  uint32_t hashed_use_count;
  uint32_t hashed_symbols;  // symbols the hashed contexts began, counted up to kRunLoggedSymbols + 1
  uint32_t run_bucket_count;
  uint32_t run_buckets[kRunLoggedSymbols * 2 * kHashedContexts];  // see run_blocks

  // The mixing side: both mixers, the refinement chain after them and the
  // error flags. None of it is read by the inputs or by the tables behind
  // them, so it may run on a thread of its own (see mix_predict); on cache
  // lines of its own.
  alignas(64) uint16_t* refine_a;  // 256 rows x 17
  uint16_t* refine_b;              // 8192 rows x 16
  uint16_t* refine_c;              // 2048 rows x 17
  uint32_t error_flags;
  uint32_t final_p;
  AdjusterUse stage_uses[2];  // StageAdjuster1, StageAdjuster2
  RefinePoint refine_points[3];
  ScaleAdjuster stage_adjuster1[65536];
  ScaleAdjuster stage_adjuster2[32];
  Mixer<kMixerSlots, kMixerSets> mixer_a;
  Mixer<kMixerSlots, 1> mixer_b;
};

// What the mixing side of a bit reads besides its inputs: the values of the
// model when the bit was predicted.
struct MixContext {
  uint32_t run_count;
  uint16_t c0;
  uint8_t last;
  uint8_t select;        // the first mixer's weight set (mixer_select)
  uint8_t m0;            // match code of the previous symbol
  uint8_t bit;           // bits of the symbol known; 0 first folds the last symbol's error flags
  uint8_t count;         // inputs (input_count)
  uint8_t width;         // slots given to the mixers, a multiple of 8
  uint8_t long_context;  // context length above 1
};

// A model object in a block of its own, fields zero as from `new
// SymbolModel{}`; its tables, allocated by prepare_model, are charged to
// the account current now (a caller that keeps the model from one run to
// the next creates it outside the runs, so that no run's end takes them).
SymbolModel* create_model();
// Frees the object and its tables.
void destroy_model(SymbolModel* m);
// Makes a model object ready for a coding run: allocates its model memory
// if it has none, else keeps the memory the last run left zero
// (retire_model_memory). release_model frees the tables.
void prepare_model(SymbolModel& m);
void release_model(SymbolModel& m);
// Zeroes the model's zero-initialised tables after a run: after a short one
// (kRunLoggedSymbols) just the buckets and blocks it logged and the small
// tables, the pages staying in place; after a longer one every table, the
// model memory by handing its pages back, which frees them until a run
// touches them again. Nothing when no run has used the tables since they
// were allocated or zeroed.
void retire_model_memory(SymbolModel& m);

// After a short run (kRunLoggedSymbols): zeroes every bucket and block of
// the large zero tables that it wrote.
void clear_run_writes(SymbolModel& m);

// Starts a coding run from the file's symbol counts (256 values). Every
// table and statistic starts as in a newly allocated model, whatever runs
// used this one before; the model memory is zeroed first if a run used it.
void init_symbol_model(SymbolModel& m, const uint32_t* counts);

// The model side of a re-seed from the remaining counts: the counts of the
// values that ran out are zeroed in every ranked list, every list total is
// reset (so each list halves and refreshes at its next update), and the
// three order-0 tables are written from the remaining-count tree (count0,
// count1 per node c0 = 1..255). Returns how many values remain.
// count0 and count1 are the tree of `remaining` (build_remaining_tree).
// With at most kFewValues values left, the tree and the tables are written
// value by value, not node by node.
// With lists_here false the ranked lists' part is left to lists_reseed,
// which the thread running the lists makes before their next symbol.
constexpr uint32_t kFewValues = 32;
uint32_t reseed_model(SymbolModel& m, const uint32_t* remaining, const uint32_t* count0,
                      const uint32_t* count1, bool lists_here = true);
// The ranked lists' part of a re-seed; remaining holds one bit per value,
// set while the value has occurrences left.
void lists_reseed(SymbolModel& m, const uint64_t* remaining);

// Prepares the symbol at a position with context a[0..length-1]; called
// before the first bit of every position, position 0 included.
void begin_symbol(SymbolModel& m, const uint8_t* a, uint32_t length);

// The hashed contexts of a symbol: each one's hash, and which are present.
struct HashedKeys {
  uint32_t hash[kHashedContexts];
  uint32_t present;  // bit k: context k
};
// begin_symbol is these three: all but the hashed contexts' selection and
// the block inputs', which get the keys and `blocks`; then those
// selections. With lists_here false the ranked lists' update is left out
// too, for lists_begin. With fetch_hashed the lines of the keys' first
// buckets are fetched into this thread's cache, for a selection that
// follows on it (hashed_prefetch does the same for a selection on another
// thread, run on that one).
void begin_symbol_inputs(SymbolModel& m, const uint8_t* a, uint32_t length, HashedKeys& keys,
                         BlockSymbol& blocks, bool lists_here = true, bool fetch_hashed = true);
// The context-character and history tables' part of begin_symbol: the
// block-scoped ones start over if `blocks` says so, their blocks are
// selected, and the slots of `inputs` of the absent ones are zeroed.
void begin_block_symbol(SymbolModel& m, const BlockSymbol& blocks, int32_t* inputs);
void hashed_begin(SymbolModel& m, const HashedKeys& keys);
void hashed_prefetch(const SymbolModel& m, const HashedKeys& keys);
// The ranked lists' update with the previous symbol s and the run count
// that begin_symbol_inputs gave it (MixContext's last and run_count).
void lists_begin(SymbolModel& m, uint32_t s, uint32_t run_count);

// The last step of a prediction: probabilities below one half are lifted by
// one, so 0 remains only after a run of at least 4096 repeats.
inline uint32_t final_guard(uint32_t p, uint32_t run_count) {
  return (run_count < 4096 || p != 0) ? p + (p < 2048) : p;
}

// Probability (0..4095) that the next bit is 1.
uint32_t predict(SymbolModel& m);
// Teaches the model the bit; must follow predict.
void update(SymbolModel& m, int y);

// The parts of predict and update, for a coder that knows every bit
// beforehand and runs them on different threads. The input side
// (begin_symbol, predict_inputs, update_inputs, reseed_model) fills
// m.inputs and reads and writes everything but the mixing side's fields;
// the mixing side (mix_predict, mix_update) reads only the inputs and the
// MixContext given to it and writes only its own fields. Per bit, in
// order: predict_inputs, then update_inputs with the bit, on one side;
// mix_predict, then mix_update with the same bit, on the other, over the
// bits in the same order. predict and update are the two done in turn.
// The hashed contexts can be taken out of the input side in the same way
// (begin_symbol_inputs, predict_unhashed_inputs, update_unhashed_inputs on
// one side; hashed_begin, hashed_predict, hashed_update on another).
MixContext predict_inputs(SymbolModel& m);
void update_inputs(SymbolModel& m, int y);
// The same input side without the hashed contexts (after
// begin_symbol_inputs), and the hashed contexts' part of a bit by itself:
// their slots of `inputs` (0 for those absent), then their update.
// The ranked lists can be taken out likewise (lists_here false, and
// lists_begin, lists_predict, lists_update_bit on another side; c0 is the
// bit's MixContext c0), and the block inputs (blocks_here false, and
// begin_block_symbol, block_predict, block_update on another side, with
// the bit's MixContext: their slots of m.inputs then stay 0).
MixContext predict_unhashed_inputs(SymbolModel& m, bool lists_here = true, bool blocks_here = true);
void update_unhashed_inputs(SymbolModel& m, int y, bool lists_here = true, bool blocks_here = true);
void block_predict(SymbolModel& m, int32_t* inputs, const MixContext& c);
void block_update(SymbolModel& m, const MixContext& c, int y);
void hashed_predict(SymbolModel& m, int32_t* inputs);
void hashed_update(SymbolModel& m, int y);
void lists_predict(SymbolModel& m, int32_t* inputs, uint32_t c0);
void lists_update_bit(SymbolModel& m, int y);
uint32_t mix_predict(SymbolModel& m, const int32_t* inputs, const MixContext& c);
void mix_update(SymbolModel& m, const int32_t* inputs, const MixContext& c, int y);

}  // namespace scrimp
