#include "model/coding_loop.h"

#include <cstring>
#include <new>

#include "base/memory.h"
#include "base/progress.h"
#include "base/run_state.h"
#include "entropy/bit_io.h"
#include "entropy/huffman.h"
#include "model/split_model.h"
#include "model/symbol_model.h"
#include "store/rank_code.h"

namespace scrimp {

void build_remaining_tree(RemainingTree& tree, const uint32_t* remaining) {
  uint8_t left[256];
  uint32_t k = 0;
  for (uint32_t v = 0; v < 256; ++v)
    if (remaining[v]) left[k++] = uint8_t(v);
  if (k <= kFewValues) {
    // A few values: each adds its count along its own path.
    std::memset(tree.count0, 0, sizeof tree.count0);
    std::memset(tree.count1, 0, sizeof tree.count1);
    for (uint32_t i = 0; i < k; ++i) {
      const uint32_t r = remaining[left[i]];
      for (uint32_t node = 256 + left[i]; node > 1; node >>= 1) {
        if (node & 1)
          tree.count1[node >> 1] += r;
        else
          tree.count0[node >> 1] += r;
      }
    }
    return;
  }
  uint32_t total[512];
  for (uint32_t v = 0; v < 256; ++v) total[256 + v] = remaining[v];
  for (uint32_t node = 255; node >= 1; --node) {
    tree.count0[node] = total[2 * node];
    tree.count1[node] = total[2 * node + 1];
    total[node] = total[2 * node] + total[2 * node + 1];
  }
  tree.count0[0] = tree.count1[0] = 0;
}

namespace {

// State shared by both directions.
struct LoopState {
  SymbolModel* model;
  uint32_t remaining[256];
  RemainingTree tree;
  int32_t reseed_countdown = 0;
  uint32_t left;                // positions not yet coded
  SplitModel* split = nullptr;  // compression's second thread, if it runs
};

// Re-seeds the model from the remaining counts; false when a single value
// remains, which ends the coding.
bool reseed(LoopState& s) {
  uint32_t h = s.left < 16384 ? s.left >> 2 : 4096;
  build_remaining_tree(s.tree, s.remaining);
  if (reseed_split_model(*s.model, s.split, s.remaining, s.tree.count0, s.tree.count1) == 1) return false;
  s.reseed_countdown = int32_t(h + 1);
  return true;
}

// The model of one coding run: the caller's, made ready for the next run
// at the end, or one of the run's own.
class RunModel {
 public:
  explicit RunModel(SymbolModel* kept) : kept_(kept), model_(kept ? kept : create_model()) {}
  ~RunModel() {
    if (kept_)
      retire_model_memory(*kept_);
    else
      destroy_model(model_);
  }
  RunModel(const RunModel&) = delete;
  RunModel& operator=(const RunModel&) = delete;
  SymbolModel& get() { return *model_; }

 private:
  SymbolModel* kept_;
  SymbolModel* model_;
};

// The split's second thread as a block of the run's allocator.
class RunSplit {
 public:
  explicit RunSplit(bool used) : split_(used ? new (allocate(sizeof(SplitModel))) SplitModel : nullptr) {}
  ~RunSplit() {
    if (!split_) return;
    split_->~SplitModel();
    release(split_);
  }
  RunSplit(const RunSplit&) = delete;
  RunSplit& operator=(const RunSplit&) = delete;
  SplitModel* get() { return split_; }

