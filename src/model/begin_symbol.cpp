// The per-symbol update: statistics whose context changed are cleared, the
// symbol just coded enters the histories and the ranked lists, and every
// context table selects the block or bucket the next eight bits use.
#include <emmintrin.h>
#include <cstring>
#include <initializer_list>

#include "model/symbol_model.h"

namespace scrimp {

namespace {

constexpr uint32_t K1 = 0xC59F2B11u, K2 = 0x1C06E58Du, K3 = 0x3B22A4FBu, K4 = 0xC15500FBu, K5 = 0x5B208933u;
constexpr uint32_t kOrderKeys[6] = {0, K1, K2, K3, K4, K5};

inline void sort3(uint32_t& a, uint32_t& b, uint32_t& c) {
  if (a > b) std::swap(a, b);
  if (b > c) std::swap(b, c);
  if (a > b) std::swap(a, b);
}

// A new first context symbol: the block-scoped tables start over. Their
// blocks are written only through the blocks that begin_symbol selects, so
// only the logged blocks can be other than zero: those of the epoch's log
// after a few symbols, of the run's log while the run is short. These are
// the tables of begin_symbol_inputs' side; clear_block_input_tables clears
// the block inputs'.
void clear_block_tables(SymbolModel& m) {
  std::memset(m.first_table, 0, 256);
  std::memset(m.select_table, 0, 2048);
  // bit_counters[i] = (order_zero_static[i] + 0x8000) >> 1, that is
  // (order_zero_static[i] >> 1) + 0x4000, eight at a time.
  for (uint32_t i = 0; i < 256; i += 8) {
    __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m.order_zero_static + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(m.bit_counters + i),
                     _mm_add_epi16(_mm_srli_epi16(q, 1), _mm_set1_epi16(0x4000)));
  }
  if (m.epoch_symbols <= kEpochLoggedSymbols) {
    for (uint32_t i = 0; i < m.epoch_pair_count; ++i) std::memset(m.epoch_pairs[i], 0, 256);
  } else if (m.run_symbols <= kRunLoggedSymbols) {
    // A longer epoch of a run still logged: its symbols are the last
    // epoch_symbols of the run's log, which holds their blocks too.
    for (uint32_t i = m.run_symbols - m.epoch_symbols; i < m.run_symbols; ++i) {
      const uint16_t* block = m.run_blocks[i] + kHistoryTables + kContextChars;
      for (uint32_t k = 0; k < 4; ++k) std::memset(m.pair_tables[k] + block[k] * 256, 0, 256);
    }
  } else {
    for (uint8_t* t : m.pair_tables) std::memset(t, 0, 65536);
  }
  m.epoch_pair_count = 0;
  m.epoch_symbols = 0;
}

void clear_block_input_tables(SymbolModel& m) {
  BlockInputs& k = m.block_inputs;
  if (k.epoch_symbols <= kEpochLoggedSymbols) {
    for (uint32_t i = 0; i < k.epoch_block_count; ++i) std::memset(k.epoch_blocks[i], 0, 256);
  } else if (k.run_symbols <= kRunLoggedSymbols) {
    for (uint32_t i = k.run_symbols - k.epoch_symbols; i < k.run_symbols; ++i) {
      const uint16_t* block = m.run_blocks[i];
      for (uint32_t t = 0; t < kHistoryTables; ++t) std::memset(m.history_tables[t] + block[t] * 256, 0, 256);
      block += kHistoryTables;
      for (uint32_t t : kBlockScopedContextChars)
        if (block[t] != kNoBlock) std::memset(m.context_chars[t] + block[t] * 256, 0, 256);
    }
  } else {
    for (uint8_t* t : m.history_tables) std::memset(t, 0, 128 * 1024);
    for (uint32_t t : kBlockScopedContextChars) std::memset(m.context_chars[t], 0, 65536);
  }
  k.epoch_block_count = 0;
  k.epoch_symbols = 0;
}

// Logs the blocks of the block-scoped tables that this symbol's bits write:
// the pair tables' here, the block inputs' in log_epoch_block_inputs.
void log_epoch_pairs(SymbolModel& m) {
  uint8_t** log = m.epoch_pairs + m.epoch_pair_count;
  uint32_t h = m.history;
  for (uint32_t k = 0; k < 4; ++k, h >>= 8) *log++ = m.pair_tables[k] + (h & 0xFF) * 256;
  m.epoch_pair_count = uint32_t(log - m.epoch_pairs);
}

void log_epoch_block_inputs(SymbolModel& m) {
  BlockInputs& k = m.block_inputs;
  uint8_t** log = k.epoch_blocks + k.epoch_block_count;
  for (uint32_t t = 0; t < kHistoryTables; ++t) *log++ = k.history_block[t];
  for (uint32_t t : kBlockScopedContextChars)
    if (k.context_char_block[t] >= 0) *log++ = m.context_chars[t] + k.context_char_block[t];
  k.epoch_block_count = uint32_t(log - k.epoch_blocks);
}

inline uint32_t memory_offset(const SymbolModel& m, const uint8_t* p) { return uint32_t(p - m.memory); }

// Logs the blocks this symbol's bits write (its buckets: log_first_buckets
// and log_second_buckets): the pair and last-pair tables' here, the
// others' in log_run_block_inputs.
void log_run_pairs(SymbolModel& m) {
  uint16_t* block = m.run_blocks[m.run_symbols] + kHistoryTables + kContextChars;
  uint32_t h = m.history;
  for (uint32_t k = 0; k < 4; ++k, h >>= 8) *block++ = uint16_t(h & 0xFF);
  *block++ = uint16_t(m.last);
}

void log_run_block_inputs(SymbolModel& m) {
  const BlockInputs& k = m.block_inputs;
  uint16_t* block = m.run_blocks[k.run_symbols];
  for (uint32_t t = 0; t < kHistoryTables; ++t)
    *block++ = uint16_t((k.history_block[t] - m.history_tables[t]) >> 8);
  const int32_t* cc = k.context_char_block;
  for (uint32_t t = 0; t < kContextChars; ++t) *block++ = cc[t] >= 0 ? uint16_t(cc[t] >> 8) : kNoBlock;
}

// Logs the first buckets this symbol's bits write.
void log_first_buckets(SymbolModel& m) {
  uint32_t* bucket = m.run_buckets + m.run_bucket_count;
  for (uint32_t k = 0; k < kHashedContexts; ++k)
    if (m.hashed_available >> k & 1) *bucket++ = memory_offset(m, m.cursors[k].cursor - 1);
  m.run_bucket_count = uint32_t(bucket - m.run_buckets);
}

// The buckets of the last symbol's second lookups: logged when the next
// symbol begins, or at the end of the run.
void log_second_buckets(SymbolModel& m) {
  uint32_t* bucket = m.run_buckets + m.run_bucket_count;
  for (uint32_t k = 0; k < kHashedContexts; ++k)
    if (m.hashed_available >> k & 1) *bucket++ = memory_offset(m, m.cursors[k].cursor - 1) & ~15u;
  m.run_bucket_count = uint32_t(bucket - m.run_buckets);
}

// Appends a block input to a list. The first line of its block serves bits
// 0 to 5: fetched now, ahead of the first bit.
template <uint32_t N>
inline void list_add(InputList<N>& list, uint8_t* block, uint32_t* map, uint32_t slot) {
  const uint32_t k = list.count++;
  list.states[k] = block;
  list.maps[k] = map;
  list.slots[k] = uint8_t(slot);
  __builtin_prefetch(block, 1);
}

inline uint8_t* history_block(uint8_t* table, uint32_t v) {
  uint8_t* block = table + (v & 0x1FF) * 256;
  uint8_t check = uint8_t(v >> 9);
  if (block[0] != check) {
    std::memset(block, 0, 256);
    block[0] = check;
  }
  return block;
}

}  // namespace

