// The bit predictor: up to 105 stretched predictions mixed by two mixers,
// refined by a chain of maps and adjusters, and the matching updates.
#include "entropy/primitives.h"
#include "model/mix_kernels.h"
#include "model/symbol_model.h"

namespace scrimp {

namespace {

inline int32_t st(uint32_t p) { return StretchCentred[p]; }
// A prediction squeezed toward one half, then stretched.
inline int32_t sq7(uint32_t p) { return st((7 * p + 2052) >> 3); }

inline uint32_t floor_log2(uint32_t x) { return x ? 31 - __builtin_clz(x) : 0; }

// Match code of reference symbol v: bit 0 is v's bit at this position, bit 1
// says whether the bits coded so far agree with v's.
inline uint32_t match_code(uint32_t v, uint32_t c0, uint32_t b) {
  uint32_t u = (v + 256) >> (7 - b);
  return (u & 1) + 2 * (c0 == (u >> 1));
}

// Records the state inputs of a bit for its update.
struct UseRecorder {
  StateUse* use;
  uint32_t* entry;

  // Reads the input's state and map entry; remembers the entry and where both are.
  inline uint32_t read(uint8_t* at, uint32_t* map, uint32_t& s) {
    s = *at;
    uint32_t e = map[s];
    *use++ = {at, map + s};
    *entry++ = e;
    return e;
  }
  // A state-table input: its map's prediction, stretched.
  inline int32_t input(uint8_t* at, uint32_t* map) {
    uint32_t s;
    return st(history_predict(read(at, map, s)));
  }
  // The same, 0 while the state is empty.
  inline int32_t known(uint8_t* at, uint32_t* map) {
    uint32_t s;
    int32_t v = st(history_predict(read(at, map, s)));
    return s ? v : 0;
  }
};

inline int32_t tree_input(const RankedList& l, uint32_t c0) {
  return st(tree_probability(l.tree.zeros(c0), l.tree.ones(c0)));
}

// The ranked lists' inputs of a bit.
inline void lists_part(SymbolModel& m, int32_t* x, uint32_t c0) {
  const RankedLists& l = m.lists;
  x[5] = tree_input(l.second, c0);
  x[9] = tree_input(l.decay, c0);
  x[35] = tree_input(l.pair, c0);
  int32_t front = tree_input(l.front, c0);
  x[61] = front;
  x[62] = st(adjuster_predict(m.front_adjuster[c0], 2 * front, m.list_uses[0]));
  int32_t recency = tree_input(l.recency, c0);
  x[63] = recency;
  x[64] = st(adjuster_predict(m.recency_adjuster[c0], 2 * recency, m.list_uses[1]));
  x[66] = tree_input(l.climb, c0);
}

inline void lists_bit_part(SymbolModel& m, int y) {
  adjuster_update(m.list_uses[0], y, 1);
  adjuster_update(m.list_uses[1], y, 3);
}

// The inputs of a list of blocks for a bit: each one's state through its
// map into its slot.
template <uint32_t N>
inline void list_part(InputList<N>& list, int32_t* x, uint32_t c0, uint32_t b) {
  const uint32_t n = list.count;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t s = list.states[i][c0];
    uint32_t e = list.maps[i][s];
    list.entries[i] = e;
    int32_t v = st(history_predict(e));
    x[list.slots[i]] = s ? v : 0;
  }
  // The states indexed by c0 leave the first line of their block at bits 6
  // and 7: the next bit's lines are fetched a bit ahead.
  if (b == 5 || b == 6)
    for (uint32_t i = 0; i < n; ++i) __builtin_prefetch(list.states[i] + 2 * c0, 1);
}

// Their update with the bit: the map entries, all at once, then the entries
// and states written back.
template <uint32_t N>
inline void list_update(InputList<N>& list, uint32_t c0, int y) {
  const uint32_t n = list.count;
  mix_kernels().history_update(list.entries, n, y);
  const uint8_t* next = &StateTable[0][y];  // next[2 * state]: the state after y
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t* at = list.states[i] + c0;
    uint32_t s = *at;
    list.maps[i][s] = list.entries[i];
    *at = next[2 * s];
  }
}

