/*
 * Owns the process-wide table of block states; allocating first releases the previous one.
 */
#include "compact/block_states.h"

#include "coding/memory.h"

namespace scrimp {

BlockStates compact_block_states;

void block_states_allocate(uint32_t blocks) {
  block_states_release();
  // The extra 8 bytes keep the request above zero when blocks is 0.
  compact_block_states.states = static_cast<uint64_t*>(allocate(size_t(blocks) * 8 + 8));
  for (uint32_t i = 0; i < blocks; ++i) compact_block_states.states[i] = 0;
  compact_block_states.count = blocks;
}

void block_states_release() {
  release(compact_block_states.states);
  compact_block_states = BlockStates{};
}

}  // namespace scrimp
