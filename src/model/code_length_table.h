// The code-length table: the 256 code lengths of the rank code, coded into the
// compressed stream right after the symbol counts with a small model of its
// own, so that a decoder can rebuild the compact BWT store.
#pragma once
#include <cstdint>

#include "entropy/range_coder.h"

namespace scrimp {

enum class TableDirection : uint8_t { encode, decode };

// Codes (encode) or restores (decode) lengths[0..255] of the rank code in the
// coder's stream. counts are the file's symbol counts: they set the order in
// which ranks are coded, which ranks are skipped and one of the contexts. The
// decoder sets every length it does not decode to 0. A damaged stream yields
// arbitrary lengths in 0..31; they are not checked here.
// The ranks in the order the table codes them: ascending by
// (counts[r] * 256 + r) mod 2^32.
void length_table_order(const uint32_t* counts, uint8_t* order);

void code_length_table(RangeCoder& coder, const uint32_t* counts, uint8_t* lengths, TableDirection direction);

}  // namespace scrimp
