#include "model/context_workers.h"

#include <algorithm>
#include <cstring>

#include "coding/memory.h"

namespace scrimp {

namespace {

inline void pause_hint() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();  // every x86-64 processor has it (SSE2)
#endif
}

// Turns of the pause hint before a waiting side goes to sleep. A batch of 15
// positions takes tens of microseconds to code, so a short spin catches the
// common case (the other side is nearly done) without taking the processor
// away from the coder when there are more threads than cores.
constexpr int kSpinTurns = 200;

// Waits until job.busy differs from `value`. `sleeping` is the waiting side's
// own flag: it is set before sleeping and busy is checked again after it
// (both sequentially consistent), so a change made by the other side is
// either seen here or followed by a wake-up there.
void wait_while(ContextJob& job, uint32_t value, std::atomic<uint32_t>& sleeping) {
  for (int turn = 0; turn < kSpinTurns; ++turn) {
    if (job.busy.load(std::memory_order_acquire) != value) return;
    pause_hint();
  }
  for (;;) {
    sleeping.store(1, std::memory_order_seq_cst);
    if (job.busy.load(std::memory_order_seq_cst) != value) break;
    job.busy.wait(value, std::memory_order_acquire);
  }
  sleeping.store(0, std::memory_order_relaxed);
}

// Stores busy (release order; sequentially consistent for the handshake with
// a sleeping waiter) and wakes the other side if it sleeps.
void set_busy(ContextJob& job, uint32_t value, std::atomic<uint32_t>& other_sleeping) {
  job.busy.store(value, std::memory_order_seq_cst);
  if (other_sleeping.load(std::memory_order_seq_cst)) job.busy.notify_all();
}

// Loop steps 3 and 4 while the job is busy: computes its positions below limit.
void run_batch(ContextJob& job) {
  for (;;) {
    if (job.next < job.n) {
      compute_context(*job.index, job.causal, job.next, job.set->slots[job.next % kSlotRing]);
      job.next += job.step;
    }
    if (job.next >= job.limit) return;
  }
}

void wait_idle(ContextWorkerSet& set) {
  if (set.worker_count == 0) {
    ContextJob& job = set.jobs[0];
    if (job.busy.load(std::memory_order_relaxed)) {
      run_batch(job);
      job.busy.store(0, std::memory_order_relaxed);
    }
    return;
  }
  for (uint32_t k = 0; k < set.worker_count; ++k)
    wait_while(set.jobs[k], 1, set.jobs[k].coder_sleeping);
}

// Enters positions indexed .. coded - 1; the decoder first appends their
// symbols to the store. Runs only while every job is idle.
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
  for (uint32_t k = first;;) {
    ContextJob& job = set->jobs[k];
    wait_while(job, 0, job.worker_sleeping);
    if (job.stop) return;
    run_batch(job);
    set_busy(job, 0, job.coder_sleeping);
    k += stride;
    if (k >= set->worker_count) k = first;
  }
}

void compute_context(const OccurrenceIndex& index, uint32_t causal, uint32_t i, SymbolSlot& slot) {
  const RowTable& rows = index.rows;
  uint8_t* a = slot.context;
  a[0] = row_symbol(rows, i);
  uint32_t row = i;
  uint32_t len = 1;
  while (len < kContextLimit) {
    uint8_t c = a[len - 1];
    uint32_t next = occ_select(index, c, row - index.symbol_start[c], causal);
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
  void* block = allocate(size + 16);
  uint8_t* data = align_up<uint8_t>(block, 16);
  std::memcpy(data, w.begin, std::min(used + 4, old_size));  // with the word at the cursor
  store_release(store);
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
  if (w.end - w.cur < 8) grow_store(ap);  // 8 bytes hold any code and a later flush
  if (row % 128 == 0) rank_reset(ap.rank);
  uint8_t rank = rank_of(ap.rank, symbol);
  uint64_t offset = bit_position(w);
  uint32_t length = rank_code_table.length[rank];
  // A damaged file may decode a symbol whose rank has no code: nothing is
  // stored for it rather than an invalid write.
  if (length) put_bits(w, rank_code_table.code[rank], length);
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
  set.index = &index;
  set.appender = appender;
  uint32_t jobs = set.worker_count ? set.worker_count : 1;
  for (uint32_t k = 0; k < jobs; ++k) {
    ContextJob& job = set.jobs[k];
    job.next = k;
    job.step = jobs;
    job.limit = std::min(n, kRefillInterval);
    job.causal = 0;
    job.stop = 0;
    job.set = &set;
    job.index = &index;
    job.n = n;
    job.worker_sleeping.store(0, std::memory_order_relaxed);
    job.coder_sleeping.store(0, std::memory_order_relaxed);
    job.busy.store(1, std::memory_order_release);
  }
  for (uint32_t t = 0; t < set.thread_count; ++t) {
    ContextThread& worker = set.threads[t];
    worker.set = &set;
    worker.first = t;
    worker.stride = set.thread_count;
    ThreadAttr attr;
    thread_attr_init(attr);
    thread_attr_set_stack_size(attr, 1024);
    if (thread_create(worker.thread, &attr, &worker) != 0) fatal(FATAL_THREAD_START);
    thread_attr_destroy(attr);
  }
}

void refill(ContextWorkerSet& set) {
  wait_idle(set);
  enter_coded(set);
  uint32_t jobs = set.worker_count ? set.worker_count : 1;
  for (uint32_t k = 0; k < jobs; ++k) {
    ContextJob& job = set.jobs[k];
    job.causal = set.indexed;
    job.limit = std::min(set.n, job.limit + kRefillInterval);
    if (set.worker_count)
      set_busy(job, 1, job.worker_sleeping);
    else
      job.busy.store(1, std::memory_order_relaxed);
  }
}

void finish(ContextWorkerSet& set) {
  wait_idle(set);
  // Every thread now waits on its first job: stop them all.
  for (uint32_t k = 0; k < set.worker_count; ++k) {
    ContextJob& job = set.jobs[k];
    job.stop = 1;
    set_busy(job, 1, job.worker_sleeping);
  }
  for (uint32_t t = 0; t < set.thread_count; ++t) thread_join(set.threads[t].thread);
  for (uint32_t k = 0; k < std::max(set.worker_count, 1u); ++k)
    set.jobs[k].busy.store(0, std::memory_order_relaxed);
  enter_coded(set);
}

}  // namespace scrimp
