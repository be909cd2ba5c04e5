#include "model/code_length_table.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "entropy/primitives.h"
#include "entropy/tables.h"
#include "model/mixer.h"
#include "model/refine_map.h"

namespace scrimp {

namespace {

constexpr uint32_t kValueBits = 5;  // a length travels as a 5-bit value
constexpr uint32_t kNodes = 32;     // nodes of the 5-bit tree, 1..31 in use
constexpr int kMixerShift = 14;
constexpr int32_t kErrorScale = 7;
constexpr int kLearnShift = 15;

// The model of one coding of the table; nothing carries over between runs.
struct LengthModel {
  uint8_t node_states[kNodes];                // by tree node
  uint8_t previous_states[kNodes * kNodes];   // by previous value and node
  uint8_t magnitude_states[kNodes * kNodes];  // by floor(log2 count) and node
  uint32_t node_map[256];                     // HistoryMaps by state, one per array
  uint32_t previous_map[256];
  uint32_t magnitude_map[256];
  Mixer<3> mixer;
  uint16_t refine[kNodes * 5];  // RefineMap: a row of 5 points per node
  uint32_t previous_value;
};

void length_model_init(LengthModel& m) {
  std::memset(m.node_states, 0, sizeof m.node_states);
  std::memset(m.previous_states, 0, sizeof m.previous_states);
  std::memset(m.magnitude_states, 0, sizeof m.magnitude_states);
  std::fill(std::begin(m.node_map), std::end(m.node_map), kHistoryMapInit);
  std::fill(std::begin(m.previous_map), std::end(m.previous_map), kHistoryMapInit);
  std::fill(std::begin(m.magnitude_map), std::end(m.magnitude_map), kHistoryMapInit);
  mixer_init(m.mixer);
  // Points at stretched values -2049, -1025, -1, 1023 and 2047.
  refine_build(m.refine, kNodes, 5, 1024, 1023);
  m.previous_value = 0;
}

inline uint32_t floor_log2_or_zero(uint32_t v) { return v ? 31 - __builtin_clz(v) : 0; }

// Codes or decodes one 5-bit value, most significant bit first.
uint32_t code_value(RangeCoder& coder, LengthModel& m, uint32_t magnitude, uint32_t value,
                    TableDirection direction) {
  uint32_t node = 1;
  for (uint32_t k = 0; k < kValueBits; ++k) {
    uint8_t& s0 = m.node_states[node];
    uint8_t& s1 = m.previous_states[m.previous_value * kNodes + node];
    uint8_t& s2 = m.magnitude_states[magnitude * kNodes + node];
    uint32_t& h0 = m.node_map[s0];
    uint32_t& h1 = m.previous_map[s1];
    uint32_t& h2 = m.magnitude_map[s2];
    mixer_begin(m.mixer, 0);
    mixer_add(m.mixer, stretch(history_predict(h0)));
    mixer_add(m.mixer, stretch(history_predict(h1)));
    mixer_add(m.mixer, stretch(history_predict(h2)));
    mixer_output(m.mixer, kMixerShift);
    RefinePoint at;
    uint32_t p = refine5(m.refine + node * 5, uint32_t(m.mixer.s), at);

    int bit;
    if (direction == TableDirection::encode) {
      bit = (value >> (kValueBits - 1 - k)) & 1;
      encode_bit(coder, bit, p);
    } else {
      bit = decode_bit(coder, p);
    }

    h0 = history_updated(h0, bit);
    h1 = history_updated(h1, bit);
    h2 = history_updated(h2, bit);
    s0 = next_state(s0, bit);
    s1 = next_state(s1, bit);
    s2 = next_state(s2, bit);
    refine_scaled_update_near_fast(at, bit);
    mixer_update(m.mixer, bit, int32_t(p), kErrorScale, 0, kLearnShift);
    node = 2 * node + bit;
  }
  return node - kNodes;
}

// Ranks 0 and 1 send 31 - len; the others 32 - len, so that their usual
// length 0 becomes the value 0.
inline uint32_t value_of_length(uint32_t rank, uint32_t length) { return 31 - ((length - (rank >= 2)) & 31); }
inline uint8_t length_of_value(uint32_t rank, uint32_t value) {
  return uint8_t(((31 - value) + (rank >= 2)) & 31);
}

}  // namespace

void length_table_order(const uint32_t* counts, uint8_t* order) {
  // The key wraps for counts of 2^24 or more, the same way on both sides.
  // The ranks without a count have the keys r, already in order: only the
  // others are sorted (a short text has few), then the two runs merged.
  uint32_t keys[256], zero[256];
  uint32_t k = 0, z = 0;
  for (uint32_t r = 0; r < 256; ++r) {
    if (counts[r])
      keys[k++] = counts[r] * 256u + r;
    else
      zero[z++] = r;
  }
  std::sort(keys, keys + k);
  uint32_t i = 0, j = 0;
  for (uint32_t at = 0; at < 256; ++at)
    order[at] = uint8_t(j == z || (i < k && keys[i] < zero[j]) ? keys[i++] : zero[j++]);
}

void code_length_table(RangeCoder& coder, const uint32_t* counts, uint8_t* lengths,
                       TableDirection direction) {
  uint8_t order[256];
  length_table_order(counts, order);
  if (direction == TableDirection::decode) std::memset(lengths, 0, 256);

  LengthModel m;
  length_model_init(m);
  for (uint32_t r : order) {
    if (counts[r] == 0 && r >= 2) continue;
    uint32_t magnitude = floor_log2_or_zero(counts[r]);
    uint32_t value = direction == TableDirection::encode ? value_of_length(r, lengths[r] & 31) : 0;
    value = code_value(coder, m, magnitude, value, direction);
    if (direction == TableDirection::decode) lengths[r] = length_of_value(r, value);
    m.previous_value = value;
  }
}

}  // namespace scrimp