void clear_run_writes(SymbolModel& m) {
  log_second_buckets(m);
  for (uint32_t i = 0; i < m.run_bucket_count; ++i) std::memset(m.memory + m.run_buckets[i], 0, 16);
  // The block-scoped tables were cleared when the first context symbol last
  // changed: while that epoch's log is complete, only its blocks can be
  // other than zero.
  const bool epoch_logged = m.epoch_symbols <= kEpochLoggedSymbols;
  uint32_t scoped_context_chars = 0;  // bit t: context-character table t is block-scoped
  if (epoch_logged) {
    for (uint32_t i = 0; i < m.epoch_pair_count; ++i) std::memset(m.epoch_pairs[i], 0, 256);
    const BlockInputs& k = m.block_inputs;
    for (uint32_t i = 0; i < k.epoch_block_count; ++i) std::memset(k.epoch_blocks[i], 0, 256);
    for (uint32_t t : kBlockScopedContextChars) scoped_context_chars |= 1u << t;
  }
  // A block that the symbol before selected in the same table is zeroed
  // once (neighbouring rows share their contexts' first symbols and often
  // their previous symbol).
  uint32_t symbols = m.run_symbols < kRunLoggedSymbols ? m.run_symbols : kRunLoggedSymbols;
  for (uint32_t i = 0; i < symbols; ++i) {
    const uint16_t* block = m.run_blocks[i];
    const uint16_t* before = m.run_blocks[i ? i - 1 : 0];
    auto fresh = [&](uint32_t at) { return i == 0 || block[at] != before[at]; };
    if (!epoch_logged)
      for (uint32_t t = 0; t < kHistoryTables; ++t)
        if (fresh(t)) std::memset(m.history_tables[t] + block[t] * 256, 0, 256);
    for (uint32_t t = 0; t < kContextChars; ++t) {
      const uint32_t at = kHistoryTables + t;
      if (block[at] != kNoBlock && !(scoped_context_chars >> t & 1) && fresh(at))
        std::memset(m.context_chars[t] + block[at] * 256, 0, 256);
    }
    const uint32_t pairs = kHistoryTables + kContextChars;
    if (!epoch_logged)
      for (uint32_t k = 0; k < 4; ++k)
        if (fresh(pairs + k)) std::memset(m.pair_tables[k] + block[pairs + k] * 256, 0, 256);
    if (fresh(pairs + 4)) std::memset(m.last_pair_table + block[pairs + 4] * 256, 0, 256);
  }
}

