// The fixed tables every bit predictor is built from: bit-history state
// transitions, adaptation rates, and the conversions between 12-bit
// probabilities and the stretched (logistic) domain.
#pragma once
#include <cstdint>

namespace scrimp {

// next state of a bit history: StateTable[state][bit]
extern const uint8_t StateTable[256][2];
// RateTable[n]: adaptation rate of a HistoryMap entry after n observations.
extern uint8_t RateTable[256];
// SquashTable[x + 2048]: probability of stretched value x.
extern uint16_t SquashTable[4096];
// StretchTable[p]: stretched value of probability p, offset by 2048.
extern uint16_t StretchTable[4096];
// StretchCentred[p] = StretchTable[p] - 2048, the stretched value itself.
extern int16_t StretchCentred[4096];
// HistoryCountStep[n]: 1 while an observation count n can still grow, else 0.
extern uint8_t HistoryCountStep[256];

// Fills the computed tables; call once before any model runs or thread starts.
// Later calls do nothing.
void build_tables();

inline int squash(int x) {
  int k = x + 2048;
  k = k < 0 ? 0 : (k > 4095 ? 4095 : k);
  return SquashTable[k];
}

inline int stretch(int p) { return int(StretchTable[p]) - 2048; }

inline uint8_t next_state(uint8_t state, int bit) { return StateTable[state][bit]; }

}  // namespace scrimp
