// The two-symbol move-to-front transform of the BWT and the Huffman code of
// its ranks, in which the compact BWT is stored.
#pragma once
#include <cstdint>

#include "entropy/huffman.h"

namespace scrimp {

struct RankState {
  uint8_t mtf0;  // front
  uint8_t mtf1;
};

// Symbols per rank group: the state is reset before every BWT index that is
// a multiple of it, so decoding can start at any group.
constexpr uint32_t kRankGroup = 128;

// The window of the scan table's lookups (rank_scan.h).
constexpr uint32_t kScanWindow = 12;

// Lookup tables for reading runs of rank codes quickly; their layout is
// described in rank_scan.h, which builds and reads them.
struct RankScanTable {
  uint32_t entry[1u << kScanWindow];
  uint64_t track[1u << kScanWindow];
  bool usable;
};

// Work space of the scan table's build: the entries of every tail of a
// window (2^(k+1) of them for k-bit tails), each written before it is read.
constexpr uint32_t kScanTails = 2u << kScanWindow;
struct RankScanScratch {
  uint32_t run[kScanTails];
  uint64_t track[3][kScanTails];
};

// The rank code of one run, and the two symbols every rank group starts
// with: the BWT's two most frequent symbols. The lengths travel in the
// compressed file; the tables follow from them.
struct RankCode {
  uint8_t top = 0, second = 1;
  uint8_t lengths[256] = {};
  CodeTable table = {};
  DecodeTable decode = {};
  RankScanTable scan = {};
  RankScanScratch scan_scratch = {};  // 224 KB, kept with the code so that builds allocate nothing
  // The lengths that rank_code_from_lengths last built the tables from,
  // while nothing else has built them since: the same lengths again (a file
  // decoded twice, as the fuzz target may decode an input) keep the tables,
  // and the scan table if it was built then.
  uint8_t built_lengths[256] = {};
  bool built_from_lengths = false;
  bool built_scan_table = false;
};

// The top two symbols from the BWT's symbol counts.
void choose_front_symbols(RankCode& code, const uint32_t* counts);

// Reset before every BWT index that is a multiple of 128.
inline void rank_reset(RankState& s, const RankCode& code) {
  s.mtf0 = code.top;
  s.mtf1 = code.second;
}

// Ranks 0 and 1 name the two front slots; any other symbol keeps its own
// value, except that 0 and 1 (whose values the slots use) borrow the value
// of a slot holder that is 2 or more. One-to-one for every state.
inline uint8_t rank_of(RankState& s, uint8_t symbol) {
  if (symbol == s.mtf0) return 0;
  if (symbol == s.mtf1) {
    s.mtf1 = s.mtf0;
    s.mtf0 = symbol;
    return 1;
  }
  uint8_t rank = symbol;
  if (symbol <= 1) {
    rank = symbol == 0 ? s.mtf0 : s.mtf1;
    if (rank <= 1) rank = rank == 0 ? s.mtf0 : s.mtf1;
  }
  s.mtf1 = s.mtf0;
  s.mtf0 = symbol;
  return rank;
}

inline uint8_t symbol_of(RankState& s, uint8_t rank) {
  if (rank == 0) return s.mtf0;
  uint8_t symbol;
  if (rank == 1) {
    symbol = s.mtf1;
  } else if (rank == s.mtf0) {
    symbol = s.mtf1 == 0 ? 1 : 0;
  } else if (rank == s.mtf1) {
    symbol = s.mtf0 == 1 ? 0 : 1;
  } else {
    symbol = rank;
  }
  s.mtf1 = s.mtf0;
  s.mtf0 = symbol;
  return symbol;
}

// Size of the BWT written in rank codes.
struct RankCodeSize {
  uint64_t bits;
  uint64_t bytes;  // S = (bits + 7) / 8
};

// Compression: builds the rank code from the rank counts of the BWT (rank 0
// scaled separately from the rest, so it keeps more of its weight on large
// inputs), sets the code's lengths and tables, and returns the exact size
// of the BWT in that code.
RankCodeSize build_rank_code(RankCode& code, const uint32_t* rank_counts);

// The lengths build_rank_code makes from these rank counts, into
// lengths[0..255], and the size of the BWT in that code; the run's tables
// are left as they are. A decoder checks with it that the lengths and the
// space code a file carries are those of the BWT it decoded.
RankCodeSize rank_lengths_of(const uint32_t* rank_counts, uint8_t* lengths);

// Decompression: rebuilds the code's tables from its lengths as read from
// the compressed file. Returns false, with
// the tables left empty, when the lengths are not a code the compressor
// builds (rank_lengths_complete): other lengths give canonical codes that
// can overlap, so what is stored could not be read back. Lengths equal to
// those of its previous call keep the tables, unless build_rank_code ran
// in between. Without scan_table the scan table is not built, and it is
// unusable unless that call kept it (plain storage never reads it, and it
// costs more than the other tables).
bool rank_code_from_lengths(RankCode& code, bool scan_table = true);

// Whether lengths[0..255] (0 = no code, else 1..31) are those of a complete
// prefix code (the sum of 2^-length over the coded ranks is exactly 1), or
// of a single rank with length 1. These are the only codes the length
// builder makes: one coded symbol gets length 1, two or more a full
// Huffman tree. An over-full sum cannot be a prefix code at all; an
// incomplete one can overlap under the canonical assignment (lengths 1 and
// 2 both get the code value 0).
bool rank_lengths_complete(const uint8_t* lengths);

}  // namespace scrimp
