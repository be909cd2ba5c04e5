/*
 * Replaces, zeroes and frees the single shared table of block ends.
 */
#include "compact/block_ends.h"

#include "coding/memory.h"

namespace scrimp {

BlockEnds compact_block_ends;

void block_ends_allocate(uint32_t blocks) {
  block_ends_release();
  // The extra 4 bytes keep the request above zero when blocks is 0.
  compact_block_ends.ends = static_cast<uint32_t*>(allocate(size_t(blocks) * 4 + 4));
  for (uint32_t i = 0; i < blocks; ++i) compact_block_ends.ends[i] = 0;
  compact_block_ends.count = blocks;
}

void block_ends_release() {
  release(compact_block_ends.ends);
  compact_block_ends = BlockEnds{};
}

}  // namespace scrimp
