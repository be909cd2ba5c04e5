// Long runs of one symbol in the compact text. A block that holds nothing but
// copies of one symbol c always holds the same codes: c in the initial
// context, twice in c's order-1 context, then in the hashed context that c
// keeps, as many as fit in 127 bits. A stretch of consecutive such blocks is
// recorded once, so a reader inside it can be moved any number of symbols
// ahead at once instead of block by block: comparisons of two positions
// inside long runs then cost O(log stretches) instead of O(run length).
#pragma once
#include <cstdint>

namespace scrimp {

struct CompactReader;
struct CompactText;

struct RunStretch {
  uint32_t first_block;  // block number (bit offset / 128) of its first block
  uint32_t blocks;       // consecutive blocks, each only `symbol`
  uint8_t symbol;
  uint8_t per_block;     // symbols in each block (4..127)
  uint8_t initial_bits;  // code lengths of the symbol: a block's first copy,
  uint8_t order1_bits;   // its second and third,
  uint8_t run_bits;      // every later one
  uint8_t tail;          // copies of `symbol` that open the block after it
};

struct CompactRuns {
  RunStretch* stretches = nullptr;  // ascending and disjoint
  uint32_t count = 0;
};

// Records every stretch of at least `min_symbols` symbols in the compact
// text of n symbols (replacing its current table). Memory: 16 bytes per
// stretch, at most n / min_symbols of them. The same pass fills the text's
// block states (block_states.h); compact_runs_release frees both.
void compact_runs_build(CompactText& text, uint32_t n, uint32_t min_symbols);
void compact_runs_release(CompactText& text);

// For a reader that has just decoded `symbol`: when its block lies in a
// stretch of that symbol, the number of copies of it that follow in the
// stretch and the block after it (and the stretch); otherwise 0.
uint32_t run_remaining(const CompactReader& r, uint8_t symbol, const RunStretch*& stretch);

// Moves the reader `count` symbols ahead in its stretch, count at most
// run_remaining: it then decodes exactly what a reader that decoded those
// symbols one by one would.
void run_advance(CompactReader& r, const RunStretch& s, uint32_t count);

// compact_seek to a position p inside a stretch block other than the
// block's first and last code boundary, in O(1); false (nothing changed)
// for any other position.
bool run_seek(CompactReader& r, uint32_t p);

}  // namespace scrimp
