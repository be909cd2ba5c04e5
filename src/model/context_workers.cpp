#include "model/context_workers.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "base/memory.h"
#include "base/run_state.h"

namespace scrimp {

namespace {

inline void pause_hint() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();  // every x86-64 processor has it (SSE2)
#endif
}

// How long a waiting side spins before it sleeps. The coding thread waits at
// a refill only for strings that workers are computing, each a few
// microseconds of work, while waking a sleeper takes tens of microseconds on
// some machines: it spins longer. A worker waiting for the next batch spins
// briefly and sleeps, so an idle worker does not hold a processor; the
// coding thread takes the batch's positions while it wakes. One worker,
// though, waits by spinning for as long as a few batches take (there is a
// batch every 15 positions, some 20-100 microseconds): the coding thread
// then wakes nobody, and that worker wakes the sleepers when it sees the
// batch, so that the wake-up's system call, some microseconds at every
// batch, is off the coding thread, which bounds the whole.
constexpr int64_t kCoderSpinNanoseconds = 50000;
constexpr int kWorkerSpinTurns = 200;
constexpr int64_t kSpinningWorkerNanoseconds = 500000;

// Spins until ready() or the time is up; true when ready.
template <typename Ready>
bool spin_for(int64_t nanoseconds, Ready ready) {
  auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(nanoseconds);
  for (;;) {
    for (int turn = 0; turn < 64; ++turn) {
      if (ready()) return true;
      pause_hint();
    }
    if (std::chrono::steady_clock::now() >= until) return ready();
  }
}

// The end of batch g's positions (batch g holds 15g .. 15g + 14).
inline uint32_t batch_end(uint32_t n, uint32_t g) {
  uint64_t end = (uint64_t(g) + 1) * kRefillInterval;
  return end < n ? uint32_t(end) : n;
}

// Takes the next untaken position of the current batch; false when none is
// left. The acquire of a successful take sees everything the coding thread
// did before it stored the batch (the index entries, the causal limit).
inline bool take(BatchCursor& c, uint32_t n, uint32_t& position) {
  uint64_t cur = c.next.load(std::memory_order_acquire);
  for (;;) {
    uint32_t p = uint32_t(cur);
    if (p >= batch_end(n, uint32_t(cur >> 32))) return false;
    if (c.next.compare_exchange_weak(cur, cur + 1, std::memory_order_acquire, std::memory_order_acquire)) {
      position = p;
      return true;
    }
  }
}

// Computes a taken position and counts it complete (release order, after the
// slot is written); wakes the coding thread if it sleeps on the count. The
// count and the coding thread's flag are sequentially consistent, so a
// completion is either seen by the coding thread's check or followed by a
// wake-up.
void compute_taken(ContextWorkerSet& set, uint32_t p, SelectHint* hints) {
  compute_context(*set.index, set.causal, p, set.slots[p % kSlotRing], hints);
  BatchCursor& c = set.cursor;
  c.completed.fetch_add(1, std::memory_order_seq_cst);
  if (c.coder_sleeping.load(std::memory_order_seq_cst)) c.completed.notify_all();
}

// The coding thread: takes what is left of the current batch, then waits for
// the positions that workers are still computing.
void complete_batch(ContextWorkerSet& set) {
  BatchCursor& c = set.cursor;
  uint32_t p;
  while (take(c, set.n, p)) compute_taken(set, p, set.coder_hints);
  uint32_t target = batch_end(set.n, set.batch);
  if (spin_for(kCoderSpinNanoseconds, [&] { return c.completed.load(std::memory_order_acquire) >= target; }))
    return;
  for (;;) {
    c.coder_sleeping.store(1, std::memory_order_seq_cst);
    uint32_t done = c.completed.load(std::memory_order_seq_cst);
    if (done >= target) break;
    c.completed.wait(done, std::memory_order_acquire);
  }
  c.coder_sleeping.store(0, std::memory_order_relaxed);
}

// Publishes batch `set.batch` to the takers and wakes sleeping workers.
void dispatch(ContextWorkerSet& set) {
  BatchCursor& c = set.cursor;
  set.causal = set.indexed;
  uint64_t first = uint64_t(set.batch) * kRefillInterval;
  c.next.store((uint64_t(set.batch) << 32) | first, std::memory_order_release);
  if (!set.thread_count) return;
  c.dispatched.fetch_add(1, std::memory_order_seq_cst);
  if (!c.spinning_worker.load(std::memory_order_seq_cst) &&
      c.sleeping_workers.load(std::memory_order_seq_cst))
    c.dispatched.notify_all();
}

// Sleeps until a batch after `seen` is dispatched. The count of sleepers and
// the dispatch count are sequentially consistent, so a dispatch is either
// seen here or followed by a wake-up.
void sleep_for_batch(BatchCursor& c, uint32_t seen) {
  c.sleeping_workers.fetch_add(1, std::memory_order_seq_cst);
  while (c.dispatched.load(std::memory_order_seq_cst) == seen)
    c.dispatched.wait(seen, std::memory_order_acquire);
  c.sleeping_workers.fetch_sub(1, std::memory_order_relaxed);
}

// A worker: waits until a batch after `seen` is dispatched, as the spinning
// worker if there is none. The spinning flag, the dispatch count and the
// count of sleepers are sequentially consistent: a dispatch whose coding
// thread saw the flag set is seen by the spinner (it clears the flag before
// its last look), and every sleeper either sees the batch itself or is
// counted when the one that saw it (the spinner or the coding thread) looks.
void wait_for_batch(BatchCursor& c, uint32_t seen) {
  uint32_t free = 0;
  if (c.spinning_worker.compare_exchange_strong(free, 1, std::memory_order_seq_cst)) {
    const bool arrived = spin_for(kSpinningWorkerNanoseconds,
                                  [&] { return c.dispatched.load(std::memory_order_seq_cst) != seen; });
    if (!arrived) {
      // Counted as a sleeper before the flag is cleared: a coding thread
      // that finds the flag clear finds the sleeper.
      c.sleeping_workers.fetch_add(1, std::memory_order_seq_cst);
      c.spinning_worker.store(0, std::memory_order_seq_cst);
      while (c.dispatched.load(std::memory_order_seq_cst) == seen)
        c.dispatched.wait(seen, std::memory_order_acquire);
      // A coding thread that still saw the flag woke nobody.
      if (c.sleeping_workers.fetch_sub(1, std::memory_order_seq_cst) > 1) c.dispatched.notify_all();
      return;
    }
    c.spinning_worker.store(0, std::memory_order_seq_cst);
    if (c.sleeping_workers.load(std::memory_order_seq_cst)) c.dispatched.notify_all();
    return;
  }
  for (int turn = 0; turn < kWorkerSpinTurns; ++turn) {
    if (c.dispatched.load(std::memory_order_acquire) != seen) return;
    pause_hint();
  }
  sleep_for_batch(c, seen);
}

// Enters positions indexed .. coded - 1; the decoder first appends their
// symbols to the store. Runs only while no string is being computed.
void enter_coded(ContextWorkerSet& set) {
  for (uint32_t i = set.indexed; i < set.coded; ++i) {
    SymbolSlot& slot = set.slots[i % kSlotRing];
    if (set.appender) slot.bit_offset = append_symbol(*set.appender, slot.symbol);
    occ_enter(*set.index, i, slot.symbol, slot.bit_offset);
  }
  if (set.appender && set.indexed != set.coded) appender_publish(*set.appender);
  set.indexed = set.coded;
}

}  // namespace