// The input side of a prediction: every input into m.inputs (without the
// hashed contexts' when kHashed is false, without the ranked lists' when
// kLists is false, without the block inputs' when kBlocks is false), and
// what the update needs to find them again.
template <bool kHashed, bool kLists, bool kBlocks>
inline MixContext inputs_part(SymbolModel& m) {
  const uint32_t c0 = m.c0, b = m.bit, L = m.context_length;
  const uint32_t last = m.last;
  const uint32_t s1 = m.history & 0xFF, s2 = (m.history >> 8) & 0xFF, s3 = (m.history >> 16) & 0xFF,
                 s4 = m.history >> 24;
  const uint32_t m0 = match_code(last, c0, b), m1 = match_code(s1, c0, b), m2 = match_code(s2, c0, b),
                 m3 = match_code(s3, c0, b), mf = match_code(m.follower[last], c0, b);
  m.m0 = m0;

  // The fixed slots; begin_symbol has zeroed those of absent inputs.
  int32_t* x = m.inputs;
  UseRecorder u{m.uses, m.use_entries};
  uint32_t(*maps)[256 + 16] = m.maps;

  uint32_t oz = m.order_zero_counters[c0] >> 4;
  x[0] = sq7(oz);
  x[1] = st(adjuster_predict(m.input_adjuster1[c0], 2 * st(oz), m.input_uses[0]));
  {
    uint32_t s;
    x[2] = sq7(history_predict(u.read(&m.zero_table[c0], maps[kMapZero], s)));
  }
  x[3] = u.input(&m.select_table[m.mixer_select * 256 + c0], maps[kMapSelect]);
  x[4] = u.input(&m.follower_table[b + 8 * (mf + 4 * m0)], maps[kMapFollower]);
  x[6] = u.input(&m.pair_tables[1][s2 * 256 + c0], maps[kMapPair2]);
  x[7] = u.input(&m.pair_tables[2][s3 * 256 + c0], maps[kMapPair3]);
  x[8] = u.input(&m.pair_tables[3][s4 * 256 + c0], maps[kMapPair4]);
  // 5, 9: ranked lists
  x[10] = u.input(&m.match_table[m0 * 256 + c0], maps[kMapMatch]);
  x[11] = u.input(&m.length_table[b + 8 * (m0 + 4 * (L < 15 ? L : 15))], maps[kMapLength]);
  x[12] = u.input(&m.last_table[last * 16 + 8 * (m0 >> 1) + b], maps[kMapLast]);
  // 13: a block input
  m.match_index = b + 8 * (m0 + 4 * (m1 + 4 * (m2 + 4 * m3)));
  x[14] = st(m.match_counters[m.match_index]);
  x[15] = u.input(&m.length_pair_table[L * 256 + c0], maps[kMapLengthPair]);
  // 16-29: block inputs
  x[30] = sq7(m.order_zero_bounded[c0]);
  // 31-34, 36-40: hashed inputs
  // 35: a ranked list
  x[41] = u.input(&m.pair_tables[0][s1 * 256 + c0], maps[kMapPair1]);
  m.bit_counter_index = 2 * b + (c0 & 1);
  uint32_t bc = m.bit_counters[m.bit_counter_index] >> 4;
  x[42] = sq7(bc);
  x[43] = st(adjuster_predict(m.input_adjuster2[m.bit_counter_index], 2 * st(bc), m.input_uses[1]));
  x[44] = st(m.order_zero_static[c0] >> 4);
  // 45-59: block inputs
  x[60] = st(m.slow_counters[c0] >> 4);
  // 61-64: ranked lists
  x[65] = u.input(&m.first_table[c0], maps[kMapFirst]);
  // 66: a ranked list
  if (kLists) lists_part(m, x, c0);
  // 67 on: order j's block input and its counter in slots 67 + 2 (j - 1) and
  // the one after; then the smoothed orders' block inputs, each followed by 0.
  for (uint32_t j = 1; j < m.order_length; ++j) x[68 + 2 * (j - 1)] = st(m.orders[j].counters[m0] >> 4);
  list_part(m.order_inputs, x, c0, b);
  // 16-29, 45-59.
  if (kBlocks) list_part(m.block_inputs.list, x, c0, b);
  if (kHashed) {
    for (uint32_t i = 0, count = m.hashed_count; i < count; ++i) {
      uint32_t k = m.hashed_order[i];
      x[kHashedSlot[k]] = u.known(m.cursors[k].cursor, maps[kMapHashed + k]);
    }
  }
  m.use_count = uint32_t(u.use - m.uses);
  // As the block inputs' (list_part): for the inputs that are not indexed
  // by c0, the address is just one more line to fetch.
  if (b == 5 || b == 6)
    for (const StateUse *p = m.uses, *end = u.use; p < end; ++p) __builtin_prefetch(p->state + c0, 1);

  // The slots up to the next multiple of 8 hold 0 for the vector kernels.
  const uint32_t n = m.input_count, n8 = (n + 7) & ~7u;
  m.mixer_width = n8;
  MixContext c;
  c.run_count = m.run_count;
  c.c0 = uint16_t(c0);
  c.last = uint8_t(last);
  c.select = uint8_t(m.mixer_select);
  c.m0 = uint8_t(m0);
  c.bit = uint8_t(b);
  c.count = uint8_t(n);
  c.width = uint8_t(n8);
  c.long_context = L > 1;
  return c;
}

