// The symbol model in stages on threads of their own, for a coder that
// knows every bit before it codes it (compression). The calling thread runs
// the input side: the per-symbol work of begin_symbol but the hashed
// contexts' selection (and, with lists_away, the ranked lists' update; with
// four stages, the context-character and history tables' part), and every
// bit's inputs but theirs, with their tables' updates. It hands each bit's
// inputs and MixContext (BitRecord), and each symbol's hashed-context keys,
// block selection and any re-seed's remaining values (SymbolRecord), to
// the stages after it, which run in a chain, each bits behind the one
// before:
//   two stages:   one thread runs the hashed contexts (selection, inputs,
//                 updates), the ranked lists if they are away, both
//                 mixers, the refinement chain and the coder;
//   three stages: the hashed contexts and the ranked lists on one thread
//                 (ContextRecord), the mixers, the refinement chain and the
//                 coder on the next;
//   four stages:  as three, with the context-character and history tables'
//                 inputs (BlockRecord) on a thread between the input side
//                 and the hashed contexts.
// The sets of state are disjoint, so no stage waits for another but when
// the ring between them is full or empty; the last one puts each bit's
// inputs together from its records.
//
// The rings hold kRingBits bits (and their symbols). Each stage publishes
// its progress every kHandOverBits bits (and at the end) with release
// order, and the stage after it reads it with acquire order; the input side
// reuses a slot once the last stage has published it done. So a record is
// never read before it is complete nor written again before every stage
// has read it. A stage that finds nothing to do spins a little and then
// sleeps until the one it waits for publishes.
//
// What the stages compute is the same whichever thread runs them and
// however far behind they run: probabilities, and so the coded bytes, are
// those of begin_symbol, predict and update done in turn.
//
//   SplitModel* s = new SplitModel;     // off small stacks
//   split_start(*s, m, &coder, nullptr, lists_away, stages);
//   per position: [re-seed: reseed_split_model(m, s, ...)]
//                 split_begin_symbol(*s, m, a, L); 8 times split_bit(*s, m, bit, coded);
//   split_finish(*s);                   // every bit mixed and coded; the threads joined
#pragma once
#include <emmintrin.h>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "base/threads.h"
#include "entropy/range_coder.h"
#include "model/context_workers.h"
#include "model/symbol_model.h"

