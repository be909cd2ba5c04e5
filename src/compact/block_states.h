// Two reader states recorded for each block of the compact text while it is
// sorted: where a reader stands at the block's end, and at a code boundary
// near the block's middle.
// - The end: how many symbols the block holds and the low 12 bits of its
//   context hash after the last of them. Two readers whose next codes are
//   read in the same hashed context decode equal symbols exactly as long as
//   their code bits agree, so a comparison that finds the bits equal up to
//   one reader's block end can move both readers past those codes without
//   decoding them: the end gives the symbols passed and the state both then
//   have.
// - The middle: a seek to a position past it decodes from there instead of
//   from the block's start, about half the codes.
#pragma once
#include <cstdint>

namespace scrimp {

struct BlockStates {
  uint64_t* states = nullptr;  // per block, packed as block_state() packs them
  uint32_t count = 0;          // blocks; 0 when no table is kept
};

// The table of the compact text being sorted; empty outside a sort.
// Process-wide like the text's decode tables: written before the sorter's
// threads start, only read while they run.
extern BlockStates compact_block_states;

// A block's symbols and hash at its end; the middle boundary's bit offset
// from the block's start (0: none recorded), the symbols before it, and the
// hash and previous symbol there.
struct BlockState {
  uint32_t end_symbols, end_hash;
  uint32_t mid_offset, mid_index, mid_hash, mid_prev;
};
inline uint64_t block_state(const BlockState& s) {
  return uint64_t(s.end_symbols & 255) | uint64_t(s.end_hash & 4095) << 8 | uint64_t(s.mid_offset & 127) << 20 |
         uint64_t(s.mid_index & 127) << 27 | uint64_t(s.mid_hash & 4095) << 34 | uint64_t(s.mid_prev & 255) << 46;
}
inline uint32_t end_symbols(uint64_t s) { return uint32_t(s & 255); }
inline uint32_t end_hash(uint64_t s) { return uint32_t(s >> 8) & 4095; }
inline uint32_t mid_offset(uint64_t s) { return uint32_t(s >> 20) & 127; }
inline uint32_t mid_index(uint64_t s) { return uint32_t(s >> 27) & 127; }
inline uint32_t mid_hash(uint64_t s) { return uint32_t(s >> 34) & 4095; }
inline uint32_t mid_prev(uint64_t s) { return uint32_t(s >> 46) & 255; }

// Memory: 8 bytes per block of the text, all zero (nothing recorded).
void block_states_allocate(uint32_t blocks);
void block_states_release();

}  // namespace scrimp
