// The read-back passes over the intermediate stream: after the sort the
// output file holds the BWT coded by the FastModel; it is decoded once to
// count the ranks of the two-symbol move-to-front transform (and, in plain
// mode, to put the BWT as bytes into memory), and in compact mode a second
// time to store the BWT as rank codes.
//
// Opening the file for each pass (and the fatal errors when that fails) is
// the pipeline's business: these functions take a stream that is open for
// reading at the first byte of the intermediate stream.
#pragma once
#include <cstdint>

#include "base/byte_stream.h"
#include "scratch/fast_model.h"
#include "store/rank_code.h"

namespace scrimp {

// Pass 1 (both modes). `symbol_counts` are the BWT symbol counts that the
// model gathered during the sort (pass a copy of model.symbol_counts: the
// model is reset here, which clears them); they choose the code's front
// symbols. Decodes n symbols from the stream and counts their ranks
// into rank_counts (all 256 overwritten). When plain_bwt is not null, symbol
// k is stored as plain_bwt[k].
// Returns false if the decoded symbols do not match symbol_counts or the
// decoder had to read past the end of the file: the scratch data is not
// what the sort wrote, and nothing built from it can be trusted.
bool read_back_pass1(FastModel& model, ByteStream& stream, uint32_t n, const uint32_t* symbol_counts,
                     RankCode& code, uint8_t* plain_bwt, uint32_t* rank_counts);

// The compact BWT: rank codes back to back, MSB-first, last byte padded.
struct CompactBwt {
  void* allocation;  // from allocate; give back with release_compact_bwt
  uint8_t* data;     // first 16-byte boundary at least 16 bytes into the block
  uint8_t* end;      // end of the block: writes and reads are bounded by it
  uint64_t bytes;    // S, the size of the rank codes
};

// Allocates the store for S bytes of rank codes: S + 1024 bytes, the data
// placed at the first 16-byte boundary at least 16 bytes in.
CompactBwt allocate_compact_bwt(uint64_t bytes);
void release_compact_bwt(CompactBwt& bwt);

// Pass 2 (compact mode), after build_rank_code: decodes the n symbols again
// and appends the rank code of each (state reset every 128 symbols) to the
// store. Returns the number of bits written; it equals the size returned by
// build_rank_code unless the scratch data changed between the passes.
uint64_t read_back_pass2(FastModel& model, ByteStream& stream, uint32_t n, const RankCode& code,
                         CompactBwt& bwt);

}  // namespace scrimp
