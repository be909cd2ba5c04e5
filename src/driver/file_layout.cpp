/*
 * Codes the container's front part in both directions: the header varint as plain bytes, then the
 * primary index and symbol counts through the range coder. Each decoder must repeat its encoder's
 * decisions, limits and probability updates in the same order, or everything after the first
 * difference decodes wrongly. The space code carries the measured rank-code size, coarsely, to the
 * decoder that sizes its store from it.
 */
#include "driver/file_layout.h"

namespace scrimp {

int encode_header_value(uint64_t v, uint8_t* out) {
  int n = 0;
  while (v > 127) {
    out[n++] = static_cast<uint8_t>((v & 127) + 128);
    // The subtraction gives each value a single encoding, since a longer form starts where the
    // shorter ends. For example, 300 becomes 172, 1, read back as 44 + (1 + 1) * 128.
    v = (v >> 7) - 1;
  }
  out[n++] = static_cast<uint8_t>(v);
  return n;
}

int write_header_value(ByteStream& stream, uint64_t v) {
  uint8_t bytes[kHeaderBufferBytes];
  int n = encode_header_value(v, bytes);
  for (int i = 0; i < n; ++i) write_byte(stream, bytes[i]);
  return n;
}

HeaderStatus read_header(ByteStream& stream, Header& header) {
  // acc collects V + 64 = L * 64 + K. Six bytes shift by at most 35 bits, so
  // the sum stays far below 2^64 and no shift reaches 64.
  uint64_t acc = 64;
  int shift = 0;
  header = Header{};
  for (int i = 0; i < kMaxHeaderBytes; ++i) {
    uint64_t before = stream.past_end;
    uint8_t b = read_byte(stream);
    // header.bytes counts real bytes only, so it stays 0 for an empty file; decompress_file uses
    // that to tell an empty input from a cut header.
    if (stream.past_end != before) return HEADER_TRUNCATED;
    header.bytes = i + 1;
    acc += (uint64_t(b & 127) + (shift > 0 ? 1 : 0)) << shift;
    if (b < 128) {
      // Starting acc at 64 undoes the L - 1 of header_value, leaving L above the low six bits and
      // K in them.
      header.symbol_count = acc >> 6;
      header.space_code = static_cast<uint32_t>(acc & 63);
      return header.symbol_count > kMaxSymbolCount ? HEADER_TOO_LARGE : HEADER_OK;
    }
    shift += 7;
  }
  return HEADER_TOO_LONG;
}

// Keeps lo <= primary < hi; a 1 bit selects the lower half. For L = 5 and P = 3 the midpoints 2,
// 3, 4 give bits 0, 0, 1.
void encode_primary_index(RangeCoder& rc, uint32_t primary, uint32_t symbol_count) {
  uint64_t lo = 0, hi = symbol_count;
  for (;;) {
    uint64_t mid = (lo + hi) / 2;
    if (mid <= lo) return;
    int bit = primary < mid;
    encode_bit(rc, bit, kHalf);
    (bit ? hi : lo) = mid;
  }
}

uint32_t decode_primary_index(RangeCoder& rc, uint32_t symbol_count) {
  uint64_t lo = 0, hi = symbol_count;
  for (;;) {
    uint64_t mid = (lo + hi) / 2;
    // For L >= 1 the result is below L whatever bits were decoded, so damaged input still gives an
    // index in range.
    if (mid <= lo) return static_cast<uint32_t>(lo);
    (decode_bit(rc, kHalf) ? hi : lo) = mid;
  }
}

void number_coder_reset(NumberCoder& state) {
  for (uint16_t& p : state.probs) p = 32768;
  state.limit = 0;
}

namespace {

// Moves a prefix probability 1/16 of the way towards the coded bit, rounding
// with a flooring shift.
inline void update_prefix_prob(uint16_t& p, int bit) {
  // From 32768, a 1 bit gives 34816 and a 0 bit 30720. The rounding keeps p within 8..65529, so it
  // always fits 16 bits.
  int32_t delta = (bit ? 65536 : 0) - int32_t(p) + 8;
  p = static_cast<uint16_t>(p + (delta >> 4));
}

}  // namespace

// Codes floor(log2(value)) as a run of adaptive 1 bits, then the bits below the top one at even
// odds. With limit 3, value 5 is prefix 1, 1, 0 and then 0, 1. A run that reaches the limit has no
// closing 0.
void encode_number(RangeCoder& rc, NumberCoder& state, uint32_t value) {
  uint32_t m = 0;
  for (uint32_t j = 0; j < state.limit; ++j) {
    int bit = (value >> (j + 1)) != 0;
    encode_bit(rc, bit, state.probs[j] >> 4);
    update_prefix_prob(state.probs[j], bit);
    if (!bit) break;
    ++m;
  }
  // An empty prefix means 0 or 1, so one bit is still needed to tell them apart.
  uint32_t r = m > 0 ? m : 1;
  for (uint32_t i = r; i-- > 0;) encode_bit(rc, (value >> i) & 1, kHalf);
}

uint32_t decode_number(RangeCoder& rc, NumberCoder& state) {
  uint32_t m = 0;
  for (uint32_t j = 0; j < state.limit; ++j) {
    int bit = decode_bit(rc, state.probs[j] >> 4);
    update_prefix_prob(state.probs[j], bit);
    if (!bit) break;
    ++m;
  }
  uint32_t r = m > 0 ? m : 1;
  uint32_t w = 0;
  for (uint32_t i = 0; i < r; ++i) w = (w << 1) | decode_bit(rc, kHalf);
  // Restores the top bit, which the prefix implies and the encoder did not send.
  return m == 0 ? w : (uint32_t(1) << m) + w;
}

void encode_symbol_counts(RangeCoder& rc, const uint32_t counts[256], uint32_t symbol_count) {
  NumberCoder state;
  number_coder_reset(state);
  state.limit = floor_log2(symbol_count);
  encode_number(rc, state, counts[0]);
  uint64_t sum = counts[0];
  for (int k = 1; k <= 254 && sum < symbol_count; ++k) {
    // No count can exceed what remains of L, so the limit shrinks with the remainder and saves
    // prefix bits. The probabilities carry over from count to count.
    state.limit = floor_log2(symbol_count - sum);
    encode_number(rc, state, counts[k]);
    sum += counts[k];
  }
}

CountsStatus decode_symbol_counts(RangeCoder& rc, uint32_t symbol_count, uint32_t counts[256]) {
  NumberCoder state;
  number_coder_reset(state);
  // The loop below stops once the sum reaches L, so the counts it does not reach must already be
  // zero.
  for (int k = 0; k < 256; ++k) counts[k] = 0;
  state.limit = floor_log2(symbol_count);
  counts[0] = decode_number(rc, state);
  uint64_t sum = counts[0];
  for (int k = 1; k <= 254 && sum < symbol_count; ++k) {
    state.limit = floor_log2(symbol_count - sum);
    counts[k] = decode_number(rc, state);
    sum += counts[k];
  }
  // The limit bounds only the bit length: with 5 left, it is 2 and a number up to 7 can decode.
  // This test must precede the subtraction, which would otherwise wrap.
  if (sum > symbol_count) return COUNTS_TOO_LARGE;
  counts[255] = static_cast<uint32_t>(symbol_count - sum);
  return COUNTS_OK;
}

const char* damage_message(Damage damage) {
  switch (damage) {
    case Damage::header_truncated:
      return "it ends inside its header (truncated?)";
    case Damage::header_too_long:
      return "its header is longer than 6 bytes";
    case Damage::header_too_large:
      return "its header declares a length of 2^31 bytes or more";
    case Damage::counts_exceed_length:
      return "its symbol counts add up to more than the length in its header";
    case Damage::lengths_not_a_code:
      return "its rank-code lengths do not form a complete prefix code";
    case Damage::rank_without_code:
      return "a decoded symbol has no code in its rank-code length table";
    case Damage::stream_truncated:
      return "it ends before its coded stream does (truncated?)";
    case Damage::trailing_bytes:
      return "bytes follow the end of its coded stream";
    case Damage::final_byte_mismatch:
      return "its last byte is not the one that ends its coded stream";
    case Damage::lengths_mismatch:
      return "its rank-code lengths are not those of its decoded transform (truncated?)";
    case Damage::space_code_mismatch:
      return "its space code is not that of its decoded transform (truncated?)";
    case Damage::transform_inconsistent:
      return "its decoded transform does not invert to a text of the declared length";
  }
  return "unknown damage";
}

uint32_t space_code(uint32_t symbol_count, uint64_t rank_code_bytes) {
  uint64_t eighth = symbol_count / 8;
  uint64_t rest = symbol_count - eighth;
  // Guards the division for L = 0 and keeps the unsigned subtraction from wrapping. For L = 800
  // and 450 bytes, k = 64 * 350 / 700 = 32.
  if (rest == 0 || rank_code_bytes <= eighth) return 0;
  uint64_t k = 64 * (rank_code_bytes - eighth) / rest;
  return k > kMaxSpaceCode ? kMaxSpaceCode : static_cast<uint32_t>(k);
}

uint32_t rank_store_bytes(uint32_t symbol_count, uint32_t space_code) {
  uint64_t eighth = symbol_count / 8;
  uint64_t rest = symbol_count - eighth;
  // K + 1 makes up for the rounding down in space_code. With L = 800 and K = 32 this gives 100 +
  // 1014 + 360 = 1474 bytes, enough for the 450 measured.
  return static_cast<uint32_t>(eighth + 1014 + rest * (space_code + 1) / 64);
}

}  // namespace scrimp