void begin_symbol(SymbolModel& m, const uint8_t* a, uint32_t L) {
  HashedKeys keys;
  BlockSymbol blocks;
  begin_symbol_inputs(m, a, L, keys, blocks);
  begin_block_symbol(m, blocks, m.inputs);
  hashed_begin(m, keys);
  for (uint32_t k = 0; k < kHashedContexts; ++k)
    if (!(keys.present >> k & 1)) m.inputs[kHashedSlot[k]] = 0;
}

void hashed_begin(SymbolModel& m, const HashedKeys& keys) {
  // The buckets of the previous symbol's second lookups.
  if (m.hashed_symbols <= kRunLoggedSymbols) log_second_buckets(m);
  m.hashed_available = keys.present;
  m.hashed_count = 0;
  for (uint32_t k : {0, 1, 2, 3, 5, 4, 6, 7, 8}) {
    if (!(keys.present >> k & 1)) continue;
    bucket_select(m.hashed[k], m.cursors[k], keys.hash[k]);
    m.hashed_order[m.hashed_count++] = uint8_t(k);
  }
  if (m.hashed_symbols < kRunLoggedSymbols) log_first_buckets(m);
  if (m.hashed_symbols <= kRunLoggedSymbols) ++m.hashed_symbols;
}

void lists_begin(SymbolModel& m, uint32_t s, uint32_t run_count) {
  lists_update(m.lists, uint8_t(s), run_count);
}

void hashed_prefetch(const SymbolModel& m, const HashedKeys& keys) {
  for (uint32_t k = 0; k < kHashedContexts; ++k)
    if (keys.present >> k & 1)
      __builtin_prefetch(m.hashed[k].base + bucket_first_index(keys.hash[k], m.hashed[k].mask), 1);
}

