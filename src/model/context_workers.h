// The context workers: they compute, ahead of the coding loop, the context
// string of every BWT position (the first symbols of that row's rotation) by
// walking the BWT forward through the occurrence index.
//
// Work is handed over in fixed batches of 15 positions. At every refill the
// coding loop enters the positions it coded since the previous refill into the
// index, then lets the workers compute the next positions using only what was
// entered so far. Batches and their limits never depend on timing or on the
// number of workers, so the strings, and the compressed file, are the same for
// every thread count.
//
// Batch g holds positions 15g .. 15g + 14 and is computed from the first
// 15(g - 1) rows (0 for the first two batches); it is dispatched at the
// refill of position 15(g - 1), while the coding loop codes batch g - 1.
// Whoever is free takes the batch's positions one at a time from a shared
// cursor: the workers, and at the refill the coding thread itself, so the
// coding thread never idles while a position of the batch is still untaken
// (a worker may be asleep or descheduled just then). Which thread computes a
// string changes nothing in it.
//
// There are min(threads - 1, 15) workers, on at most one thread per processor
// beyond the coding thread's (at least one): more threads than processors
// would only add a sleep and a wake-up per batch.
#pragma once
#include <atomic>
#include <cstdint>

#include "base/threads.h"
#include "entropy/bit_io.h"
#include "store/occurrence_index.h"
#include "store/rank_code.h"

namespace scrimp {

constexpr uint32_t kContextLimit = 20;       // symbols of a context string
constexpr uint32_t kRefillInterval = 15;     // positions per batch
constexpr uint32_t kSlotRing = 32;           // slots, indexed by position mod 32
constexpr uint32_t kMaxContextWorkers = 15;  // worker threads at most

struct SymbolSlot {
  uint8_t context[kContextLimit];  // context[0] is the first symbol of the rotation
  uint32_t length;                 // valid symbols in context, 1..20
  uint8_t symbol;                  // the BWT symbol, once the coding loop knows it
  uint64_t bit_offset;             // compact store: offset of this position's rank code
};

struct ContextWorkerSet;

// The decoder's writer of the BWT store. Decoded symbols are appended only
// while no string is being computed (at refills and after the coding), so the
// bytes that workers read are never written under them; the same moment is
// the one at which the compact store may grow.
struct StoreAppender {
  BwtStore* store = nullptr;
  OccurrenceIndex* index = nullptr;
  BitWriter writer{};  // compact form: the rank codes
  RankState rank{};
  uint32_t next_row = 0;
  // The store had to grow and there was no memory: nothing more is stored,
  // and the decoding loop stops.
  bool out_of_memory = false;
};

void appender_start(StoreAppender& appender, BwtStore& store, OccurrenceIndex& index);
// Appends the symbol of the next row and returns the bit offset of its rank
// code (compact form) or 0. The store sized from the header's space code can
// be too small for an input that does not compress: it grows here rather
// than drop a bit (codes have at most 31 bits, which bounds it).
uint64_t append_symbol(StoreAppender& appender, uint8_t symbol);
// Makes every code appended so far readable (a flushed copy of the writer;
// the real writer keeps its pending bits) and bounds the index's reads there.
void appender_publish(StoreAppender& appender);
// After the last row: flushes the writer.
void appender_finish(StoreAppender& appender);

// A worker thread: takes positions of the current batch until none is left,
// then waits for the next batch.
struct ContextThread final : Job {
  ContextWorkerSet* set = nullptr;
  SelectHint hints[kContextLimit];  // this thread's walks, one per step
  Thread thread;

  void run() override;
};

// The hand-over state, on cache lines of its own: the workers poll it while
// the coding thread updates its counters and slots.
struct alignas(64) BatchCursor {
  // (batch << 32) | next position to take. A position is taken by raising
  // it with a compare-and-swap while it is below the batch's end; the
  // coding thread stores the next batch (release order) once every
  // position of this one is done, and the taker's acquire sees the index
  // entered before it.
  std::atomic<uint64_t> next{0};
  // Batches dispatched so far (workers sleep on it) and the stop request.
  std::atomic<uint32_t> dispatched{0};
  std::atomic<uint32_t> stop{0};
  std::atomic<uint32_t> sleeping_workers{0};
  // 1 while a worker waits for the next batch by spinning (at most one
  // does): it then wakes the sleepers, not the coding thread.
  std::atomic<uint32_t> spinning_worker{0};
  // Positions whose string is complete, over all batches (each taker adds
  // one with release order after writing the slot).
  alignas(64) std::atomic<uint32_t> completed{0};
  std::atomic<uint32_t> coder_sleeping{0};
};

struct ContextWorkerSet {
  SymbolSlot slots[kSlotRing];
  uint32_t indexed = 0;       // positions entered in the index
  uint32_t coded = 0;         // positions whose symbol the coding loop has taken
  uint32_t worker_count = 0;  // 0..15
  uint32_t thread_count = 0;  // worker threads, 1..worker_count (0 without workers)
  int32_t refill_countdown = 0;
  uint32_t n = 0;
  uint32_t batch = 0;  // the batch being computed (dispatched last)
  // Rows the current batch may use: written by the coding thread before it
  // stores the batch, read by takers after taking a position of it.
  uint32_t causal = 0;
  OccurrenceIndex* index = nullptr;
  StoreAppender* appender = nullptr;  // decoder only
  BatchCursor cursor;
  SelectHint coder_hints[kContextLimit];  // the coding thread's walks, one per step
  ContextThread threads[kMaxContextWorkers];
};

// Sets up min(workers, 15) workers on their threads, one per processor beyond
// the coding thread's and at least one (none for 0 workers: the coding thread
// then does the work at each refill), and dispatches batch 0 (positions
// 0..14). `processors` is the number this process may run on. The decoder
// passes its store appender.
void start(ContextWorkerSet& set, OccurrenceIndex& index, StoreAppender* appender, uint32_t n,
           uint32_t workers, uint32_t processors);
// The batch step, at positions 0, 15, 30, ...: completes the current batch
// (taking its untaken positions, then waiting for those being computed),
// enters the positions coded since the last refill, and dispatches the next.
void refill(ContextWorkerSet& set);
// For a thread of the run other than the workers and the coding thread (a
// model stage with nothing to do): takes and computes positions of the
// current batch while any is left, as a worker does, with its own hints
// (kContextLimit); true when it computed any. Valid from start to finish.
bool help_walks(ContextWorkerSet& set, SelectHint* hints);
// Completes the current batch, stops and joins the workers, and enters every
// coded position not yet entered.
void finish(ContextWorkerSet& set);
// The walk: the context string of position i from the first `causal` rows.
// Step k of the walk selects through hints[k - 1] (the thread's own): the
// walks of neighbouring positions often select nearby occurrences of the
// same symbol at the same step, and then scan on from the previous answer.
void compute_context(const OccurrenceIndex& index, uint32_t causal, uint32_t i, SymbolSlot& slot,
                     SelectHint* hints);

}  // namespace scrimp