 private:
  SplitModel* split_;
};

void setup(LoopState& s, SymbolModel& model, const uint32_t* counts, uint32_t n) {
  s.model = &model;
  prepare_model(model);
  init_symbol_model(*s.model, counts);
  std::memcpy(s.remaining, counts, sizeof s.remaining);
  s.left = n;
  s.reseed_countdown = 0;
}

// Steps 1 and 2 of a position: the re-seed and the refill countdowns. False
// when coding stops here.
inline bool position_start(LoopState& s, ContextWorkerSet& set) {
  if (--s.reseed_countdown <= 0 && !reseed(s)) return false;
  if (--set.refill_countdown <= 0) {
    set.refill_countdown = int32_t(kRefillInterval);
    refill(set);
  }
  return true;
}

// Step 7: the symbol is known.
inline void position_end(LoopState& s, ContextWorkerSet& set, SymbolSlot& slot, uint8_t symbol) {
  slot.symbol = symbol;
  ++set.coded;
  if (--s.remaining[symbol] == 0) s.reseed_countdown = 0;
  --s.left;
}

}  // namespace

uint32_t model_stages(uint32_t threads, uint32_t processors) {
  const uint32_t usable = threads < processors ? threads : processors;
  // Three stages leave the input side its block inputs, which bound it,
  // and take the thread that would walk the contexts: two stages beside a
  // walker code faster.
  return usable >= kMaxModelStages ? kMaxModelStages : (usable >= 2 ? 2 : 1);
}

void encode_bwt_body(RangeCoder& coder, const BwtStore& bwt, OccurrenceIndex& index, const uint32_t* counts,
                     uint32_t n, uint32_t threads, WaitCounts* waits, SymbolModel* kept_model) {
  if (waits)
    for (uint32_t i = 0; i < kMaxModelStages; ++i) waits[i] = WaitCounts{};
  if (n == 0) return;
  RunModel run_model(kept_model);
  LoopState s;
  setup(s, run_model.get(), counts, n);
  occ_reset(index, counts);

  BitReader reader{};
  RankState rank{};
  if (bwt.compact) bit_reader_seek(reader, bwt.data, bwt.end, 0);

  // With more than one thread on more than one processor, the stages of
  // the model after the input side run on threads of their own
  // (split_model.h), and the context workers take the threads beyond the
  // stages; with none, the coding thread walks the contexts at each refill.
  // Everything the loop allocates is allocated before any thread starts, so
  // that running out of memory stops the run with no thread to stop.
  const uint32_t processors = run_processors();
  const uint32_t stages = model_stages(threads, processors);
  const bool split = stages > 1;
  const uint32_t workers = split ? threads - stages : (threads ? threads - 1 : 0);
  RunSplit run_split(split);
  SymbolModel& model = *s.model;
  SplitModel* mixing = run_split.get();
  ContextWorkerSet set;
  start(set, index, nullptr, n, workers, split ? processors - (stages - 1) : processors);
  if (mixing) {
    mixing->walks = &set;
    split_start(*mixing, model, &coder, nullptr, true, stages);
    s.split = mixing;
  }
  bool cancelled = false;
  for (uint32_t p = 0; p < n; ++p) {
    if ((p & 4095) == 0) {
      progress_note(p);
      if (cancel_requested()) {
        cancelled = true;
        break;
      }
    }
    if (!position_start(s, set)) break;
    SymbolSlot& slot = set.slots[p % kSlotRing];
    uint8_t symbol;
    if (bwt.compact) {
      slot.bit_offset = bit_position(reader);
      if (p % 128 == 0) rank_reset(rank, *bwt.code);
      symbol = symbol_of(rank, decode_symbol(reader, bwt.code->decode));
    } else {
      symbol = bwt.data[p];
    }
    uint32_t c0 = 1;
    if (mixing) {
      split_begin_symbol(*mixing, model, slot.context, slot.length);
      for (int k = 7; k >= 0; --k) {
        int bit = (symbol >> k) & 1;
        split_bit(*mixing, model, bit, s.tree.count0[c0] && s.tree.count1[c0]);
        c0 = 2 * c0 + bit;
      }
    } else {
      begin_symbol(model, slot.context, slot.length);
      for (int k = 7; k >= 0; --k) {
        int bit = (symbol >> k) & 1;
        uint32_t p12 = predict(model);
        if (s.tree.count0[c0] && s.tree.count1[c0]) encode_bit(coder, bit, p12);
        update(model, bit);
        c0 = 2 * c0 + bit;
      }
    }
    position_end(s, set, slot, symbol);
  }
  if (mixing) {
    split_finish(*mixing);
    if (waits) {
      waits[0] = mixing->writer_waits;
      for (uint32_t i = 1; i < mixing->stages; ++i) waits[i] = mixing->progress[i - 1].waits;
    }
    s.split = nullptr;
  }
  finish(set);
  if (cancelled) throw RunStop{StopReason::cancelled};
}

namespace {

// Follows the rank transform of the decoded symbols, to tell a rank that
// has no code, and counts the ranks. The same transform as the compact
// store's writer, run in both storage modes.
struct RankCheck {
  const RankCode* code;
  RankState state{};
  uint32_t row = 0;
  uint32_t* counts;  // [256], zeroed by the caller
};

// False when the symbol of the next row has a rank without a code.
inline bool rank_has_code(RankCheck& check, uint8_t symbol) {
  if (check.row++ % kRankGroup == 0) rank_reset(check.state, *check.code);
  uint8_t rank = rank_of(check.state, symbol);
  ++check.counts[rank];
  return check.code->table.length[rank] != 0;
}

}  // namespace

BodyStatus decode_bwt_body(RangeCoder& coder, BwtStore& store, OccurrenceIndex& index, const uint32_t* counts,
                           uint32_t n, uint32_t threads, uint32_t* rank_counts, SymbolModel* kept_model) {
  uint32_t unused[256];
  if (!rank_counts) rank_counts = unused;
  std::memset(rank_counts, 0, sizeof unused);
  if (n == 0) return BODY_OK;
  RunModel run_model(kept_model);
  LoopState s;
  setup(s, run_model.get(), counts, n);
  occ_reset(index, counts);
  StoreAppender appender;
  appender_start(appender, store, index);
  RankCheck ranks{};
  ranks.code = store.code;
  ranks.counts = rank_counts;
  const ByteStream& input = *coder.stream;
  BodyStatus status = BODY_OK;

  ContextWorkerSet set;
  start(set, index, &appender, n, threads ? threads - 1 : 0, run_processors());
  SymbolModel& model = *s.model;
  uint32_t p = 0;
  StopReason stop = StopReason::none;
  for (; p < n; ++p) {
    // One comparison per position: a stream that has run out stops decoding
    // within a position of the first byte too many; a store that could not
    // grow, at once.
    if (input.past_end > kDecoderReadAhead || appender.out_of_memory) {
      if (appender.out_of_memory) stop = StopReason::out_of_memory;
      status = BODY_STREAM_ENDED;
      break;
    }
    if ((p & 4095) == 0) {
      progress_note(p);
      if (cancel_requested()) {
        stop = StopReason::cancelled;
        break;
      }
    }
    if (!position_start(s, set)) break;
    SymbolSlot& slot = set.slots[p % kSlotRing];
    begin_symbol(model, slot.context, slot.length);
    uint32_t c0 = 1;
    for (int k = 0; k < 8; ++k) {
      uint32_t p12 = predict(model);
      int bit;
      if (s.tree.count0[c0] && s.tree.count1[c0])
        bit = decode_bit(coder, p12);
      else
        bit = s.tree.count0[c0] == 0;
      update(model, bit);
      c0 = 2 * c0 + bit;
    }
    uint8_t symbol = static_cast<uint8_t>(c0 - 256);
    position_end(s, set, slot, symbol);
    if (!rank_has_code(ranks, symbol)) {
      status = BODY_RANK_WITHOUT_CODE;
      break;
    }
  }
  finish(set);
  if (appender.out_of_memory) stop = StopReason::out_of_memory;
  if (stop != StopReason::none) throw RunStop{stop};
  if (status != BODY_OK) return status;

  // Early stop: every remaining row holds the one value left.
  if (p < n) {
    uint8_t value = 0;
    for (uint32_t v = 0; v < 256; ++v)
      if (s.remaining[v]) value = static_cast<uint8_t>(v);
    for (; p < n; ++p) {
      if (!rank_has_code(ranks, value)) return BODY_RANK_WITHOUT_CODE;
      occ_enter(index, p, value, append_symbol(appender, value));
    }
  }
  appender_finish(appender);
  return input.past_end > kDecoderReadAhead ? BODY_STREAM_ENDED : BODY_OK;
}

}  // namespace scrimp
