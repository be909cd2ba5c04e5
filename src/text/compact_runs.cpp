#include "text/compact_runs.h"

#include "base/memory.h"
#include "text/block_states.h"
#include "text/compact_reader.h"

namespace scrimp {

namespace {

// What a block of the text holds, as far as stretches care.
struct BlockShape {
  uint32_t number = 0;
  uint32_t symbols = 0;
  uint8_t first = 0;
  bool single = true;     // every symbol equals `first`
  uint32_t leading = 0;   // symbols from the start equal to `first`
  uint32_t ends[4] = {};  // bit offsets, from the block's start, after its first four codes
  uint32_t last_end = 0;  // bit offset after its last code
  uint32_t hash = 0;      // context hash after its last code
  BlockState state{};     // its end, and its middle code boundary (kept by the first one past kMiddle)
};

// The code boundary recorded as a block's middle: the first one this many
// bits or more into the block, after three codes or more.
constexpr uint32_t kMiddle = 60;

// The stretch a block of one repeated symbol would form alone, if its codes
// have the fixed layout (false otherwise: not recorded).
bool stretch_of(const uint8_t* text, const BlockShape& b, RunStretch& s) {
  if (!b.single || b.symbols < 4 || b.symbols > 255) return false;
  const uint32_t l0 = b.ends[0], l1 = b.ends[1] - b.ends[0], lr = b.ends[3] - b.ends[2];
  if (b.ends[2] - b.ends[1] != l1) return false;
  if (b.last_end != l0 + 2 * l1 + (b.symbols - 3) * lr) return false;
  const uint32_t start = b.number * kBlockBits;
  if (compact_block_end(text, start) != start + b.last_end) return false;
  s = RunStretch{b.number, 1, b.first, uint8_t(b.symbols), uint8_t(l0), uint8_t(l1), uint8_t(lr), 0};
  return true;
}

bool same_layout(const RunStretch& x, const RunStretch& y) {
  return x.symbol == y.symbol && x.per_block == y.per_block && x.initial_bits == y.initial_bits &&
         x.order1_bits == y.order1_bits && x.run_bits == y.run_bits;
}

struct StretchList {
  RunStretch* items = nullptr;
  uint32_t count = 0;
  uint32_t capacity = 0;
  void push(const RunStretch& s) { append_grown(items, count, capacity, s); }
};

}  // namespace

void compact_runs_build(CompactText& compact, uint32_t n, uint32_t min_symbols) {
  compact_runs_release(compact);
  const uint8_t* text = compact.buffer.data;
  StretchList list;
  const uint32_t total_blocks = compact.bit_length / kBlockBits;
  RunStretch open{};
  bool is_open = false;
  BlockShape first_block;  // block 0, which follows the last block
  // Ends the open stretch; `next` is the block after it.
  auto close = [&](const BlockShape& next) {
    if (!is_open) return;
    is_open = false;
    if (uint64_t(open.blocks) * open.per_block < min_symbols) return;
    if ((open.first_block + open.blocks) % total_blocks == next.number && next.first == open.symbol)
      open.tail = uint8_t(next.leading);
    list.push(open);
  };
  auto finish = [&](const BlockShape& b) {
    if (b.number < compact.block_states.count && b.symbols <= 127) {
      BlockState state = b.state;
      state.end_symbols = b.symbols;
      state.end_hash = b.hash & 4095;
      set_block_state(compact.block_states, b.number, block_state(state));
    }
    if (b.number == 0) first_block = b;
    RunStretch s;
    if (!stretch_of(text, b, s)) {
      close(b);
      return;
    }
    if (is_open && same_layout(open, s) && open.first_block + open.blocks == b.number) {
      ++open.blocks;
      return;
    }
    close(b);
    open = s;
    is_open = true;
  };
  block_states_allocate(compact.block_states, (compact.bit_length + kBlockBits - 1) / kBlockBits);
  CompactReader r;
  compact_reader_init(r, compact);
  compact_seek(r, 0);
  BlockShape block;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t c = compact_next(r);
    const uint32_t end = compact_position(r);  // inside the block of the code just read
    const uint32_t number = end / kBlockBits;
    if (number != block.number || block.symbols == 0) {
      if (block.symbols) finish(block);
      block = BlockShape{};
      block.number = number;
      block.first = c;
    }
    const uint32_t offset = end - number * kBlockBits;
    if (block.symbols < 4) block.ends[block.symbols] = offset;
    block.last_end = offset;
    if (block.leading == block.symbols && c == block.first) ++block.leading;
    block.single = block.single && c == block.first;
    block.hash = block.hash * 32 + c;
    ++block.symbols;
    if (block.state.mid_offset == 0 && offset >= kMiddle && block.symbols >= 3)
      block.state = BlockState{0, 0, offset, block.symbols, block.hash & 4095};
  }
  if (block.symbols) finish(block);
  close(first_block);
  compact.runs.stretches = list.items;
  compact.runs.count = list.count;
}

