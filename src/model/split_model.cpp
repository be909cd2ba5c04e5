#include "model/split_model.h"

#include <chrono>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/memory.h"

namespace scrimp {

namespace {

inline void pause_hint() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// How long a side that finds nothing to do spins before it sleeps. A
// hand-over block is some 10-20 microseconds of the other side's work; a
// sleeper's wake-up costs the waker a system call, and the woken thread is
// often placed on the waker's processor for a while, where the two then
// share it: both sides spin well beyond a block before they sleep.
constexpr uint64_t kSpinNanoseconds = 500000;

inline uint64_t now_ns() {
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

// Waits until `value` is no longer `seen` and returns it. The sleeping flag
// and the value are sequentially consistent with the other side's store and
// check (publish), so a change is either seen here or followed by a wake-up.
// While it spins, `idle()` may do other work (true when it did some: the
// spin then starts over).
template <class Idle>
uint64_t wait_change(std::atomic<uint64_t>& value, uint64_t seen, std::atomic<uint32_t>& sleeping,
                     WaitCounts& counts, Idle&& idle) {
  uint64_t v = value.load(std::memory_order_acquire);
  if (v != seen) return v;
  const uint64_t t0 = now_ns();
  ++counts.waits;
  for (uint64_t start = t0, t = t0; t - start < kSpinNanoseconds; t = now_ns()) {
    for (int turn = 0; turn < 64; ++turn) {
      if (idle()) {
        ++counts.helped;
        start = now_ns();
      } else {
        pause_hint();
      }
      v = value.load(std::memory_order_acquire);
      if (v != seen) {
        counts.nanoseconds += now_ns() - t0;
        return v;
      }
    }
  }
  ++counts.sleeps;
  sleeping.store(1, std::memory_order_seq_cst);
  while ((v = value.load(std::memory_order_seq_cst)) == seen) value.wait(seen, std::memory_order_acquire);
  sleeping.store(0, std::memory_order_relaxed);
  counts.nanoseconds += now_ns() - t0;
  return v;
}

uint64_t wait_change(std::atomic<uint64_t>& value, uint64_t seen, std::atomic<uint32_t>& sleeping,
                     WaitCounts& counts) {
  return wait_change(value, seen, sleeping, counts, [] { return false; });
}

inline void publish(std::atomic<uint64_t>& value, uint64_t v, std::atomic<uint32_t>& sleeping) {
  value.store(v, std::memory_order_seq_cst);
  if (sleeping.load(std::memory_order_seq_cst)) value.notify_one();
}

}  // namespace

void narrow_inputs(int16_t* to, const int32_t* from, uint32_t width) {
#if defined(__SSE2__)
  for (uint32_t i = 0; i < width; i += 8) {
    __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_packs_epi32(lo, hi));
  }
#else
  for (uint32_t i = 0; i < width; ++i) to[i] = int16_t(from[i]);
#endif
}

void widen_inputs(int32_t* to, const int16_t* from, uint32_t width) {
#if defined(__SSE2__)
  for (uint32_t i = 0; i < width; i += 8) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i + 4), _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16));
  }
#else
  for (uint32_t i = 0; i < width; ++i) to[i] = from[i];
#endif
}

