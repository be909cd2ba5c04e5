// The compressed file's container: the header value (symbol count L and space
// code K as one varint), and the first sections of the coded stream that
// follows it: the primary index by bisection and the 256 symbol counts coded
// with the NumberCoder. The decoders return a status instead of stopping, so
// that a damaged file can be rejected by the caller with a clear message.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/byte_stream.h"
#include "entropy/range_coder.h"

namespace scrimp {

// The longest symbol count any compressed file carries.
constexpr uint32_t kMaxSymbolCount = 0x7FFFFFFF;
constexpr uint32_t kMaxSpaceCode = 63;
// The largest valid header value, L = 2^31 - 1 with K = 63, takes 6 bytes.
constexpr int kMaxHeaderBytes = 6;
// Room for the varint of any 64-bit value (10 bytes).
constexpr int kHeaderBufferBytes = 10;

// V = (L - 1) * 64 + K, in 64 bits.
inline uint64_t header_value(uint32_t symbol_count, uint32_t space_code) {
  return (uint64_t(symbol_count) - 1) * 64 + space_code;
}

// Writes v as a little-endian base-128 varint in which every continuation also
// subtracts one; returns the number of bytes (at most kHeaderBufferBytes).
int encode_header_value(uint64_t v, uint8_t* out);
// The same bytes written to the stream; returns their number.
int write_header_value(ByteStream& stream, uint64_t v);

enum HeaderStatus : uint32_t {
  HEADER_OK = 0,
  HEADER_TRUNCATED,  // the file ends inside the header (an empty file included)
  HEADER_TOO_LONG,   // more bytes than the longest valid header
  HEADER_TOO_LARGE,  // complete, but its symbol count is 2^31 or more
};

struct Header {
  uint64_t symbol_count = 0;  // L, from 1 up; below 2^31 when the status is HEADER_OK
  uint32_t space_code = 0;    // K, 0..63
  int bytes = 0;              // header bytes read
};

// Reads the header from the stream's current position. Stops reading at the
// byte that ends the header, or after kMaxHeaderBytes bytes.
HeaderStatus read_header(ByteStream& stream, Header& header);

// The primary index P (0 <= P < L) by bisection of 0..L with one-half bits;
// L = 1 codes no bit.
void encode_primary_index(RangeCoder& rc, uint32_t primary, uint32_t symbol_count);
uint32_t decode_primary_index(RangeCoder& rc, uint32_t symbol_count);

// Adaptive state for the numbers of the counts section.
struct NumberCoder {
  uint16_t probs[32];  // probability that a prefix bit is 1, scaled to 65536
  uint32_t limit;      // the largest number of prefix bits of the next number
};

void number_coder_reset(NumberCoder& state);
// Codes value with the current limit; floor(log2(value)) must not exceed it.
void encode_number(RangeCoder& rc, NumberCoder& state, uint32_t value);
uint32_t decode_number(RangeCoder& rc, NumberCoder& state);

// floor(log2(v)), 0 for v = 0.
inline uint32_t floor_log2(uint64_t v) { return v ? 63 - __builtin_clzll(v) : 0; }

// The symbol counts F[0..255], which add up to L: F[0] first, then each count
// while the counts so far fall short of L, F[255] never (it is the rest).
void encode_symbol_counts(RangeCoder& rc, const uint32_t counts[256], uint32_t symbol_count);

enum CountsStatus : uint32_t {
  COUNTS_OK = 0,
  COUNTS_TOO_LARGE,  // the decoded counts add up to more than L
};

// Decodes the counts of a section coded by encode_symbol_counts. On
// COUNTS_TOO_LARGE the counts are not usable.
CountsStatus decode_symbol_counts(RangeCoder& rc, uint32_t symbol_count, uint32_t counts[256]);

// The checks a decoder makes on a compressed file. The format carries no
// checksum, so a damaged file can only be told where it decodes to values no
// compressor writes; each such value has a check here, made where the value
// is decoded, before anything is allocated for it or written from it.
enum class Damage : uint32_t {
  header_truncated,        // the file ends inside its header (the empty file is that of an empty input)
  header_too_long,         // the header varint runs past 6 bytes
  header_too_large,        // the header's L is 2^31 or more (0 modulo 2^32 included)
  counts_exceed_length,    // the symbol counts F[0..254] add up to more than L
  lengths_not_a_code,      // the rank-code lengths are no complete prefix code (Kraft sum != 1)
  rank_without_code,       // a decoded symbol's rank has no code (length 0)
  stream_truncated,        // the decoder read more than 7 bytes past the end of the file
  trailing_bytes,          // the file goes on after the end of the coded stream
  final_byte_mismatch,     // the last byte is not the flush byte of the decoded stream
  lengths_mismatch,        // the rank-code lengths are not those the decoded BWT's ranks give
  space_code_mismatch,     // the header's space code is not the one the decoded BWT's rank code gives
  transform_inconsistent,  // the inverse BWT does not walk one cycle of the L rows
};

// The reason printed after "<input> is damaged: ".
const char* damage_message(Damage damage);

// The space code from the size of the rank-coded BWT, X bytes:
// floor(64 * (X - L/8) / (L - L/8)), stored as at most 63 (the field's largest
// value, which also gives a compact-mode decoder at least L + 1014 bytes).
uint32_t space_code(uint32_t symbol_count, uint64_t rank_code_bytes);

// Bytes of the rank-code store a compact-mode decoder allocates for L and K:
// L/8 + 1014 + (L - L/8) * (K + 1) / 64, the product in 64 bits, kept to 32.
uint32_t rank_store_bytes(uint32_t symbol_count, uint32_t space_code);

}  // namespace scrimp
