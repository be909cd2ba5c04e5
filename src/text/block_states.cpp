/*
 * Owns the packed block states' memory; a table must be allocated before states are set.
 */
#include "text/block_states.h"

#include <cstring>

#include "base/memory.h"

namespace scrimp {

void block_states_allocate(BlockStates& table, uint32_t blocks) {
  block_states_release(table);
  // block_state_at loads 8 bytes even at the last block, so 3 blocks take 18 + 2 = 20.
  const size_t bytes = size_t(blocks) * kBlockStateBytes + 8 - kBlockStateBytes;
  table.states = static_cast<uint8_t*>(allocate(bytes));
  std::memset(table.states, 0, bytes);
  table.count = blocks;
}

void set_block_state(BlockStates& table, uint32_t i, uint64_t state) {
  // Copying all 8 bytes would overwrite the start of block i + 1.
  std::memcpy(table.states + size_t(i) * kBlockStateBytes, &state, kBlockStateBytes);
}

void block_states_release(BlockStates& table) {
  release(table.states);
  table = BlockStates{};
}

}  // namespace scrimp