// The mixing side of a prediction.
inline uint32_t mixing_part(SymbolModel& m, const int32_t* x, const MixContext& c) {
  // Large errors of the last symbol, folded to one flag per bit pair, once
  // per symbol before its first bit.
  if (c.bit == 0) {
    uint32_t e = m.error_flags;
    m.error_flags = ((e & 0xC0) ? 8 : 0) | ((e & 0x30) ? 4 : 0) | ((e & 0x0C) ? 2 : 0) | ((e & 0x03) ? 1 : 0);
  }
  const uint32_t c0 = c.c0, last = c.last, run_count = c.run_count;
  uint32_t g = floor_log2(run_count);
  uint16_t* const row_a = m.refine_a + c0 * 17;
  ScaleAdjuster& stage1 = m.stage_adjuster1[c0 | (last << 8)];
  uint16_t* const row_b = m.refine_b + ((m.error_flags & 31) * 256 + c0) * 16;
  uint16_t* const row_c = m.refine_c + ((c.long_context + 2 * (g < 3 ? g : 3)) * 256 + c0) * 17;
  // The refinement chain runs from one table to the next, each look-up
  // waiting for the last: their rows are fetched while the mixers add up.
  __builtin_prefetch(row_a, 1);
  __builtin_prefetch(row_a + 16, 1);
  __builtin_prefetch(&stage1, 1);
  __builtin_prefetch(row_b, 1);
  __builtin_prefetch(row_c, 1);
  __builtin_prefetch(row_c + 16, 1);

  // Both mixers see the same inputs, each with its own weights.
  Mixer<kMixerSlots, kMixerSets>& A = m.mixer_a;
  Mixer<kMixerSlots, 1>& B = m.mixer_b;
  mixer_begin(A, c.select);
  mixer_begin(B, 0);
  A.count = B.count = c.count;
  mix_kernels().dot2(x, A.weights[A.set], B.weights[0], c.width, &A.dot, &B.dot);
  uint32_t pa = mixer_output_warm(A);
  uint32_t pb = mixer_output(B, 19);
  uint32_t p = (pb + 1 + pa) >> 1;

  // Refinement chain.
  uint32_t r = refine17(row_a, uint32_t(A.s), m.refine_points[0]);
  p = (3 * p + 2 + r) >> 2;
  r = uint32_t(adjuster_predict(stage1, 2 * st(p), m.stage_uses[0]));
  p = (5 * p + 4 + 3 * r) >> 3;
  r = refine16(row_b, StretchTable[p], m.refine_points[1]);
  p = (5 * p + 4 + 3 * r) >> 3;
  r = refine17_fine(row_c, StretchTable[p], m.refine_points[2]);
  p = (5 * p + 4 + 3 * r) >> 3;
  uint32_t g2 = floor_log2(run_count >> 2);
  uint32_t row2 = c.m0 + 4 * g2;
  r = uint32_t(adjuster_predict(m.stage_adjuster2[row2 < 7 ? row2 : 7], 2 * st(p), m.stage_uses[1]));
  p = (r + 2 + 3 * p) >> 2;
  p = final_guard(p, run_count);
  m.final_p = p;
  return p;
}

inline void mixing_update(SymbolModel& m, const int32_t* x, uint32_t width, int y) {
  const int32_t target = y * 4095;
  int32_t err = target - int32_t(m.final_p);
  m.error_flags = (m.error_flags << 1) | uint32_t(err > 950 || err < -950);

  // First mixer: error of the final probability times 7, shift 16 (15 while
  // young); second: its own error times 31/4, shift 15 (14). Both errors stay
  // below 2^15, so the products are exact in 32 bits.
  Mixer<kMixerSlots, kMixerSets>& A = m.mixer_a;
  Mixer<kMixerSlots, 1>& B = m.mixer_b;
  mix_kernels().train2(A.weights[A.set], B.weights[0], x, width, err * 7, A.uses < 64 ? 15 : 16,
                       ((target - B.p) * 31) >> 2, B.uses < 64 ? 14 : 15);

  adjuster_update(m.stage_uses[0], y, 4);
  adjuster_update(m.stage_uses[1], y, 4);
  refine_update_both(m.refine_points[0], y);
  refine_scaled_update_near(m.refine_points[1], y);
  refine17_update_near(m.refine_points[2], y);
}

// The hashed contexts advance in their buckets.
inline void hashed_advance(SymbolModel& m, int y) {
  for (uint32_t i = 0, count = m.hashed_count; i < count; ++i) {
    uint32_t h = m.hashed_order[i];
    bucket_advance(m.hashed[h], m.cursors[h], y);
    if (m.cursors[h].bits == 3) bucket_prefetch_second(m.hashed[h], m.cursors[h]);
  }
}