namespace {

// How many symbols ahead of the one it works on the stage that runs the
// hashed contexts fetches the lines of their first buckets, when the input
// side is that far ahead (else as far as it is). Fetched by the input side,
// the lines would sit in that processor's cache, and each selection would
// wait for them to come over one after another.
constexpr uint64_t kHashedAheadSymbols = 8;

// The per-symbol work of the stage that runs the hashed contexts (and the
// lists, if they are away), at the symbol's first bit: record `done` of the
// `end` handed over. `fetched`: the first bit records whose buckets are
// fetched are those before it.
inline void contexts_begin(SplitModel& s, SymbolModel& m, uint64_t done, uint64_t end, uint64_t& fetched) {
  const SymbolRecord* symbols = s.symbols;
  const SymbolRecord& symbol = symbols[done / 8 % kRingSymbols];
  const BitRecord& r = s.records[done % kRingBits];
  // Every position has eight records, so a symbol's first bit is every eighth.
  uint64_t ahead = done + 8 * kHashedAheadSymbols;
  if (ahead >= end) ahead = (end - 1) & ~uint64_t(7);
  for (fetched = fetched > done ? fetched : done; fetched <= ahead; fetched += 8)
    hashed_prefetch(m, symbols[fetched / 8 % kRingSymbols].keys);
  if (s.lists_away) {
    if (symbol.reseeded) lists_reseed(m, symbol.remaining);
    lists_begin(m, r.context.last, r.context.run_count);
  }
  hashed_begin(m, symbol.keys);
}

// The end of the hand-over block that record `done` is in, within `end`.
inline uint64_t block_end_of(uint64_t done, uint64_t end) {
  uint64_t block_end = (done / kHandOverBits + 1) * kHandOverBits;
  return block_end < end ? block_end : end;
}

// The coder's state is kept by the last stage while it runs, and given back
// at the end: the caller's object may share a cache line with what the
// input side reads at every position.
struct LastStageCoder {
  RangeCoder local{};
  RangeCoder* coder = nullptr;
  explicit LastStageCoder(const SplitModel& s) {
    if (s.coder) {
      local = *s.coder;
      coder = &local;
    }
  }
  void give_back(SplitModel& s) {
    if (s.coder) *s.coder = local;
  }
};

// The mixers, the refinement chain and the coder on a bit whose inputs are
// complete.
inline void mix_and_code(SymbolModel& m, const int32_t* inputs, const BitRecord& r, RangeCoder* coder,
                         uint32_t* probabilities, uint64_t done) {
  const MixContext context = r.context;
  const int bit = r.bit;
  uint32_t p = mix_predict(m, inputs, context);
  if (coder && r.coded) encode_bit(*coder, bit, p);
  if (probabilities) probabilities[done] = p;
  mix_update(m, inputs, context, bit);
}

// Runs stage `index`: `work(done, end)` on every record the stage before it
// hands over, one hand-over block at a time (the last may be shorter), each
// block published when done; the last stage's give the records back to the
// input side. Returns once the stage before has closed and every record is
// done.
template <class Work>
void run_stage(SplitModel& s, uint32_t index, Work&& work) {
  StageProgress& from = s.progress[index - 1];
  StageProgress& to = s.progress[index];
  const bool last = index + 1 == s.stages;
  // While it waits, a stage walks contexts for the coding loop, if it has any.
  SelectHint hints[kContextLimit] = {};
  auto walk = [&] { return s.walks && help_walks(*s.walks, hints); };
  uint64_t done = 0, seen = 0;
  for (;;) {
    uint64_t w = wait_change(from.done, seen, from.sleeping, from.waits, walk);
    seen = w;
    const uint64_t end = w & ~kRingClosed;
    while (done < end) {
      for (const uint64_t block_end = block_end_of(done, end); done < block_end; ++done) work(done, end);
      publish(to.done, done, to.sleeping);
    }
    if (w & kRingClosed) {
      if (!last) publish(to.done, done | kRingClosed, to.sleeping);
      return;
    }
  }
}

// Two stages: everything after the input side on one thread.
void second_side(SplitModel& s, uint32_t index) {
  SymbolModel& m = *s.model;
  LastStageCoder coder(s);
  uint32_t* probabilities = s.probabilities;
  const BitRecord* records = s.records;
  const bool lists = s.lists_away;
  alignas(64) int32_t inputs[kMixerSlots];  // the current bit's, hashed contexts' included
  uint64_t fetched = 0;
  run_stage(s, index, [&](uint64_t done, uint64_t end) {
    prefetch_lines<false>(&records[(done + kPrefetchBits) % kRingBits], sizeof(BitRecord));
    const BitRecord& r = records[done % kRingBits];
    if (r.context.bit == 0) contexts_begin(s, m, done, end, fetched);
    widen_record(inputs, r);
    hashed_predict(m, inputs);
    if (lists) lists_predict(m, inputs, r.context.c0);
    mix_and_code(m, inputs, r, coder.coder, probabilities, done);
    hashed_update(m, r.bit);
    if (lists) lists_update_bit(m, r.bit);
  });
  coder.give_back(s);
}

// Four stages, the second: the context-character and history tables'
// inputs, to the block records.
void blocks_stage(SplitModel& s, uint32_t index) {
  SymbolModel& m = *s.model;
  const BitRecord* records = s.records;
  BlockRecord* out = s.block_records;
  const SymbolRecord* symbols = s.symbols;
  alignas(64) int32_t inputs[kMixerSlots] = {};  // only these tables' slots are used
  run_stage(s, index, [&](uint64_t done, uint64_t) {
    // Every stage takes its lines of a record from the cache of the stage
    // that wrote it (and a writer from the readers after it): asked for a
    // few bits ahead, they come over while the bits before are worked on.
    const uint64_t ahead = (done + kPrefetchBits) % kRingBits;
    prefetch_lines<false>(&records[ahead], 64);
    prefetch_lines<true>(&out[ahead], sizeof(BlockRecord));
    const BitRecord& r = records[done % kRingBits];
    const MixContext context = r.context;
    if (context.bit == 0) begin_block_symbol(m, symbols[done / 8 % kRingSymbols].blocks, inputs);
    block_predict(m, inputs, context);
    gather_runs(out[done % kRingBits].values, inputs, kBlockRuns);
    block_update(m, context, r.bit);
  });
}

// Three stages or more, the one before the last: the hashed contexts and
// the ranked lists, their inputs of each bit to the context records.
void contexts_stage(SplitModel& s, uint32_t index) {
  SymbolModel& m = *s.model;
  const BitRecord* records = s.records;
  ContextRecord* out = s.context_records;
  alignas(64) int32_t inputs[kMixerSlots];  // only the hashed contexts' and lists' slots are used
  uint64_t fetched = 0;
  run_stage(s, index, [&](uint64_t done, uint64_t end) {
    const uint64_t ahead = (done + kPrefetchBits) % kRingBits;
    prefetch_lines<false>(&records[ahead], 64);
    prefetch_lines<true>(&out[ahead], sizeof(ContextRecord));
    const BitRecord& r = records[done % kRingBits];
    if (r.context.bit == 0) contexts_begin(s, m, done, end, fetched);
    hashed_predict(m, inputs);
    lists_predict(m, inputs, r.context.c0);
    gather_runs(out[done % kRingBits].values, inputs, kContextRuns);
    hashed_update(m, r.bit);
    lists_update_bit(m, r.bit);
  });
}

// Three stages or more, the last: the mixers, the refinement chain and the
// coder, each bit's inputs from its records. A bit's inputs are put
// together one bit ahead, in the other of two buffers: the mixers read
// them in vectors, which a load cannot take from the many narrow stores
// still on their way to the cache, but must wait for; a bit later those
// stores are done.
void mixing_stage(SplitModel& s, uint32_t index) {
  SymbolModel& m = *s.model;
  LastStageCoder coder(s);
  uint32_t* probabilities = s.probabilities;
  const BitRecord* records = s.records;
  const ContextRecord* contexts = s.context_records;
  const BlockRecord* blocks = s.block_records;
  alignas(64) int32_t inputs[2][kMixerSlots];
  auto put_together = [&](uint64_t d) {
    const uint64_t ahead = (d + kPrefetchBits) % kRingBits;
    prefetch_lines<false>(&records[ahead], sizeof(BitRecord));
    prefetch_lines<false>(&contexts[ahead], sizeof(ContextRecord));
    if (blocks) prefetch_lines<false>(&blocks[ahead], sizeof(BlockRecord));
    put_inputs_together(inputs[d & 1], s, d);
  };
  uint64_t ready = 0;  // bits whose inputs are put together
  run_stage(s, index, [&](uint64_t done, uint64_t end) {
    if (ready == done) put_together(ready++);
    if (ready < end) put_together(ready++);
    mix_and_code(m, inputs[done & 1], records[done % kRingBits], coder.coder, probabilities, done);
  });
  coder.give_back(s);
}

void start_stage(SplitModel& s, uint32_t index, void (*body)(SplitModel&, uint32_t)) {
  StageThread& t = s.threads[index];
  t.split = &s;
  t.index = index;
  t.body = body;
  ThreadAttr attr;
  thread_attr_init(attr);
  thread_attr_set_stack_size(attr, 64 * 1024);
  if (thread_create(t.thread, &attr, &t) != 0) fatal(FATAL_THREAD_START);
  thread_attr_destroy(attr);
}

}  // namespace