void compact_runs_release(CompactText& compact) {
  block_states_release(compact.block_states);
  release(compact.runs.stretches);
  compact.runs = CompactRuns{};
}

namespace {

// The stretch holding a block, or null.
const RunStretch* stretch_at(const CompactRuns& runs, uint32_t block) {
  const RunStretch* s = runs.stretches;
  uint32_t lo = 0, hi = runs.count;
  while (lo < hi) {  // the first stretch that starts after the block
    const uint32_t mid = (lo + hi) / 2;
    if (s[mid].first_block <= block)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo == 0 || block - s[lo - 1].first_block >= s[lo - 1].blocks) return nullptr;
  return &s[lo - 1];
}

// Bit offset, from a stretch block's start, after its first k codes: the
// initial one, up to two order-1 ones, then the run's own.
inline uint32_t code_offset(const RunStretch& s, uint32_t k) {
  if (k == 0) return 0;
  return s.initial_bits + (k < 3 ? k - 1 : 2) * s.order1_bits + (k > 3 ? k - 3 : 0) * s.run_bits;
}

// Puts the reader after the first k > 0 codes of the stretch block at bit
// `start`, with the state a decoder from the block's start has there.
void stand_in_block(CompactReader& r, const RunStretch& s, uint32_t start, uint32_t k) {
  r.block_end = compact_block_end(r.bits.begin, start);
  bit_reader_seek(r.bits, r.bits.begin, r.bits.end, uint64_t(start) + code_offset(s, k));
  r.block_index = k;
  r.prev = s.symbol;
  // Only the hash's low 12 bits are ever used: after three or more copies
  // they are those of the run's context.
  r.block_hash = k == 1 ? s.symbol : k == 2 ? s.symbol * 33u : s.symbol * 1057u;
}

}  // namespace

uint32_t run_remaining(const CompactReader& r, uint8_t symbol, const RunStretch*& stretch) {
  const uint32_t block = compact_position(r) / kBlockBits;
  const RunStretch* t = stretch_at(r.text->runs, block);
  if (!t || t->symbol != symbol) return 0;
  stretch = t;
  return (t->first_block + t->blocks - block) * t->per_block - r.block_index + t->tail;
}

void run_advance(CompactReader& r, const RunStretch& s, uint32_t count) {
  const uint32_t block = compact_position(r) / kBlockBits;
  const uint32_t ahead = r.block_index + count;  // symbols from the block's start
  const uint32_t in_stretch = (s.first_block + s.blocks - block) * s.per_block;
  uint32_t target, k;
  if (ahead < in_stretch) {
    target = block + ahead / s.per_block;
    k = ahead % s.per_block;
  } else {
    // Into the block after the stretch, which opens with `tail` copies in
    // the same layout (it is block 0 when the stretch ends the text, and
    // may hold more symbols than the stretch's blocks).
    target = s.first_block + s.blocks;
    k = ahead - in_stretch;
  }
  uint32_t start = target * kBlockBits;
  if (start >= r.text->bit_length) start -= r.text->bit_length;
  if (k == 0)
    compact_seek(r, start);
  else
    stand_in_block(r, s, start, k);
}

bool run_seek(CompactReader& r, uint32_t p) {
  const RunStretch* s = stretch_at(r.text->runs, p / kBlockBits);
  if (!s) return false;
  const uint32_t start = p & ~uint32_t(kBlockBits - 1), offset = p - start;
  const uint32_t head = code_offset(*s, 3);
  uint32_t k;
  if (offset < head) {
    k = offset == 0 ? 0 : offset == s->initial_bits ? 1 : 2;
    if (code_offset(*s, k) != offset) return false;  // not a code boundary
  } else {
    if ((offset - head) % s->run_bits) return false;
    k = 3 + (offset - head) / s->run_bits;
  }
  if (k == 0 || k >= s->per_block) return false;  // a block's ends: the plain seek
  stand_in_block(r, *s, start, k);
  return true;
}

}  // namespace scrimp
