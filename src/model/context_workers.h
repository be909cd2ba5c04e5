// The context workers: they compute, ahead of the coding loop, the context
// string of every BWT position (the first symbols of that row's rotation) by
// walking the BWT forward through the occurrence index.
//
// Work is handed over in fixed batches of 15 positions. At every refill the
// coding loop enters the positions it coded since the previous refill into the
// index, then lets the jobs compute the next positions using only what was
// entered so far. Batches and their limits never depend on timing or on the
// number of workers, so the strings, and the compressed file, are the same for
// every thread count.
//
// There are min(threads - 1, 15) jobs, each with its fixed share of every
// batch. They run on at most one thread per spare processor: a thread serves
// jobs t, t + T, t + 2T, ... in turn. With more jobs than processors, a
// thread per job would cost a sleep and a wake-up per job and batch, which on
// two processors doubles the time of the whole coding; which thread computes
// a string changes nothing in it.
#pragma once
#include <atomic>
#include <cstdint>

#include "coding/threads.h"
#include "compact/bit_io.h"
#include "compact/occurrence_index.h"
#include "compact/rank_code.h"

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

// One worker's share of every batch: positions next, next + step, ... below
// limit, computed with the first `causal` positions of the index.
// Each job has cache lines of its own: a worker polls `busy` while the coding
// thread updates its counters and slots, and a shared line would bounce
// between the two processors at every position.
struct alignas(64) ContextJob {
  // 1 = work assigned, 0 = idle. Both sides store it with release order and
  // load it with acquire order; everything else of the job is handed over
  // with it.
  std::atomic<uint32_t> busy{0};
  // Set by a side that went to sleep on busy (the worker waiting for work,
  // the coding thread waiting for the job to end), so that the other side
  // knows to wake it; a side re-checks busy after setting its flag.
  std::atomic<uint32_t> worker_sleeping{0};
  std::atomic<uint32_t> coder_sleeping{0};
  uint32_t next = 0;
  uint32_t limit = 0;
  uint32_t causal = 0;
  uint8_t stop = 0;
  ContextWorkerSet* set = nullptr;
  const OccurrenceIndex* index = nullptr;
  uint32_t n = 0;
  uint32_t step = 1;
};

// A worker thread: serves jobs first, first + stride, ... below the set's
// job count, one after the other, every batch.
struct ContextThread final : Job {
  ContextWorkerSet* set = nullptr;
  uint32_t first = 0;
  uint32_t stride = 1;
  Thread thread;

  void run() override;
};

// The decoder's writer of the BWT store. Decoded symbols are appended only
// while every job is idle (at refills and after the coding), so the bytes
// that workers read are never written under them; the same moment is the one
// at which the compact store may grow.
struct StoreAppender {
  BwtStore* store = nullptr;
  OccurrenceIndex* index = nullptr;
  BitWriter writer{};  // compact form: the rank codes
  RankState rank{};
  uint32_t next_row = 0;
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

struct ContextWorkerSet {
  SymbolSlot slots[kSlotRing];
  uint32_t indexed = 0;        // positions entered in the index
  uint32_t coded = 0;          // positions whose symbol the coding loop has taken
  uint32_t worker_count = 0;   // jobs run by worker threads, 0..15
  uint32_t thread_count = 0;   // worker threads, 1..worker_count (0 without workers)
  int32_t refill_countdown = 0;
  uint32_t n = 0;
  OccurrenceIndex* index = nullptr;
  StoreAppender* appender = nullptr;  // decoder only
  ContextJob jobs[kMaxContextWorkers];
  ContextThread threads[kMaxContextWorkers];
};

// Sets up min(workers, 15) jobs and starts their threads, one per processor
// beyond the coding thread's and at least one (none for 0 workers: the coding
// thread then does the work at each refill); they begin with positions 0..14
// at once. `processors` is the number this process may run on. The decoder
// passes its store appender.
void start(ContextWorkerSet& set, OccurrenceIndex& index, StoreAppender* appender, uint32_t n,
           uint32_t workers, uint32_t processors);
// The batch step, at positions 0, 15, 30, ...: waits for the jobs, enters the
// positions coded since the last refill, and dispatches the next batch.
void refill(ContextWorkerSet& set);
// Waits for the jobs, stops and joins the workers, and enters every coded
// position not yet entered.
void finish(ContextWorkerSet& set);
// The walk: the context string of position i from the first `causal` rows.
void compute_context(const OccurrenceIndex& index, uint32_t causal, uint32_t i, SymbolSlot& slot);

}  // namespace scrimp