uint32_t reseed_split_model(SymbolModel& m, SplitModel* s, const uint32_t* remaining, const uint32_t* count0,
                            const uint32_t* count1) {
  if (!s || !s->lists_away) return reseed_model(m, remaining, count0, count1);
  for (uint32_t i = 0; i < 4; ++i) s->remaining[i] = 0;
  for (uint32_t v = 0; v < 256; ++v)
    if (remaining[v]) s->remaining[v / 64] |= uint64_t(1) << (v % 64);
  s->reseeded = true;
  return reseed_model(m, remaining, count0, count1, false);
}

void split_rings(SplitModel& s, SymbolModel& m, bool lists_away, uint32_t stages) {
  s.model = &m;
  s.stages = stages < 2 ? 2 : (stages > kMaxModelStages ? kMaxModelStages : stages);
  s.lists_away = lists_away || s.stages >= 3;
  s.blocks_away = s.stages == 4;
  s.reseeded = false;
  const size_t bits = sizeof(BitRecord) * kRingBits, symbols = sizeof(SymbolRecord) * kRingSymbols,
               blocks = s.blocks_away ? sizeof(BlockRecord) * kRingBits : 0,
               contexts = s.stages >= 3 ? sizeof(ContextRecord) * kRingBits : 0;
  s.block = allocate(bits + symbols + blocks + contexts + alignof(BitRecord));
  uint8_t* at = reinterpret_cast<uint8_t*>(align_up<BitRecord>(s.block, alignof(BitRecord)));
  s.records = reinterpret_cast<BitRecord*>(at);
  s.symbols = reinterpret_cast<SymbolRecord*>(at + bits);
  s.block_records = blocks ? reinterpret_cast<BlockRecord*>(at + bits + symbols) : nullptr;
  s.context_records = contexts ? reinterpret_cast<ContextRecord*>(at + bits + symbols + blocks) : nullptr;
  s.next = 0;
  s.free_until = kRingBits;
  s.writer_waits = {};
  for (StageProgress& p : s.progress) {
    p.done.store(0, std::memory_order_relaxed);
    p.sleeping.store(0, std::memory_order_relaxed);
    p.waits = {};
  }
}

