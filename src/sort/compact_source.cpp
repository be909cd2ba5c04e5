/*
 * Orders positions of a compact text by the key symbols that follow each position's output symbol,
 * and passes the output symbols of sorted runs to the model. A comparison seeks a reader to each
 * position, skips the output symbol and reads at most order_symbols key symbols; ties go to the
 * sample's ranks or to the bit offset. A KeyPrefix saves decoding one side again when many
 * positions meet the same key. Emission must follow sorted order, because the running count of
 * emitted rows gives the primary index.
 */
#include "sort/compact_source.h"

#include <algorithm>

#include "scratch/fast_model.h"
#include "sort/rank_sample.h"

namespace scrimp {

void key_prefix_init(KeyPrefix& key, const CompactText& text, uint32_t position) {
  key.position = position;
  compact_reader_init(key.tail, text);
  compact_seek(key.tail, position);
  compact_next(key.tail);  // the output symbol
  for (uint32_t j = 0; j < KeyPrefix::kSymbols; ++j) key.symbols[j] = compact_next(key.tail);
}

void CompactSource::init(const uint8_t* text_start, uint32_t n, uint32_t* primary_cell, FastModel* model) {
  init_fields(text_start, n, primary_cell, model);
}

int32_t CompactSource::compare(uint32_t a, uint32_t b) const {
  if (a == b) return 0;
  CompactReader ra, rb;
  compact_reader_init(ra, *compact);
  compact_reader_init(rb, *compact);
  compact_seek(ra, a);
  compact_seek(rb, b);
  compact_next(ra);  // the output symbols
  compact_next(rb);
  return compare_readers(ra, rb, order_symbols);  // 0: a tie
}

int32_t CompactSource::compare_with(uint32_t a, const KeyPrefix& key) const {
  if (a == key.position) return 0;
  CompactReader ra;
  compact_reader_init(ra, *compact);
  compact_seek(ra, a);
  compact_next(ra);
  uint32_t first = order_symbols < KeyPrefix::kSymbols ? order_symbols : KeyPrefix::kSymbols;
  // Both symbols are widened to int32_t, so the difference keeps its sign: 3 against 200 gives
  // -197.
  for (uint32_t j = 0; j < first; ++j) {
    int32_t x = compact_next(ra), y = key.symbols[j];
    if (x != y) return x - y;
  }
  // The loop already covered the whole compared length, so this is a tie for tie_less to settle.
  if (order_symbols <= KeyPrefix::kSymbols) return 0;
  return compare_beyond_prefix(ra, key);
}

int32_t CompactSource::compare_beyond_prefix(CompactReader a, const KeyPrefix& key) const {
  // Works on a copy, so the key's tail stays in place for the next position compared with it.
  CompactReader b = key.tail;
  if (order_symbols <= KeyPrefix::kSymbols) return 0;
  // The prefix counts towards the limit: an order of 100 symbols leaves 37 to compare here.
  return compare_readers(a, b, order_symbols - KeyPrefix::kSymbols);
}

bool CompactSource::less(const uint32_t* a, const uint32_t* b) const {
  int32_t c = compare(*a, *b);
  if (c != 0) return c < 0;
  return tie_less(*a, *b);
}

uint32_t CompactSource::coordinate(uint32_t p) const {
  CompactReader r;
  compact_reader_init(r, *compact);
  compact_seek(r, p);
  // A position at a block's terminator stands before the next block's first
  // symbol.
  const uint32_t block = p / kBlockBits;
  // Rounded up, so a partly filled last block counts; past its terminator the index wraps to
  // symbol 0.
  const uint32_t blocks = (compact->bit_length + kBlockBits - 1) / kBlockBits;
  const uint32_t index = p % compact->bit_length == r.block_end
                             ? (block + 1 < blocks ? block_symbols[block + 1] : 0)
                             : block_symbols[block] + r.block_index;
  const uint32_t first = index + 1 == length ? 0 : index + 1;  // the key starts after the output symbol
  // In a text of 12 symbols with period 4, output index 6 has its key at 7, which is coordinate 3.
  return first % period;
}

bool CompactSource::ranked_before(uint32_t a, uint32_t b) const {
  // rank_order needs coordinates below the period, which coordinate() ensures, and keys that agree
  // up to the cover shift.
  const int32_t c = rank_order(*sample_ranks, coordinate(a), coordinate(b));
  return c != 0 ? c < 0 : a < b;  // equal rotations: by bit offset
}

uint8_t CompactSource::out(uint32_t p) const {
  CompactReader r;
  compact_reader_init(r, *compact);
  compact_seek(r, p);
  return compact_next(r);
}

void CompactSource::out_lanes(const uint32_t* p, uint8_t* symbols) const {
  CompactReader r[kSeekLanes];
  for (uint32_t q = 0; q < kSeekLanes; ++q) compact_reader_init(r[q], *compact);
  compact_seek_lanes(r, p);
  for (uint32_t q = 0; q < kSeekLanes; ++q) symbols[q] = compact_next(r[q]);
}

void CompactSource::emit(const uint32_t* run, uint32_t count) {
  uint32_t i = 0;
  for (; i + kSeekLanes <= count; i += kSeekLanes) {
    uint8_t symbols[kSeekLanes];
    out_lanes(run + i, symbols);
    for (uint32_t q = 0; q < kSeekLanes; ++q) emit_one(run[i + q], symbols[q]);
  }
  // The positions left over, too few to fill the lanes, are decoded singly, still in run order.
  for (; i < count; ++i) emit_one(run[i], out(run[i]));
}

void CompactSource::emit_decoded(const uint32_t* run, const uint8_t* symbols, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) emit_one(run[i], symbols[i]);
}

void CompactSource::emit_one(uint32_t p, uint8_t c) {
  // Stored before emitted advances, so it counts the rows ahead: after 5 positions of 3 copies
  // each, it is 15.
  if (p == 0) *primary_out = emitted;  // the first of its equal rotations
  for (uint32_t k = 0; k < emit_copies; ++k) {
    ++sink->symbol_counts[c];
    fast_model_encode(*sink, c);
  }
  emitted += emit_copies;
}

bool CompactSource::same_symbol(const uint32_t* run, uint32_t count) const {
  // Until the primary is placed even a single-symbol run gets false.
  if (primary_state != kPrimaryDone) return false;
  if (count < 2) return true;
  const uint8_t first = out(run[0]);
  uint32_t i = 1;
  for (; i + kSeekLanes <= count; i += kSeekLanes) {
    uint8_t symbols[kSeekLanes];
    out_lanes(run + i, symbols);
    for (uint32_t q = 0; q < kSeekLanes; ++q)
      if (symbols[q] != first) return false;
  }
  for (; i < count; ++i)
    if (out(run[i]) != first) return false;
  return true;
}

}  // namespace scrimp