void ContextThread::run() {
  BatchCursor& c = set->cursor;
  for (;;) {
    uint32_t seen = c.dispatched.load(std::memory_order_acquire);
    if (c.stop.load(std::memory_order_relaxed)) return;
    uint32_t p;
    while (take(c, set->n, p)) compute_taken(*set, p, hints);
    wait_for_batch(c, seen);
  }
}

void compute_context(const OccurrenceIndex& index, uint32_t causal, uint32_t i, SymbolSlot& slot,
                     SelectHint* hints) {
  const RowTable& rows = index.rows;
  uint8_t* a = slot.context;
  a[0] = row_symbol(rows, i);
  uint32_t row = i;
  uint32_t len = 1;
  while (len < kContextLimit) {
    uint8_t c = a[len - 1];
    uint32_t next = occ_select_hinted(index, c, row - index.symbol_start[c], causal, hints[len - 1]);
    if (next == kRowUnknown) break;
    row = next;
    a[len++] = row_symbol(rows, row);
  }
  slot.length = len;
}

void appender_start(StoreAppender& ap, BwtStore& store, OccurrenceIndex& index) {
  ap.store = &store;
  ap.index = &index;
  ap.next_row = 0;
  if (store.compact) bit_writer_init(ap.writer, store.data, store.end);
}

