/*
 * Each pass resets the FastModel and decodes from the stream's first byte, so both see the same
 * symbols and derive the same ranks. Pass 1 sets the front symbols in the RankCode; the caller
 * builds the code table from the returned counts, and pass 2 needs both. The stream must be
 * reopened between passes.
 */
#include "scratch/read_back.h"

#include <cstring>

#include "base/memory.h"
#include "entropy/bit_io.h"

namespace scrimp {

namespace {
// A range decoder reads 8 bytes ahead of what it has decoded; the
// intermediate stream ends with one flush byte.
constexpr uint64_t kDecoderLookahead = 8;
}  // namespace

bool read_back_pass1(FastModel& model, ByteStream& stream, uint32_t n, const uint32_t* symbol_counts,
                     RankCode& code, uint8_t* plain_bwt, uint32_t* rank_counts) {
  uint32_t expected[256];
  std::memcpy(expected, symbol_counts, sizeof expected);  // may alias model.symbol_counts
  choose_front_symbols(code, expected);
  fast_model_reset(model);
  // past_end may already hold a count from an earlier read of this stream, so only the growth is
  // judged.
  uint64_t past_end_before = stream.past_end;
  start_decoding(model.coder, stream);

  uint32_t ranks[256] = {};
  uint32_t decoded[256] = {};
  RankState state{};
  for (uint32_t k = 0; k < n; ++k) {
    uint8_t c = fast_model_decode(model);
    // k = 0 resets too, so the first rank_of already starts from the code's front symbols.
    if (k % kRankGroup == 0) rank_reset(state, code);
    ++ranks[rank_of(state, c)];
    ++decoded[c];
    if (plain_bwt) plain_bwt[k] = c;
  }
  std::memcpy(rank_counts, ranks, sizeof ranks);
  return std::memcmp(decoded, expected, sizeof decoded) == 0 &&
         stream.past_end - past_end_before <= kDecoderLookahead;
}

CompactBwt allocate_compact_bwt(uint64_t bytes) {
  CompactBwt bwt;
  size_t size = static_cast<size_t>(bytes) + 1024;
  bwt.allocation = allocate(size);
  uint8_t* block = static_cast<uint8_t*>(bwt.allocation);
  // The data starts 16 to 31 bytes in, which leaves at least 993 spare bytes after the codes.
  bwt.data = align_up<uint8_t>(block + 16, 16);
  bwt.end = block + size;
  bwt.bytes = bytes;
  return bwt;
}

void release_compact_bwt(CompactBwt& bwt) {
  release(bwt.allocation);
  bwt.allocation = nullptr;
  bwt.data = bwt.end = nullptr;
  bwt.bytes = 0;
}

uint64_t read_back_pass2(FastModel& model, ByteStream& stream, uint32_t n, const RankCode& code,
                         CompactBwt& bwt) {
  fast_model_reset(model);
  start_decoding(model.coder, stream);
  BitWriter w;
  bit_writer_init(w, bwt.data, bwt.end);
  RankState state{};
  for (uint32_t k = 0; k < n; ++k) {
    uint8_t c = fast_model_decode(model);
    if (k % kRankGroup == 0) rank_reset(state, code);
    uint8_t r = rank_of(state, c);
    put_bits(w, code.table.code[r], code.table.length[r]);
  }
  // Taken before flush_bits pads the last byte, so 13 bits of codes return 13, not 16.
  uint64_t bits = bit_position(w);
  flush_bits(w);
  return bits;
}

}  // namespace scrimp