void begin_symbol_inputs(SymbolModel& m, const uint8_t* a, uint32_t L, HashedKeys& keys, BlockSymbol& blocks,
                         bool lists_here, bool fetch_hashed) {
  // 1. Context length and its running average; the string is kept.
  m.smooth_length = (L + 4 + 7 * m.smooth_length) >> 3;
  m.context_length = L;
  std::memcpy(m.context_copy, a, L);

  // 2. Symbols seen in each order's current context.
  for (uint32_t k = 0; k <= L; ++k) m.block_counts[k] += 1;

  // 3. Orders whose context symbol changed start over (the
  // context-character and history tables in begin_block_symbol).
  blocks.new_first = 0;
  if (L >= 1) {
    if (m.stored[0] != a[0]) {
      clear_block_tables(m);
      blocks.new_first = 1;
      m.block_counts[1] = 0;
      m.stored[0] = a[0];
      m.stored[1] = 0xFFFF;
    }
    for (uint32_t j = 1; j < L; ++j) {
      if (m.stored[j] != a[j]) {
        m.block_counts[j + 1] = 0;
        std::memset(m.orders[j].states, 0, 256);
        for (uint16_t& c : m.orders[j].counters) c = 0x8000;
        m.stored[j] = a[j];
        m.stored[j + 1] = 0xFFFF;
        if (j <= 5) m.order_hash[j] = a[j] * kOrderKeys[j];
      }
    }
    if (m.stored_smooth[0] != a[0]) {
      m.stored_smooth[0] = a[0];
      m.stored_smooth[1] = 0xFFFF;
    }
  }

  // 4. The smoothed orders follow the kept string, which may be longer than L.
  for (uint32_t j = 1; j < m.smooth_length; ++j) {
    uint8_t c = m.context_copy[j];
    if (m.stored_smooth[j] != c) {
      m.stored_smooth[j] = c;
      m.stored_smooth[j + 1] = 0xFFFF;
      std::memset(m.smooth[j], 0, 256);
    }
  }

  // 5. The first mixer's weight set.
  m.mixer_select = (m.block_counts[L] > 8) + 2 * ((L > 1) + (L > 2) + (L > 3));

  // 6. Symbol history and runs.
  uint32_t s = m.c0 & 0xFF;
  m.history = (m.history << 8) | m.last;
  m.follower[m.last] = uint8_t(s);
  m.c0 = 1;
  m.bit = 0;
  m.run_count += 1;
  uint32_t run_old = m.run_history;
  if (s != m.last) {
    m.last = s;
    m.run_history = (m.run_history << 8) | s;
    m.run_count = 0;
  }
  uint32_t s1 = m.history & 0xFF, s2 = (m.history >> 8) & 0xFF;

  // 7. Hashed contexts: their keys (hashed_begin selects their buckets).
  const uint32_t* H = m.order_hash;
  uint32_t lo = s, mid = s1, hi = s2;
  sort3(lo, mid, hi);
  const bool cond[kHashedContexts] = {L > 2, L > 3, L > 3, L > 3, L > 4, L > 5, L > 1, true, true};
  const uint32_t hash[kHashedContexts] = {
      H[1] + H[2],
      H[1] + H[2] + H[3],
      H[1] + H[3],
      H[2] + H[3],
      H[2] + H[3] + H[4],
      H[4] + H[5],
      s * K5 + H[1],
      mid * 0x1FFDE438u + lo * 0x663477C8u + hi * 0x3B22A4FBu,
      s2 * K3 + s1 * K4 + s * K5,
  };
  keys.present = 0;
  for (uint32_t k = 0; k < kHashedContexts; ++k) {
    keys.hash[k] = hash[k];
    keys.present |= uint32_t(cond[k]) << k;
    // The line of a context's four candidate buckets, far out in its large
    // table: fetched now, while the rest of the symbol's work runs, rather
    // than when hashed_begin looks in it.
    if (cond[k] && fetch_hashed)
      __builtin_prefetch(m.hashed[k].base + bucket_first_index(hash[k], m.hashed[k].mask), 1);
  }

  // 8 and 9 are begin_block_symbol's; the pair tables' blocks are logged here.
  blocks.history = m.history;
  blocks.run_history = m.run_history;
  blocks.run_old = run_old;
  const uint32_t kept = L < sizeof blocks.context ? L : uint32_t(sizeof blocks.context);
  std::memcpy(blocks.context, a, kept);
  blocks.length = uint8_t(L);
  blocks.last = uint8_t(s);
  if (m.epoch_symbols < kEpochLoggedSymbols) log_epoch_pairs(m);
  if (m.epoch_symbols <= kRunLoggedSymbols) ++m.epoch_symbols;
  if (m.run_symbols < kRunLoggedSymbols) log_run_pairs(m);
  if (m.run_symbols <= kRunLoggedSymbols) ++m.run_symbols;

  // 10. The fold of the last symbol's error flags belongs to the mixing
  // side: its first prediction of the symbol makes it.

  // 11. The ranked lists and their trees.
  if (lists_here) lists_begin(m, s, m.run_count);

  // 12. The inputs read from the last-pair, order and smoothed-order tables,
  // each with its map and slot, so that every bit walks one list (the
  // context-character and history tables' list is begin_block_symbol's);
  // the smoothed orders' second slots and the padding to a multiple of 8
  // hold 0 for all eight bits.
  int32_t* x = m.inputs;
  InputList<kOrderInputs>& list = m.order_inputs;
  list.count = 0;
  auto add = [&](uint8_t* block, uint32_t* map, uint32_t slot) { list_add(list, block, map, slot); };
  add(m.last_pair_table + s * 256, m.maps[kMapLastPair], 13);
  for (uint32_t j = 1; j < L; ++j) add(m.orders[j].states, m.maps[kMapOrder + j - 1], 67 + 2 * (j - 1));
  uint32_t smooth_end = m.smooth_length < 8 ? m.smooth_length : 8;
  uint32_t n = 67 + 2 * (L > 1 ? L - 1 : 0);
  for (uint32_t j = L > 1 ? L : 1; j < smooth_end; ++j) {
    add(m.smooth[j], m.maps[kMapSmooth + j - 1], n);
    x[n + 1] = 0;
    n += 2;
  }
  m.order_length = L;
  for (uint32_t i = 0, h = m.history; i < 4; ++i, h >>= 8)
    __builtin_prefetch(m.pair_tables[i] + (h & 0xFF) * 256, 1);
  m.input_count = n;
  for (uint32_t i = n; i < ((n + 7) & ~7u); ++i) x[i] = 0;
}

