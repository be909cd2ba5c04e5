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
// A block holds at most 127 codes (128 bits with its terminator), so its
// counts fit in 7 bits.
#pragma once
#include <cstddef>
#include <cstdint>

namespace scrimp {

// Six bytes per block, little-endian, as block_state() packs them.
constexpr uint32_t kBlockStateBytes = 6;

struct BlockStates {
  uint8_t* states = nullptr;  // kBlockStateBytes per block, then 2 bytes of slack
  uint32_t count = 0;         // blocks; 0 when no table is kept
};

// A block's symbols and hash at its end; the middle boundary's bit offset
// from the block's start (0: none recorded), the symbols before it, and the
// hash there. Its previous symbol is not kept: a reader only reads that in
// a block's first three codes, and the middle comes after them.
struct BlockState {
  uint32_t end_symbols, end_hash;
  uint32_t mid_offset, mid_index, mid_hash;
};
inline uint64_t block_state(const BlockState& s) {
  return uint64_t(s.end_symbols & 127) | uint64_t(s.end_hash & 4095) << 7 |
         uint64_t(s.mid_offset & 127) << 19 | uint64_t(s.mid_index & 127) << 26 |
         uint64_t(s.mid_hash & 4095) << 33;
}
inline uint32_t end_symbols(uint64_t s) { return uint32_t(s & 127); }
inline uint32_t end_hash(uint64_t s) { return uint32_t(s >> 7) & 4095; }
inline uint32_t mid_offset(uint64_t s) { return uint32_t(s >> 19) & 127; }
inline uint32_t mid_index(uint64_t s) { return uint32_t(s >> 26) & 127; }
inline uint32_t mid_hash(uint64_t s) { return uint32_t(s >> 33) & 4095; }

// The packed state of block i of the table.
inline uint64_t block_state_at(const BlockStates& table, uint32_t i) {
  uint64_t v;
  __builtin_memcpy(&v, table.states + size_t(i) * kBlockStateBytes, 8);
  return v & ((uint64_t(1) << (8 * kBlockStateBytes)) - 1);
}
void set_block_state(BlockStates& table, uint32_t i, uint64_t state);

// Memory: kBlockStateBytes per block of the text, all zero (nothing recorded).
void block_states_allocate(BlockStates& table, uint32_t blocks);
void block_states_release(BlockStates& table);

}  // namespace scrimp
