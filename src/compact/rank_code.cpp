/*
 * Builds the rank code's encode, decode and scan tables, either from rank counts or from lengths
 * already placed in rank_code_lengths; both ways refresh all three, so they stay in step.
 */
#include "compact/rank_code.h"

#include "compact/rank_scan.h"

#include <cstring>

namespace scrimp {

uint8_t rank_code_lengths[256];
CodeTable rank_code_table;
DecodeTable rank_decode_table;

namespace {
constexpr uint32_t kRestLimit = (1u << 22) - 1;  // ranks 1..255, before rank 0 returns
constexpr uint32_t kCountLimit = (1u << 24) - 1;  // what the length builder accepts
constexpr uint32_t kMaxLength = 31;
}  // namespace

RankCodeSize build_rank_code(const uint32_t* rank_counts) {
  uint32_t weights[256];
  std::memcpy(weights, rank_counts, sizeof weights);
  // Rank 0 is zeroed so that its count plays no part while the other ranks are scaled; its full
  // count returns for the second scaling.
  weights[0] = 0;
  scale_counts(weights, kRestLimit);
  weights[0] = rank_counts[0];
  scale_counts(weights, kCountLimit);
  build_code_lengths(rank_code_table, weights, kMaxLength);
  std::memcpy(rank_code_lengths, rank_code_table.length, sizeof rank_code_lengths);
  build_decode_table(rank_decode_table, rank_code_lengths, 256);
  build_rank_scan_table();
  RankCodeSize size;
  // Uses the caller's counts, not the scaled weights. Bytes round up: 9 bits give 2.
  size.bits = coded_bits(rank_code_lengths, rank_counts);
  size.bytes = (size.bits + 7) / 8;
  return size;
}

void rank_code_from_lengths() {
  assign_codes(rank_code_table, rank_code_lengths, 256);
  build_decode_table(rank_decode_table, rank_code_lengths, 256);
  build_rank_scan_table();
}

}  // namespace scrimp
