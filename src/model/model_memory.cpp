// Allocation of the symbol model's large tables.
#include <cstddef>

#include "coding/memory.h"
#include "model/symbol_model.h"

namespace scrimp {

namespace {

constexpr size_t kHashedBig = size_t(1) << 21;
constexpr size_t kHashedSmall = size_t(1) << 20;

// One accounted allocation per table, aligned inside its block.
template <typename T>
T* take(SymbolModel& m, size_t bytes, size_t alignment) {
  void* block = allocate(bytes + alignment);
  m.memory_blocks[m.memory_block_count++] = block;
  return align_up<T>(block, alignment);
}

SymbolModel* g_model = nullptr;

}  // namespace

void prepare_model(SymbolModel& m) {
  release_model(m);
  for (uint32_t k = 0; k < kHashedContexts; ++k) {
    size_t size = (k == 5 || k == 8) ? kHashedSmall : kHashedBig;
    m.hashed[k] = {take<uint8_t>(m, size, 64), uint32_t(size - 1)};
  }
  for (uint32_t t = 0; t < kHistoryTables; ++t) m.history_tables[t] = take<uint8_t>(m, 128 * 1024, 16);
  for (uint32_t t = 0; t < kContextChars; ++t) m.context_chars[t] = take<uint8_t>(m, 64 * 1024, 16);
  for (uint32_t t = 0; t < 4; ++t) m.pair_tables[t] = take<uint8_t>(m, 64 * 1024, 16);
  m.last_pair_table = take<uint8_t>(m, 64 * 1024, 16);
  m.length_pair_table = take<uint8_t>(m, 5376, 16);
  m.last_table = take<uint8_t>(m, 4096, 16);
  m.select_table = take<uint8_t>(m, 2048, 16);
  m.zero_table = take<uint8_t>(m, 1024, 16);
  m.match_table = take<uint8_t>(m, 1024, 16);
  m.length_table = take<uint8_t>(m, 512, 16);
  m.first_table = take<uint8_t>(m, 256, 16);
  m.follower_table = take<uint8_t>(m, 128, 16);
  m.order_zero_counters = take<uint16_t>(m, 256 * 2, alignof(uint16_t));
  m.order_zero_static = take<uint16_t>(m, 256 * 2, alignof(uint16_t));
  m.slow_counters = take<uint16_t>(m, 256 * 2, alignof(uint16_t));
  m.bit_counters = take<uint16_t>(m, 256 * 2, alignof(uint16_t));
  m.refine_a = take<uint16_t>(m, 256 * 17 * 2, alignof(uint16_t));
  m.refine_b = take<uint16_t>(m, 8192 * 16 * 2, alignof(uint16_t));
  m.refine_c = take<uint16_t>(m, 2048 * 17 * 2, alignof(uint16_t));
}

void release_model(SymbolModel& m) {
  for (uint32_t i = 0; i < m.memory_block_count; ++i) release(m.memory_blocks[i]);
  m.memory_block_count = 0;
}

SymbolModel* prepare_model() {
  if (!g_model) {
    // The model has 64-byte aligned members: placed at a 64-byte boundary
    // inside its block (which is kept for the whole process).
    void* block = allocate(sizeof(SymbolModel) + alignof(SymbolModel));
    g_model = align_up<SymbolModel>(block, alignof(SymbolModel));
    g_model->memory_block_count = 0;
  }
  prepare_model(*g_model);
  return g_model;
}

void release_model() {
  if (g_model) release_model(*g_model);
}

}  // namespace scrimp
