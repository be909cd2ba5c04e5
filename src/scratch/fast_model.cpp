#include "scratch/fast_model.h"

#include <cstring>

#include "entropy/tables.h"

namespace scrimp {

void fast_model_reset(FastModel& m) {
  build_tables();  // the state probabilities adapt at RateTable rates; idempotent
  std::memset(m.symbol_counts, 0, sizeof m.symbol_counts);
  for (uint16_t& p : m.node_prob) p = 2048;
  for (uint32_t& e : m.state_map) e = kHistoryMapInit;
  std::memset(m.bit_states, 0, sizeof m.bit_states);
  m.nibble_context = 0;
}

}  // namespace scrimp