void split_release(SplitModel& s) {
  release(s.block);
  s.block = nullptr;
  s.records = nullptr;
  s.symbols = nullptr;
  s.block_records = nullptr;
  s.context_records = nullptr;
}

void split_start(SplitModel& s, SymbolModel& m, RangeCoder* coder, uint32_t* probabilities, bool lists_away,
                 uint32_t stages) {
  split_rings(s, m, lists_away, stages);
  s.coder = coder;
  s.probabilities = probabilities;
  // The stages in the chain: the last is always the mixing one.
  if (s.stages == 2) {
    start_stage(s, 1, second_side);
  } else {
    start_stage(s, s.stages - 1, mixing_stage);
    start_stage(s, s.stages - 2, contexts_stage);
    if (s.blocks_away) start_stage(s, 1, blocks_stage);
  }
}

void split_wait_for_room(SplitModel& s) {
  // The next record's slot held record next - kRingBits, which the last
  // stage gives back with its block.
  StageProgress& last = s.progress[s.stages - 1];
  uint64_t seen = last.done.load(std::memory_order_acquire);
  while (seen + kRingBits <= s.next) seen = wait_change(last.done, seen, last.sleeping, s.writer_waits);
  s.free_until = seen + kRingBits;
}

void split_publish(SplitModel& s) {
  _mm_sfence();
  publish(s.progress[0].done, s.next, s.progress[0].sleeping);
}

void split_finish(SplitModel& s) {
  _mm_sfence();
  publish(s.progress[0].done, s.next | kRingClosed, s.progress[0].sleeping);
  for (uint32_t i = 1; i < s.stages; ++i) thread_join(s.threads[i].thread);
  split_release(s);
}

}  // namespace scrimp