namespace {

// Moves the compact store to a larger block; no worker runs.
void grow_store(StoreAppender& ap) {
  BwtStore& store = *ap.store;
  BitWriter& w = ap.writer;
  uint64_t used = uint64_t(w.cur - w.begin);
  uint64_t old_size = uint64_t(store.end - store.data);
  // Every code has at most 31 bits: no store needs more than this.
  uint64_t bound = 31 * uint64_t(ap.index->row_count) / 8 + 64;
  uint64_t size = std::max(old_size + old_size / 4, used + 4096);
  size = std::min(size, std::max(bound, used + 64));
  void* block;
  try {
    block = allocate(size + 16);
  } catch (const RunStop&) {
    ap.out_of_memory = true;  // the loop stops before the next position
    return;
  }
  uint8_t* data = align_up<uint8_t>(block, 16);
  std::memcpy(data, w.begin, std::min(used + 4, old_size));  // with the word at the cursor
  const RankCode* code = store.code;
  store_release(store);
  store.code = code;
  store.block = block;
  store.data = data;
  store.end = data + size;
  store.compact = true;
  w.begin = data;
  w.cur = data + used;
  w.end = store.end;
  occ_set_store(*ap.index, store.data, store.end);
}

}  // namespace

uint64_t append_symbol(StoreAppender& ap, uint8_t symbol) {
  uint32_t row = ap.next_row++;
  if (!ap.store->compact) {
    ap.store->data[row] = symbol;
    return 0;
  }
  BitWriter& w = ap.writer;
  if (w.end - w.cur < 8) {
    grow_store(ap);  // 8 bytes hold any code and a later flush
    if (ap.out_of_memory) return 0;
  }
  const RankCode& code = *ap.store->code;
  if (row % 128 == 0) rank_reset(ap.rank, code);
  uint8_t rank = rank_of(ap.rank, symbol);
  uint64_t offset = bit_position(w);
  uint32_t length = code.table.length[rank];
  // A damaged file may decode a symbol whose rank has no code: nothing is
  // stored for it rather than an invalid write.
  if (length) put_bits(w, code.table.code[rank], length);
  return offset;
}

void appender_publish(StoreAppender& ap) {
  if (!ap.store->compact) return;
  BitWriter copy = ap.writer;
  flush_bits(copy);
  occ_set_store(*ap.index, ap.store->data, copy.cur);
}

void appender_finish(StoreAppender& ap) {
  if (!ap.store->compact) return;
  flush_bits(ap.writer);
  occ_set_store(*ap.index, ap.store->data, ap.store->end);
}

void start(ContextWorkerSet& set, OccurrenceIndex& index, StoreAppender* appender, uint32_t n,
           uint32_t workers, uint32_t processors) {
  set.worker_count = std::min(workers, kMaxContextWorkers);
  set.thread_count = std::min(set.worker_count, std::max(processors, 2u) - 1);
  set.indexed = set.coded = 0;
  set.refill_countdown = 0;
  set.n = n;
  set.batch = 0;
  set.index = &index;
  set.appender = appender;
  for (SelectHint& h : set.coder_hints) h = SelectHint{};
  BatchCursor& c = set.cursor;
  c.dispatched.store(0, std::memory_order_relaxed);
  c.stop.store(0, std::memory_order_relaxed);
  c.sleeping_workers.store(0, std::memory_order_relaxed);
  c.completed.store(0, std::memory_order_relaxed);
  c.coder_sleeping.store(0, std::memory_order_relaxed);
  dispatch(set);  // batch 0: positions 0..14 from no rows
  for (uint32_t t = 0; t < set.thread_count; ++t) {
    ContextThread& worker = set.threads[t];
    worker.set = &set;
    for (SelectHint& h : worker.hints) h = SelectHint{};
    ThreadAttr attr;
    thread_attr_init(attr);
    thread_attr_set_stack_size(attr, 1024);
    if (thread_create(worker.thread, &attr, &worker) != 0) fatal(FATAL_THREAD_START);
    thread_attr_destroy(attr);
  }
}

bool help_walks(ContextWorkerSet& set, SelectHint* hints) {
  uint32_t p;
  bool helped = false;
  while (take(set.cursor, set.n, p)) {
    compute_taken(set, p, hints);
    helped = true;
  }
  return helped;
}

void refill(ContextWorkerSet& set) {
  complete_batch(set);
  enter_coded(set);
  ++set.batch;
  dispatch(set);
}

void finish(ContextWorkerSet& set) {
  complete_batch(set);
  if (set.thread_count) {
    BatchCursor& c = set.cursor;
    c.stop.store(1, std::memory_order_relaxed);
    c.dispatched.fetch_add(1, std::memory_order_seq_cst);
    c.dispatched.notify_all();
    for (uint32_t t = 0; t < set.thread_count; ++t) thread_join(set.threads[t].thread);
  }
  enter_coded(set);
}

}  // namespace scrimp
