// Start of a coding run and the re-seed from the remaining counts.
#include <emmintrin.h>
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "entropy/primitives.h"
#include "model/symbol_model.h"

namespace scrimp {

namespace {

void fill16(uint16_t* t, uint32_t n, uint16_t v) { fill_copies(t, n, v); }

// The start values of the tables that do not start at zero, built once per
// process: each start copies every table in one block (filling them in
// doubling runs, a map or an order at a time, took a hundred copies).
struct StartValues {
  OrderTable orders[kOrders + 1];
  uint16_t half[256];     // 0x8000
  uint16_t bounded[256];  // 2048
  uint16_t match[2048];   // 2048
  ScaleAdjuster adjusters[256];
  ScaleAdjuster stage_adjuster2[32];
  uint32_t maps[kMapCount][256 + 16];
  uint16_t refine_a[256 * 17];
  uint16_t refine_c[2048 * 17];
};

const StartValues& start_values() {
  static StartValues v;
  static const bool built = [] {
    for (OrderTable& t : v.orders) {
      std::memset(t.states, 0, sizeof t.states);
      fill16(t.counters, 32, 0x8000);
    }
    fill16(v.half, 256, 0x8000);
    fill16(v.bounded, 256, 2048);
    fill16(v.match, 2048, 2048);
    fill_copies(v.adjusters, 256, kScaleAdjusterInit);
    fill_copies(v.stage_adjuster2, 32, kScaleAdjusterInit);
    fill_copies(&v.maps[0][0], size_t(kMapCount) * (256 + 16), kHistoryMapInit);
    refine_build(v.refine_a, 256, 17, 256, 255);
    refine_build(v.refine_c, 2048, 17, 256, 255);
    return true;
  }();
  (void)built;
  return v;
}

}  // namespace

void init_symbol_model(SymbolModel& m, const uint32_t* counts) {
  build_tables();
  m.c0 = 1;
  m.bit = 0;
  m.last = 0;
  m.history = 0;
  m.run_history = 0x03020100;
  m.run_count = 0;
  for (uint32_t v = 0; v < 256; ++v) m.follower[v] = uint8_t(v);
  std::memset(m.context_copy, 0, sizeof m.context_copy);
  m.context_length = 0;
  m.smooth_length = 0;
  std::memset(m.block_counts, 0, sizeof m.block_counts);
  std::memset(m.stored, 0, sizeof m.stored);
  std::memset(m.stored_smooth, 0, sizeof m.stored_smooth);
  std::memset(m.order_hash, 0, sizeof m.order_hash);
  m.mixer_select = 0;
  m.error_flags = 0;

  const StartValues& start = start_values();
  static_assert(sizeof m.orders == sizeof start.orders && sizeof m.maps == sizeof start.maps &&
                sizeof m.input_adjuster1 == sizeof start.adjusters &&
                sizeof m.front_adjuster == sizeof start.adjusters &&
                sizeof m.input_adjuster2 == sizeof start.adjusters &&
                sizeof m.recency_adjuster == sizeof start.adjusters);
  std::memcpy(m.orders, start.orders, sizeof m.orders);
  std::memset(m.smooth, 0, sizeof m.smooth);

  // Every table of the model memory starts at zero except those filled
  // below: zeroed first if a run has used them.
  retire_model_memory(m);
  m.memory_zero = false;
  m.epoch_pair_count = 0;
  m.epoch_symbols = 0;
  m.block_inputs.epoch_block_count = 0;
  m.block_inputs.epoch_symbols = 0;
  m.block_inputs.run_symbols = 0;
  m.run_bucket_count = 0;
  m.run_symbols = 0;
  m.hashed_symbols = 0;
  m.hashed_use_count = 0;

  for (uint16_t* t : {m.bit_counters, m.order_zero_counters, m.slow_counters})
    std::memcpy(t, start.half, 512);
  std::memset(m.order_zero_static, 0, 512);
  std::memcpy(m.order_zero_bounded, start.bounded, sizeof m.order_zero_bounded);
  std::memcpy(m.match_counters, start.match, sizeof m.match_counters);
  for (ScaleAdjuster* a : {m.input_adjuster1, m.input_adjuster2, m.front_adjuster, m.recency_adjuster})
    std::memcpy(a, start.adjusters, sizeof start.adjusters);
  if (!m.stage_rows_fresh) fill_copies(m.stage_adjuster1, 65536, kScaleAdjusterInit);
  m.stage_rows_fresh = false;
  std::memcpy(m.stage_adjuster2, start.stage_adjuster2, sizeof m.stage_adjuster2);
  std::memcpy(m.refine_a, start.refine_a, sizeof start.refine_a);
  refine_build(m.refine_b, 8192, 16, 273, 272);
  std::memcpy(m.refine_c, start.refine_c, sizeof start.refine_c);
  // Every map, its padding too (which is never read).
  std::memcpy(m.maps, start.maps, sizeof m.maps);
  mixer_init(m.mixer_a);
  mixer_init(m.mixer_b);
  std::memset(m.inputs, 0, sizeof m.inputs);
  m.final_p = 2048;

  std::memset(m.block_inputs.context_char_block, 0xFF, sizeof m.block_inputs.context_char_block);
  m.hashed_available = 0;
  m.block_inputs.list.count = 0;
  m.order_inputs.count = 0;
  m.order_length = 0;
  m.use_count = 0;
  m.hashed_count = 0;
  m.input_count = 0;

  // The most frequent values start at the front of every list.
  lists_reset(m.lists);
  uint64_t keys[256];
  uint32_t present = 0;
  for (uint32_t v = 0; v < 256; ++v)
    if (counts[v]) keys[present++] = uint64_t(counts[v]) * 256 + v;
  std::sort(keys, keys + present);
  uint8_t values[256];
  for (uint32_t i = 0; i < present; ++i) values[i] = uint8_t(keys[i] & 0xFF);
  lists_seed(m.lists, values, present);
}

namespace {

// The values with a count, ascending; returns how many. Eight counts at a
// time: a short text's counts, mostly zero, then cost a test per eight.
uint32_t present_values(const uint32_t* counts, uint8_t* values) {
  uint32_t k = 0;
  const __m128i zero = _mm_setzero_si128();
  for (uint32_t v = 0; v < 256; v += 8) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + v));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + v + 4));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_or_si128(a, b), zero)) == 0xFFFF) continue;
    for (uint32_t j = v; j < v + 8; ++j) {
      values[k] = uint8_t(j);
      k += counts[j] != 0;
    }
  }
  return k;
}

