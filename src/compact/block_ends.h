// What a reader knows at the end of each block of the compact text: how many
// symbols the block holds and the low 12 bits of its context hash after the
// last of them. Two readers whose next codes are read in the same hashed
// context decode equal symbols exactly as long as their code bits agree, so
// a comparison that finds the bits equal up to one reader's block end can
// move both readers past those codes without decoding them: this table gives
// the symbols passed and the state both readers then have.
#pragma once
#include <cstdint>

namespace scrimp {

struct BlockEnds {
  uint32_t* ends = nullptr;  // per block: symbols | hash << 8
  uint32_t count = 0;        // blocks; 0 when no table is kept
};

// The table of the compact text being sorted; empty outside a sort.
// Process-wide like the text's decode tables: written before the sorter's
// threads start, only read while they run.
extern BlockEnds compact_block_ends;

inline uint32_t block_end_symbols(uint32_t end) { return end & 255; }
inline uint32_t block_end_hash(uint32_t end) { return end >> 8; }
inline uint32_t block_end_entry(uint32_t symbols, uint32_t hash) { return symbols | (hash & 4095) << 8; }

// Memory: 4 bytes per block of the text.
void block_ends_allocate(uint32_t blocks);
void block_ends_release();

}  // namespace scrimp
