// The fast adaptive model that codes the BWT into the output file while the
// sort produces it, and decodes it again in the read-back passes.
//
// A symbol is 8 binary decisions down a 255-node tree, most significant bit
// first; the bit coded is the complement of the symbol's bit. Each node mixes
// (by averaging) a direct probability with the probability of its bit
// history under the low nibble of the previous symbol.
#pragma once
#include <cstdint>

#include "entropy/primitives.h"
#include "entropy/range_coder.h"

namespace scrimp {

struct FastModel {
  uint32_t symbol_counts[256];  // encoder side: symbols emitted so far
  uint16_t node_prob[256];      // BoundedCounters by node 1..255
  uint32_t state_map[256];      // HistoryMap by bit-history state
  uint8_t bit_states[16][256];  // state of each node under 16 contexts
  uint32_t nibble_context;      // low 4 bits of the previous symbol
  RangeCoder coder;
};

// Adaptation rate of the node probabilities, in 1/2048.
constexpr int kFastNodeRate = 441;

// Every field but the coder to its initial value: counts 0, node
// probabilities one half, state probabilities one half with count 0, all bit
// histories empty, context 0. The caller starts the coder.
void fast_model_reset(FastModel& m);

namespace fast_model_detail {

// Probability that the coded bit at `node` is 1, from the values read for it.
inline uint32_t node_p(uint32_t direct, uint32_t state_entry) {
  return (direct + history_predict(state_entry) + 1) >> 1;
}

inline void node_update(FastModel& m, uint8_t* states, uint32_t node, uint32_t direct, uint8_t state,
                        uint32_t entry, int y) {
  m.node_prob[node] = bounded_updated(static_cast<uint16_t>(direct), y, kFastNodeRate);
  states[node] = next_state(state, y);
  m.state_map[state] = history_updated(entry, y);
}

}  // namespace fast_model_detail

// Codes one symbol. The emit operation of the suffix sources counts it in
// symbol_counts first.
inline void fast_model_encode(FastModel& m, uint8_t symbol) {
  using namespace fast_model_detail;
  uint8_t* states = m.bit_states[m.nibble_context];
  uint32_t node = 1;
  for (int i = 7; i >= 0; --i) {
    int y = ((symbol >> i) & 1) ^ 1;
    uint32_t direct = m.node_prob[node];
    uint8_t state = states[node];
    uint32_t entry = m.state_map[state];
    encode_bit(m.coder, y, node_p(direct, entry));
    node_update(m, states, node, direct, state, entry, y);
    node = 2 * node + uint32_t(y);
  }
  m.nibble_context = symbol & 15u;
}

inline uint8_t fast_model_decode(FastModel& m) {
  using namespace fast_model_detail;
  uint8_t* states = m.bit_states[m.nibble_context];
  uint32_t node = 1;
  for (int i = 0; i < 8; ++i) {
    uint32_t direct = m.node_prob[node];
    uint8_t state = states[node];
    uint32_t entry = m.state_map[state];
    int y = decode_bit(m.coder, node_p(direct, entry));
    node_update(m, states, node, direct, state, entry, y);
    node = 2 * node + uint32_t(y);
  }
  uint8_t symbol = static_cast<uint8_t>(511 - node);
  m.nibble_context = symbol & 15u;
  return symbol;
}

}  // namespace scrimp
