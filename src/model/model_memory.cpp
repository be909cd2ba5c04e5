// The symbol model's tables: the large ones in one block of zero pages, the
// others allocated one by one; a model kept from one coding run to the next
// keeps them.
#include <cstddef>
#include <cstring>

#include "base/memory.h"
#include "entropy/primitives.h"
#include "model/symbol_model.h"

namespace scrimp {

namespace {

constexpr size_t kHashedBig = size_t(1) << 21;
constexpr size_t kHashedSmall = size_t(1) << 20;

// Carves the hashed, history and largest refinement tables out of the
// model memory, on page boundaries. With a null base it only measures;
// returns the bytes used.
size_t lay_out(SymbolModel& m, uint8_t* base) {
  size_t at = 0;
  auto take = [&](size_t bytes) {
    uint8_t* p = base ? base + at : nullptr;
    at += (bytes + kPageBytes - 1) & ~(kPageBytes - 1);
    return p;
  };
  for (uint32_t k = 0; k < kHashedContexts; ++k) {
    size_t size = (k == 5 || k == 8) ? kHashedSmall : kHashedBig;
    m.hashed[k] = {take(size), uint32_t(size - 1)};
  }
  for (uint32_t t = 0; t < kHistoryTables; ++t) m.history_tables[t] = take(128 * 1024);
  m.refine_b = reinterpret_cast<uint16_t*>(take(8192 * 16 * 2));
  return at;
}

// One allocation per small table, aligned inside its block.
template <typename T>
T* take_block(SymbolModel& m, size_t bytes, size_t alignment) {
  void* block = allocate(bytes + alignment);
  m.heap_blocks[m.heap_block_count++] = block;
  return align_up<T>(block, alignment);
}

// The zero-initialised tables outside the model memory: the block tables,
// then the small direct ones.
void zero_block_tables(SymbolModel& m) {
  for (uint8_t* t : m.context_chars) std::memset(t, 0, 64 * 1024);
  for (uint8_t* t : m.pair_tables) std::memset(t, 0, 64 * 1024);
  std::memset(m.last_pair_table, 0, 64 * 1024);
}

void zero_direct_tables(SymbolModel& m) {
  std::memset(m.length_pair_table, 0, 5376);
  std::memset(m.last_table, 0, 4096);
  std::memset(m.select_table, 0, 2048);
  std::memset(m.zero_table, 0, 1024);
  std::memset(m.match_table, 0, 1024);
  std::memset(m.length_table, 0, 512);
  std::memset(m.first_table, 0, 256);
  std::memset(m.follower_table, 0, 128);
}

// After a short run: the rows of stage_adjuster1 (c0 | last << 8) of the
// previous symbols that its positions logged, and of the value the model
// starts with, back to their initial values.
void reset_stage_rows(SymbolModel& m) {
  uint64_t done[4] = {1, 0, 0, 0};  // last = 0
  fill_copies(m.stage_adjuster1, 256, kScaleAdjusterInit);
  uint32_t symbols = m.run_symbols < kRunLoggedSymbols ? m.run_symbols : kRunLoggedSymbols;
  for (uint32_t i = 0; i < symbols; ++i) {
    uint32_t last = m.run_blocks[i][kRunBlocksPerSymbol - 1];
    if (done[last >> 6] >> (last & 63) & 1) continue;
    done[last >> 6] |= uint64_t(1) << (last & 63);
    std::memcpy(m.stage_adjuster1 + last * 256, m.stage_adjuster1, 256 * sizeof *m.stage_adjuster1);
  }
  m.stage_rows_fresh = true;
}

}  // namespace

void prepare_model(SymbolModel& m) {
  if (m.memory) return;
  AccountScope charge_to(m.account);
  m.memory_bytes = lay_out(m, nullptr);
  m.memory = static_cast<uint8_t*>(allocate_zero_pages(m.memory_bytes));
  lay_out(m, m.memory);
  m.heap_block_count = 0;
  for (uint32_t t = 0; t < kContextChars; ++t) m.context_chars[t] = take_block<uint8_t>(m, 64 * 1024, 16);
  for (uint32_t t = 0; t < 4; ++t) m.pair_tables[t] = take_block<uint8_t>(m, 64 * 1024, 16);
  m.last_pair_table = take_block<uint8_t>(m, 64 * 1024, 16);
  m.length_pair_table = take_block<uint8_t>(m, 5376, 16);
  m.last_table = take_block<uint8_t>(m, 4096, 16);
  m.select_table = take_block<uint8_t>(m, 2048, 16);
  m.zero_table = take_block<uint8_t>(m, 1024, 16);
  m.match_table = take_block<uint8_t>(m, 1024, 16);
  m.length_table = take_block<uint8_t>(m, 512, 16);
  m.first_table = take_block<uint8_t>(m, 256, 16);
  m.follower_table = take_block<uint8_t>(m, 128, 16);
  m.order_zero_counters = take_block<uint16_t>(m, 256 * 2, alignof(uint16_t));
  m.order_zero_static = take_block<uint16_t>(m, 256 * 2, alignof(uint16_t));
  m.slow_counters = take_block<uint16_t>(m, 256 * 2, alignof(uint16_t));
  m.bit_counters = take_block<uint16_t>(m, 256 * 2, alignof(uint16_t));
  m.refine_a = take_block<uint16_t>(m, 256 * 17 * 2, alignof(uint16_t));
  m.refine_c = take_block<uint16_t>(m, 2048 * 17 * 2, alignof(uint16_t));
  zero_block_tables(m);
  zero_direct_tables(m);
  m.memory_zero = true;
  m.stage_rows_fresh = false;
}

void retire_model_memory(SymbolModel& m) {
  if (!m.memory || m.memory_zero) return;
  if (m.run_symbols <= kRunLoggedSymbols) {
    // A short run: only the logged buckets and blocks and the small direct
    // tables can hold anything; the counter and refinement tables are
    // filled again by the next run's start.
    clear_run_writes(m);
    reset_stage_rows(m);
  } else {
    zero_pages(m.memory, 0, m.memory_bytes);
    zero_block_tables(m);
  }
  zero_direct_tables(m);
  m.memory_zero = true;
}

void release_model(SymbolModel& m) {
  release_zero_pages(m.memory, m.memory_bytes);
  for (uint32_t i = 0; i < m.heap_block_count; ++i) release(m.heap_blocks[i]);
  m.heap_block_count = 0;
  m.memory = nullptr;
  m.memory_bytes = 0;
  m.memory_zero = false;
}

SymbolModel* create_model() {
  // The model has 64-byte aligned members: placed at a 64-byte boundary
  // inside its block, whose address it keeps at its end.
  void* block = allocate(sizeof(SymbolModel) + alignof(SymbolModel) + sizeof(void*));
  SymbolModel* m = align_up<SymbolModel>(block, alignof(SymbolModel));
  std::memset(static_cast<void*>(m), 0, sizeof(SymbolModel));
  m->account = current_account();
  std::memcpy(reinterpret_cast<char*>(m) + sizeof(SymbolModel), &block, sizeof block);
  return m;
}

void destroy_model(SymbolModel* m) {
  if (!m) return;
  release_model(*m);
  void* block;
  std::memcpy(&block, reinterpret_cast<char*>(m) + sizeof(SymbolModel), sizeof block);
  release(block);
}

}  // namespace scrimp