namespace scrimp {

// ThreadSanitizer sees no non-temporal store: under it the records are
// written as plain stores, so that it checks their hand-over.
#if defined(__SANITIZE_THREAD__)
constexpr bool kStreamRecords = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kStreamRecords = false;
#else
constexpr bool kStreamRecords = true;
#endif
#else
constexpr bool kStreamRecords = true;
#endif

constexpr uint32_t kRingBits = 512;     // bit records in the ring
constexpr uint32_t kHandOverBits = 64;  // bits per hand-over
static_assert(kRingBits % kHandOverBits == 0 && kRingBits >= 2 * kHandOverBits);

// Runs of mixer slots, as a record carries them: the values of the runs
// one after another.
struct SlotRun {
  uint8_t first, count;
};
// The hashed contexts' slots (31-34, 36-40) with a ranked list's (35) in
// between, then the other ranked lists' (61-64, 5, 9, 66).
constexpr SlotRun kContextRuns[] = {{31, 10}, {61, 4}, {5, 1}, {9, 1}, {66, 1}};
// The context-character tables' slots (16-29), then the history tables' (45-59).
constexpr SlotRun kBlockRuns[] = {{16, 14}, {45, 15}};

template <size_t N>
constexpr uint32_t run_values(const SlotRun (&runs)[N]) {
  uint32_t n = 0;
  for (const SlotRun& r : runs) n += r.count;
  return n;
}

// The runs' values of a bit's inputs, to `values`; and back.
template <size_t N>
inline void gather_runs(int16_t* values, const int32_t* inputs, const SlotRun (&runs)[N]) {
  for (const SlotRun& r : runs)
    for (uint32_t i = 0; i < r.count; ++i) *values++ = int16_t(inputs[r.first + i]);
}
template <size_t N>
inline void scatter_runs(int32_t* inputs, const int16_t* values, const SlotRun (&runs)[N]) {
  for (const SlotRun& r : runs) {
    for (uint32_t i = 0; i < r.count; ++i) inputs[r.first + i] = values[i];
    values += r.count;
  }
}

// A bit from the input side: its context, value and inputs (slots
// 0..context.width-1; those of the stages after it hold 0). The inputs
// travel as 16 bits each (every input is a stretched probability, within
// +-2047), so that a bit takes at most four cache lines.
struct alignas(64) BitRecord {
  MixContext context;
  uint8_t bit;    // the bit's value
  uint8_t coded;  // 1: the bit goes to the coder (both sides of the remaining counts are nonzero)
  alignas(16) int16_t inputs[kMixerSlots];
};
static_assert(sizeof(BitRecord) == 256 && kMixerSlots % 8 == 0);

// A symbol from the input side, with its first bit's record: the hashed
// contexts' keys, the block inputs' BlockSymbol (when they are away) and,
// when a re-seed came before the symbol, its remaining values (one bit
// each) for the ranked lists when they run after the input side.
struct alignas(64) SymbolRecord {
  HashedKeys keys;
  BlockSymbol blocks;
  uint8_t reseeded;
  uint64_t remaining[4];
};
constexpr uint32_t kRingSymbols = kRingBits / 8;

// The context-character and history tables' inputs of one bit (0 for the
// absent ones), from the stage that runs the block inputs to the last; one
// cache line per bit.
struct alignas(64) BlockRecord {
  int16_t values[run_values(kBlockRuns)];
};
static_assert(sizeof(BlockRecord) == 64 && run_values(kBlockRuns) == kContextChars + kHistoryTables);

// The hashed contexts' and the ranked lists' inputs of one bit (0 for the
// absent hashed contexts), from the contexts stage to the mixing stage
// (three stages or more); one cache line per bit.
struct alignas(64) ContextRecord {
  int16_t values[run_values(kContextRuns)];
};
static_assert(sizeof(ContextRecord) == 64 && run_values(kContextRuns) == kHashedContexts + 8);

// to[0..width-1] = from[0..width-1] as 16 bits, and back; width is a
// multiple of 8 and every value within +-32767.
void narrow_inputs(int16_t* to, const int32_t* from, uint32_t width);
void widen_inputs(int32_t* to, const int16_t* from, uint32_t width);

// A published count of records: the low 63 bits; the top bit says that the
// input side has handed over its last record.
constexpr uint64_t kRingClosed = uint64_t(1) << 63;

// Where one side waited for the other, and for how long.
struct WaitCounts {
  uint64_t waits = 0;   // hand-overs that found nothing to do at first
  uint64_t sleeps = 0;  // of those, the ones that went to sleep
  uint64_t helped = 0;  // the turns of a wait that walked contexts (help_walks)
  uint64_t nanoseconds = 0;
};

struct SplitModel;

// A stage's thread: runs `body` as stage `index` of the split.
struct StageThread final : Job {
  SplitModel* split = nullptr;
  uint32_t index = 0;
  void (*body)(SplitModel&, uint32_t) = nullptr;
  Thread thread;
  void run() override { body(*split, index); }
};

// Stages of the model in compression: 1 (no split) to 4.
constexpr uint32_t kMaxModelStages = 4;

// A stage's published progress: the records it is done with (| kRingClosed
// once it has done the last, but for the last stage). The stage after it
// waits on it (for the last stage's, the input side, for room in the
// ring), with `waits` its waits, read after the join.
struct alignas(64) StageProgress {
  std::atomic<uint64_t> done{0};
  std::atomic<uint32_t> sleeping{0};  // the stage after it sleeps, waiting on it
  alignas(64) WaitCounts waits;
};

struct SplitModel {
  SymbolModel* model = nullptr;
  RangeCoder* coder = nullptr;        // the coded bits go here, if set
  uint32_t* probabilities = nullptr;  // every bit's probability, in order, if set
  // The coding loop's context walks, if set (before split_start): the
  // stages after the input side take positions of them while they wait.
  ContextWorkerSet* walks = nullptr;
  // The rings, in one block: record i of a ring is that of bit (or symbol)
  // i modulo its size.
  BitRecord* records = nullptr;              // kRingBits
  SymbolRecord* symbols = nullptr;           // kRingSymbols
  BlockRecord* block_records = nullptr;      // kRingBits, with four stages
  ContextRecord* context_records = nullptr;  // kRingBits, with three stages or more
  void* block = nullptr;
  bool lists_away = false;   // the ranked lists run on a stage after the input side
  bool blocks_away = false;  // the block inputs run on a stage of their own (four stages)
  uint32_t stages = 2;

