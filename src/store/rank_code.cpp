/*
 * Turns rank counts into a prefix code, or rebuilds one from its 256 code lengths. The encoding
 * side derives lengths from counts and gets the coded size with them; the decoding side takes
 * lengths as given, checks them, then assigns codes. Both end in the same decode and scan tables,
 * so the lengths alone carry the code from one side to the other.
 */
#include "store/rank_code.h"

#include "store/rank_scan.h"

#include <cstring>

namespace scrimp {

namespace {
constexpr uint32_t kRestLimit = (1u << 22) - 1;   // ranks 1..255, before rank 0 returns
constexpr uint32_t kCountLimit = (1u << 24) - 1;  // what the length builder accepts
constexpr uint32_t kMaxLength = 31;
}  // namespace

namespace {

// The code of the rank counts, into `table` (lengths and code values).
RankCodeSize build_code(CodeTable& table, const uint32_t* rank_counts) {
  uint32_t weights[256];
  std::memcpy(weights, rank_counts, sizeof weights);
  // Rank 0 is left out of the first scaling, so a huge count there cannot squeeze the other ranks;
  // it rejoins before the second.
  weights[0] = 0;
  scale_counts(weights, kRestLimit);
  weights[0] = rank_counts[0];
  scale_counts(weights, kCountLimit);
  build_code_lengths(table, weights, kMaxLength);
  RankCodeSize size;
  // Sized from the unscaled counts, so the bits are those really written; 9 bits make 2 bytes.
  size.bits = coded_bits(table.length, rank_counts);
  size.bytes = (size.bits + 7) / 8;
  return size;
}

}  // namespace

void choose_front_symbols(RankCode& code, const uint32_t* counts) {
  find_top_two(counts, code.top, code.second);
}

RankCodeSize build_rank_code(RankCode& code, const uint32_t* rank_counts) {
  // The tables are about to change, so a match against built_lengths must no longer count as a
  // hit.
  code.built_from_lengths = false;
  RankCodeSize size = build_code(code.table, rank_counts);
  std::memcpy(code.lengths, code.table.length, sizeof code.lengths);
  build_decode_table(code.decode, code.lengths, 256);
  build_rank_scan_table(code);
  return size;
}

// Works in a local table, leaving every RankCode untouched.
RankCodeSize rank_lengths_of(const uint32_t* rank_counts, uint8_t* lengths) {
  CodeTable table;
  RankCodeSize size = build_code(table, rank_counts);
  std::memcpy(lengths, table.length, sizeof table.length);
  return size;
}

bool rank_lengths_complete(const uint8_t* lengths) {
  // Each code of length l takes 2^(31 - l) of the 2^31 leaves of a depth-31
  // tree; 256 codes take at most 2^38, so 64 bits hold the sum.
  uint64_t used = 0;
  uint32_t coded = 0;
  for (uint32_t r = 0; r < 256; ++r) {
    uint32_t length = lengths[r];
    if (length > kMaxLength) return false;
    if (length == 0) continue;
    used += uint64_t(1) << (kMaxLength - length);
    ++coded;
  }
  const uint64_t full = uint64_t(1) << kMaxLength;
  // Lengths 1, 2, 2 give 2^30 + 2^29 + 2^29 = 2^31. A lone code passes with length 1; no codes at
  // all fail.
  return used == full || (coded == 1 && used == full / 2);
}

bool rank_code_from_lengths(RankCode& code, bool scan_table) {
  // A repeat of the same lengths costs one compare, unless a scan table is now wanted and was not
  // built.
  if (code.built_from_lengths && (code.built_scan_table || !scan_table) &&
      std::memcmp(code.built_lengths, code.lengths, sizeof code.built_lengths) == 0)
    return true;
  // Cleared first, so refused lengths never leave a reusable state behind.
  code.built_from_lengths = false;
  if (!rank_lengths_complete(code.lengths)) {
    std::memset(&code.table, 0, sizeof code.table);
    std::memset(&code.decode, 0, sizeof code.decode);
    code.scan.usable = false;
    return false;
  }
  assign_codes(code.table, code.lengths, 256);
  build_decode_table(code.decode, code.lengths, 256);
  if (scan_table)
    build_rank_scan_table(code);
  else
    code.scan.usable = false;
  std::memcpy(code.built_lengths, code.lengths, sizeof code.built_lengths);
  code.built_from_lengths = true;
  code.built_scan_table = scan_table;
  return true;
}

}  // namespace scrimp
