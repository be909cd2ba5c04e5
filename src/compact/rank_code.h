// The two-symbol move-to-front transform of the BWT and the Huffman code of
// its ranks, in which the compact BWT is stored.
#pragma once
#include <cstdint>

#include "compact/huffman.h"

namespace scrimp {

struct RankState {
  uint8_t mtf0;  // front
  uint8_t mtf1;
};

// Reset before every BWT index that is a multiple of 128.
inline void rank_reset(RankState& s) {
  s.mtf0 = top_symbol;
  s.mtf1 = second_symbol;
}
uint8_t rank_of(RankState& s, uint8_t symbol);
uint8_t symbol_of(RankState& s, uint8_t rank);

// The rank code of the run: lengths travel in the compressed file.
extern uint8_t rank_code_lengths[256];
extern CodeTable rank_code_table;
extern DecodeTable rank_decode_table;

}  // namespace scrimp