inline void seed_node(SymbolModel& m, uint32_t c0, const uint32_t* count0, const uint32_t* count1) {
  // A node without ones (most of them in a short text's sparse tree) needs
  // no division.
  uint64_t q = count1[c0] ? (uint64_t(count1[c0]) << 16) / (uint64_t(count0[c0]) + count1[c0] + 1) : 0;
  uint16_t q16 = uint16_t(q);
  m.order_zero_counters[c0] = q16;
  m.order_zero_bounded[c0] = uint16_t(q16 >> 4);
  m.order_zero_static[c0] = q16;
}

}  // namespace

void lists_reseed(SymbolModel& m, const uint64_t* remaining) {
  uint8_t kept[256];
  uint32_t count = 0;
  for (uint32_t v = 0; v < 256; ++v)
    if (remaining[v / 64] >> (v % 64) & 1) kept[count++] = uint8_t(v);
  lists_clear_values(m.lists, kept, count);
  lists_reset_totals(m.lists);
}

uint32_t reseed_model(SymbolModel& m, const uint32_t* remaining, const uint32_t* count0,
                      const uint32_t* count1, bool lists_here) {
  uint8_t left_values[256];
  const uint32_t left = present_values(remaining, left_values);
  if (lists_here) {
    lists_clear_values(m.lists, left_values, left);
    lists_reset_totals(m.lists);
  }
  if (left > kFewValues) {
    for (uint32_t c0 = 1; c0 < 256; ++c0) seed_node(m, c0, count0, count1);
    return left;
  }
  // Only the nodes where the path of a value that remains turns to one have
  // ones; every other node is zero.
  for (uint16_t* t : {m.order_zero_counters, m.order_zero_bounded, m.order_zero_static})
    std::memset(t + 1, 0, 255 * sizeof *t);
  for (uint32_t i = 0; i < left; ++i)
    for (uint32_t node = 256 + left_values[i]; node > 1; node >>= 1)
      if (node & 1) seed_node(m, node >> 1, count0, count1);
  return left;
}

}  // namespace scrimp