template <bool kHashed, bool kLists, bool kBlocks>
inline void inputs_update(SymbolModel& m, int y) {
  const uint32_t c0 = m.c0;
  const MixKernels& k = mix_kernels();
  m.c0 = 2 * c0 + uint32_t(y);
  m.bit += 1;

  // The map entries, all at once, then the entries and states written back.
  list_update(m.order_inputs, c0, y);
  if (kBlocks) list_update(m.block_inputs.list, c0, y);
  const uint32_t uses = m.use_count;
  k.history_update(m.use_entries, uses, y);
  const uint8_t* next = &StateTable[0][y];  // next[2 * state]: the state after y
  for (uint32_t i = 0; i < uses; ++i) {
    StateUse u = m.uses[i];
    *u.entry = m.use_entries[i];
    *u.state = next[2 * *u.state];
  }
  if (kHashed) hashed_advance(m, y);

  m.order_zero_counters[c0] = shift_counter_updated(m.order_zero_counters[c0], y, 4);
  m.order_zero_bounded[c0] = bounded_updated(m.order_zero_bounded[c0], y, 425);
  m.bit_counters[m.bit_counter_index] = shift_counter_updated(m.bit_counters[m.bit_counter_index], y, 2);
  m.slow_counters[c0] = shift_counter_updated(m.slow_counters[c0], y, 8);
  m.match_counters[m.match_index] = bounded_slow_updated(m.match_counters[m.match_index], y);
  for (uint32_t j = 1; j < m.order_length; ++j) {
    uint16_t& c = m.orders[j].counters[m.m0];
    c = shift_counter_updated(c, y, 6);
  }
  adjuster_update(m.input_uses[0], y, 2);
  adjuster_update(m.input_uses[1], y, 2);
  if (kLists) lists_bit_part(m, y);
}

}  // namespace

uint32_t predict(SymbolModel& m) {
  MixContext c = inputs_part<true, true, true>(m);
  return mixing_part(m, m.inputs, c);
}

void update(SymbolModel& m, int y) {
  mixing_update(m, m.inputs, m.mixer_width, y);
  inputs_update<true, true, true>(m, y);
}

MixContext predict_inputs(SymbolModel& m) { return inputs_part<true, true, true>(m); }

void update_inputs(SymbolModel& m, int y) { inputs_update<true, true, true>(m, y); }

MixContext predict_unhashed_inputs(SymbolModel& m, bool lists_here, bool blocks_here) {
  if (blocks_here) return lists_here ? inputs_part<false, true, true>(m) : inputs_part<false, false, true>(m);
  return lists_here ? inputs_part<false, true, false>(m) : inputs_part<false, false, false>(m);
}

void update_unhashed_inputs(SymbolModel& m, int y, bool lists_here, bool blocks_here) {
  if (blocks_here) {
    if (lists_here)
      inputs_update<false, true, true>(m, y);
    else
      inputs_update<false, false, true>(m, y);
  } else {
    if (lists_here)
      inputs_update<false, true, false>(m, y);
    else
      inputs_update<false, false, false>(m, y);
  }
}

void block_predict(SymbolModel& m, int32_t* x, const MixContext& c) {
  list_part(m.block_inputs.list, x, c.c0, c.bit);
}

void block_update(SymbolModel& m, const MixContext& c, int y) { list_update(m.block_inputs.list, c.c0, y); }

void lists_predict(SymbolModel& m, int32_t* x, uint32_t c0) { lists_part(m, x, c0); }

void lists_update_bit(SymbolModel& m, int y) { lists_bit_part(m, y); }

void hashed_predict(SymbolModel& m, int32_t* x) {
  UseRecorder u{m.hashed_uses, m.hashed_entries};
  for (uint32_t k = 0; k < kHashedContexts; ++k) x[kHashedSlot[k]] = 0;
  for (uint32_t i = 0, count = m.hashed_count; i < count; ++i) {
    uint32_t k = m.hashed_order[i];
    x[kHashedSlot[k]] = u.known(m.cursors[k].cursor, m.maps[kMapHashed + k]);
  }
  m.hashed_use_count = uint32_t(u.use - m.hashed_uses);
}

void hashed_update(SymbolModel& m, int y) {
  const uint32_t uses = m.hashed_use_count;
  mix_kernels().history_update(m.hashed_entries, uses, y);
  const uint8_t* next = &StateTable[0][y];
  for (uint32_t i = 0; i < uses; ++i) {
    StateUse u = m.hashed_uses[i];
    *u.entry = m.hashed_entries[i];
    *u.state = next[2 * *u.state];
  }
  hashed_advance(m, y);
}

uint32_t mix_predict(SymbolModel& m, const int32_t* inputs, const MixContext& c) {
  return mixing_part(m, inputs, c);
}

void mix_update(SymbolModel& m, const int32_t* inputs, const MixContext& c, int y) {
  mixing_update(m, inputs, c.width, y);
}

}  // namespace scrimp
