// The fast adaptive model that codes the BWT into the output file while the
// sort produces it, and decodes it again in the read-back passes.
#pragma once
#include <cstdint>

#include "coding/range_coder.h"

namespace scrimp {

struct FastModel {
  uint32_t symbol_counts[256];  // encoder side: symbols emitted so far
  uint16_t node_prob[256];      // BoundedCounters by node 1..255
  uint32_t state_map[256];      // HistoryMap by bit-history state
  uint8_t bit_states[16][256];  // state of each node under 16 contexts
  uint32_t nibble_context;      // low 4 bits of the previous symbol
  RangeCoder coder;
};

void fast_model_reset(FastModel& m);
void fast_model_encode(FastModel& m, uint8_t symbol);
uint8_t fast_model_decode(FastModel& m);

}  // namespace scrimp