  // Input side, on cache lines of its own (it writes them every bit).
  alignas(64) bool reseeded = false;  // a re-seed since the last symbol began
  uint64_t remaining[4];              // its remaining values
  uint64_t next = 0;                  // records written
  uint64_t free_until = 0;            // records it may write before it must see the last stage's progress
  WaitCounts writer_waits;

  // The stages after the input side, 1..stages-1 (index 0 unused).
  StageThread threads[kMaxModelStages];
  // progress[0]: the records the input side has handed over; progress[i]:
  // those stage i is done with.
  StageProgress progress[kMaxModelStages];
};

// Starts the threads of the stages after the input side for model m, whose
// run has been started (init_symbol_model) and which nothing else may use
// until split_finish but the input side's calls on this thread. With
// lists_away the ranked lists run after the input side too: the input
// side's calls leave them out, and its re-seeds are passed on
// (reseed_split_model). stages is 2 to 4: two run everything after the
// input side on one thread; three run the hashed contexts and the lists on
// one (they take the lists away), the mixers and the coder on the next;
// four also take the context-character and history tables' inputs to a
// stage between the input side and the hashed contexts (BlockRecord).
void split_start(SplitModel& s, SymbolModel& m, RangeCoder* coder, uint32_t* probabilities, bool lists_away,
                 uint32_t stages = 2);
// The rings and the arrangement of split_start alone, with no thread (for
// a caller that runs the stages' parts itself); split_release frees them.
void split_rings(SplitModel& s, SymbolModel& m, bool lists_away, uint32_t stages);
void split_release(SplitModel& s);
// reseed_model for a model whose input side runs under s, if s is set:
// with lists_away the ranked lists' part goes with the next symbol's first
// bit.
uint32_t reseed_split_model(SymbolModel& m, SplitModel* s, const uint32_t* remaining, const uint32_t* count0,
                            const uint32_t* count1);
// Waits until the record after the last written one is free (the ring is full).
void split_wait_for_room(SplitModel& s);
// Hands over the records written so far.
void split_publish(SplitModel& s);
// Hands over the last records, waits until the last stage has done them all
// and joins the threads.
void split_finish(SplitModel& s);

// Asks for the cache lines of the records `ahead` bits after `next` for
// writing. The readers' caches hold them from the lap before: a store that
// finds its line there waits for the line to come back, and such stores
// retire one after another, so that a few of them per bit would take more
// time than the rest of the input side (two or three times its own time
// where the threads' processors are far apart). Asked for a few bits
// ahead, the lines come back while the bits before are computed.
constexpr uint32_t kPrefetchBits = 4;
// The lines of `bytes` from p, fetched for writing (prefetchw) or reading.
template <bool kWrite>
inline void prefetch_lines(const void* p, size_t bytes) {
  const char* at = static_cast<const char*>(p);
  for (size_t line = 0; line < bytes; line += 64) {
#if defined(__x86_64__) || defined(__i386__)
    if (kWrite)
      __asm__ volatile("prefetchw %0" : : "m"(at[line]));
    else
      __builtin_prefetch(at + line, 0);
#else
    __builtin_prefetch(at + line, kWrite);
#endif
  }
}

// begin_symbol for the split: the hashed contexts' keys (and the block
// inputs' BlockSymbol, when they are away) go with the symbol's first bit,
// in its symbol record. The record's slot is free: the input side has room
// for the symbol's eight bits (split_bit waits for room at every eighth).
inline void split_begin_symbol(SplitModel& s, SymbolModel& m, const uint8_t* a, uint32_t length) {
  if (s.free_until - s.next < 8) split_wait_for_room(s);
  // The next symbol's record is fetched for writing (see prefetch_lines).
  prefetch_lines<true>(&s.symbols[(s.next / 8 + 1) % kRingSymbols], sizeof(SymbolRecord));
  SymbolRecord& r = s.symbols[s.next / 8 % kRingSymbols];
  begin_symbol_inputs(m, a, length, r.keys, r.blocks, !s.lists_away, false);
  if (!s.blocks_away) begin_block_symbol(m, r.blocks, m.inputs);
  r.reseeded = s.reseeded;
  if (s.reseeded) {
    for (uint32_t i = 0; i < 4; ++i) r.remaining[i] = s.remaining[i];
    s.reseeded = false;
  }
}

// Writes record `next` of the ring: the current bit's context
// (predict_unhashed_inputs), value, coded flag and inputs.
inline void write_record(SplitModel& s, SymbolModel& m, int bit, bool coded) {
  const uint64_t ahead = (s.next + kPrefetchBits) % kRingBits;
  if (!kStreamRecords) prefetch_lines<true>(&s.records[ahead], sizeof(BitRecord));
  BitRecord& r = s.records[s.next % kRingBits];
  const MixContext context = predict_unhashed_inputs(m, !s.lists_away, !s.blocks_away);
  // The record is made here and written past the cache (non-temporal
  // stores, kStreamRecords): its lines go to memory, where the stages
  // after fetch them, and the input side never waits to take a line back
  // from their caches. Such stores are ordered by a store fence only,
  // which every publish of the input side's progress makes first.
  alignas(64) BitRecord local;
  BitRecord& out = kStreamRecords ? local : r;
  out.context = context;
  out.bit = uint8_t(bit);
  out.coded = coded;
  narrow_inputs(out.inputs, m.inputs, context.width);
  if (kStreamRecords) {
    const __m128i* from = reinterpret_cast<const __m128i*>(&local);
    __m128i* to = reinterpret_cast<__m128i*>(&r);
    const uint32_t chunks = (offsetof(BitRecord, inputs) + 2 * context.width + 63) / 64 * 4;
    for (uint32_t i = 0; i < chunks; ++i) _mm_stream_si128(to + i, _mm_load_si128(from + i));
  }
}

// The inputs of record r that the input side gave, widened into `inputs`
// (slots 0..width-1, 0 in those of the stages after it).
inline void widen_record(int32_t* inputs, const BitRecord& r) {
  widen_inputs(inputs, r.inputs, r.context.width);
}

// The inputs of bit d put together from its records (three stages or more).
inline void put_inputs_together(int32_t* inputs, const SplitModel& s, uint64_t d) {
  const uint64_t at = d % kRingBits;
  widen_record(inputs, s.records[at]);
  if (s.blocks_away) scatter_runs(inputs, s.block_records[at].values, kBlockRuns);
  scatter_runs(inputs, s.context_records[at].values, kContextRuns);
}

// One bit of the current symbol: its inputs go to the stages after the
// input side, and the input side learns the bit.
inline void split_bit(SplitModel& s, SymbolModel& m, int bit, bool coded) {
  if (s.next == s.free_until) split_wait_for_room(s);
  write_record(s, m, bit, coded);
  if (++s.next % kHandOverBits == 0) split_publish(s);
  update_unhashed_inputs(m, bit, !s.lists_away, !s.blocks_away);
}

}  // namespace scrimp
