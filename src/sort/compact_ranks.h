// The ranked sample of rotations (rank_sample.h) over the compact text.
#pragma once
#include <cstdint>

#include "sort/compact_source.h"
#include "sort/rank_sample.h"

namespace scrimp {

// Ranks the sample for the source's period N. The rotations it needs are
// sorted by their first v symbols with the compact sort itself (ties by bit
// offset), the few suffixes of X shorter than v are put among them, and the
// ranks follow by doubling. Fills block_symbols[b] with the number of symbols
// before block b (one entry per block of the text), which the source's
// coordinates read; `work` serves as the rotations' array when it holds them
// (W entries). Leaves the source's order_symbols at v.
void build_compact_rank_sample(RankSample& sample, CompactSource& cs, uint32_t cover_order, uint32_t* work,
                               uint32_t W, uint32_t threads, uint32_t* block_symbols);

// Entries of the block table for the current compact text.
uint32_t compact_block_table_entries(const CompactText& text);

}  // namespace scrimp
