// The symbol model's large tables: one block of zero pages, kept by the
// process-wide model from one coding run to the next.
#include <cstddef>
#include <cstring>

#include "coding/memory.h"
#include "model/symbol_model.h"

namespace scrimp {

namespace {

constexpr size_t kHashedBig = size_t(1) << 21;
constexpr size_t kHashedSmall = size_t(1) << 20;

// Carves the tables out of the block, in order: the large zero-initialised
// ones on page boundaries, then the small ones on 64-byte boundaries. With a
// null base it only measures; returns the bytes used.
size_t lay_out(SymbolModel& m, uint8_t* base) {
  size_t at = 0;
  auto take = [&](size_t bytes, size_t alignment) {
    at = (at + alignment - 1) & ~(alignment - 1);
    uint8_t* p = base ? base + at : nullptr;
    at += bytes;
    return p;
  };
  for (uint32_t k = 0; k < kHashedContexts; ++k) {
    size_t size = (k == 5 || k == 8) ? kHashedSmall : kHashedBig;
    m.hashed[k] = {take(size, kPageBytes), uint32_t(size - 1)};
  }
  for (uint32_t t = 0; t < kHistoryTables; ++t) m.history_tables[t] = take(128 * 1024, kPageBytes);
  for (uint32_t t = 0; t < kContextChars; ++t) m.context_chars[t] = take(64 * 1024, kPageBytes);
  for (uint32_t t = 0; t < 4; ++t) m.pair_tables[t] = take(64 * 1024, kPageBytes);
  m.last_pair_table = take(64 * 1024, kPageBytes);
  m.length_pair_table = take(5376, 64);
  m.last_table = take(4096, 64);
  m.select_table = take(2048, 64);
  m.zero_table = take(1024, 64);
  m.match_table = take(1024, 64);
  m.length_table = take(512, 64);
  m.first_table = take(256, 64);
  m.follower_table = take(128, 64);
  m.order_zero_counters = reinterpret_cast<uint16_t*>(take(256 * 2, 64));
  m.order_zero_static = reinterpret_cast<uint16_t*>(take(256 * 2, 64));
  m.slow_counters = reinterpret_cast<uint16_t*>(take(256 * 2, 64));
  m.bit_counters = reinterpret_cast<uint16_t*>(take(256 * 2, 64));
  m.refine_a = reinterpret_cast<uint16_t*>(take(256 * 17 * 2, 64));
  m.refine_b = reinterpret_cast<uint16_t*>(take(8192 * 16 * 2, 64));
  m.refine_c = reinterpret_cast<uint16_t*>(take(2048 * 17 * 2, 64));
  return at;
}

SymbolModel* g_model = nullptr;

}  // namespace

void prepare_model(SymbolModel& m) {
  if (m.memory) return;
  m.memory_bytes = lay_out(m, nullptr);
  m.memory = static_cast<uint8_t*>(allocate_zero_pages(m.memory_bytes));
  lay_out(m, m.memory);
  m.memory_zero = true;
}

void retire_model_memory(SymbolModel& m) {
  if (!m.memory || m.memory_zero) return;
  if (m.run_symbols <= kRunLoggedSymbols) {
    // A short run: only the logged buckets and blocks and the small direct
    // tables can hold anything; the counter and refinement tables are
    // filled again by the next run's start.
    log_second_buckets(m);
    for (uint32_t i = 0; i < m.run_bucket_count; ++i) std::memset(m.memory + m.run_buckets[i], 0, 16);
    for (uint32_t i = 0; i < m.run_block_count; ++i) std::memset(m.memory + m.run_blocks[i], 0, 256);
    std::memset(m.length_pair_table, 0, size_t(m.follower_table + 128 - m.length_pair_table));
  } else {
    zero_pages(m.memory, 0, m.memory_bytes);
  }
  m.memory_zero = true;
}

void release_model(SymbolModel& m) {
  release_zero_pages(m.memory, m.memory_bytes);
  m.memory = nullptr;
  m.memory_bytes = 0;
  m.memory_zero = false;
}

SymbolModel* prepare_model() {
  if (!g_model) {
    // The model has 64-byte aligned members: placed at a 64-byte boundary
    // inside its block (which is kept for the whole process).
    void* block = allocate(sizeof(SymbolModel) + alignof(SymbolModel));
    g_model = align_up<SymbolModel>(block, alignof(SymbolModel));
    g_model->memory = nullptr;
    g_model->memory_bytes = 0;
    g_model->memory_zero = false;
  }
  prepare_model(*g_model);
  return g_model;
}

void release_model() {
  if (g_model) retire_model_memory(*g_model);
}

}  // namespace scrimp