void begin_block_symbol(SymbolModel& m, const BlockSymbol& blocks, int32_t* x) {
  BlockInputs& bi = m.block_inputs;
  const uint32_t L = blocks.length;
  const uint8_t* a = blocks.context;

  // 3 (these tables): the block-scoped ones start over with the first
  // context symbol.
  if (blocks.new_first) clear_block_input_tables(m);

  const uint32_t s = blocks.last, history = blocks.history;
  const uint32_t s1 = history & 0xFF, s2 = (history >> 8) & 0xFF, s3 = (history >> 16) & 0xFF,
                 s4 = history >> 24;
  const uint32_t d1 = (blocks.run_history >> 8) & 0xFF, d2 = (blocks.run_history >> 16) & 0xFF,
                 d3 = blocks.run_history >> 24;
  const uint32_t r0 = blocks.run_old & 0xFF, r1 = (blocks.run_old >> 8) & 0xFF,
                 r2 = (blocks.run_old >> 16) & 0xFF;

  // 8. Context-character blocks.
  int32_t* cc = bi.context_char_block;
  for (uint32_t t = 0; t < 8; ++t) cc[t] = L > t + 1 ? int32_t(a[t + 1]) * 256 : -1;
  cc[8] = L > 1 ? int32_t((a[0] & 15) * 16 + (a[1] & 15)) * 256 : -1;
  cc[9] = L > 2 ? int32_t((a[1] & 15) * 16 + (a[2] & 15)) * 256 : -1;
  cc[10] = L > 2 ? int32_t(((a[0] & 7) * 8 + (a[1] & 7)) * 4 + (a[2] & 3)) * 256 : -1;
  cc[11] = L > 2 ? int32_t((a[1] & 0xF0) + (a[2] >> 4)) * 256 : -1;
  cc[12] = L > 3 ? int32_t((a[1] & 0xF0) + (a[3] >> 4)) * 256 : -1;
  cc[13] = L > 3 ? int32_t((a[1] & 0xE0) + ((a[2] & 0xE0) >> 3) + (a[3] >> 6)) * 256 : -1;

  // 9. History blocks, checked by the context value's upper bits.
  uint32_t S = 763 * s;
  const uint32_t v[kHistoryTables] = {
      S + 191 * s4,
      191 * s4 + 131 * s1,
      S + 191 * s4 + 227 * s2,
      S + 191 * s4 + 157 * s3,
      S + 191 * s4 + 157 * s3 + 227 * s2,
      S + 157 * s3,
      S + 157 * s3 + 227 * s2,
      S + 227 * s2,
      S + 131 * s1,
      65551 * r1 + 32377 * r0,
      S + 65551 * d1,
      S + 191 * d2,
      S + 65551 * d3,
      65551 * r1 + 32377 * r0 + 44201 * r2,
      S + 65551 * d1 + 191 * d2,
  };
  for (uint32_t t = 0; t < kHistoryTables; ++t)
    bi.history_block[t] = history_block(m.history_tables[t], v[t]);
  if (bi.epoch_symbols < kEpochLoggedSymbols) log_epoch_block_inputs(m);
  if (bi.epoch_symbols <= kRunLoggedSymbols) ++bi.epoch_symbols;
  if (bi.run_symbols < kRunLoggedSymbols) log_run_block_inputs(m);
  if (bi.run_symbols <= kRunLoggedSymbols) ++bi.run_symbols;

  // 12 (these tables' inputs): each with its map and slot; the slots of the
  // absent ones hold 0 for all eight bits.
  InputList<kBlockInputs>& list = bi.list;
  list.count = 0;
  auto add = [&](uint8_t* block, uint32_t* map, uint32_t slot) { list_add(list, block, map, slot); };
  for (uint32_t t = 0; t < kContextChars; ++t) {
    if (cc[t] < 0)
      x[16 + t] = 0;
    else
      add(m.context_chars[t] + cc[t], m.maps[kMapContextChar + t], 16 + t);
  }
  for (uint32_t t = 0; t < kHistoryTables; ++t) add(bi.history_block[t], m.maps[kMapHistory + t], 45 + t);
}

}  // namespace scrimp
