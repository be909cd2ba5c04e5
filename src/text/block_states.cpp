#include "text/block_states.h"

#include <cstring>

#include "base/memory.h"

namespace scrimp {

BlockStates compact_block_states;

void block_states_allocate(uint32_t blocks) {
  block_states_release();
  const size_t bytes = size_t(blocks) * kBlockStateBytes + 8 - kBlockStateBytes;
  compact_block_states.states = static_cast<uint8_t*>(allocate(bytes));
  std::memset(compact_block_states.states, 0, bytes);
  compact_block_states.count = blocks;
}

void set_block_state(uint32_t i, uint64_t state) {
  std::memcpy(compact_block_states.states + size_t(i) * kBlockStateBytes, &state, kBlockStateBytes);
}

void block_states_release() {
  release(compact_block_states.states);
  compact_block_states = BlockStates{};
}

}  // namespace scrimp
