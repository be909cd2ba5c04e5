// The suffix source over the compact text (positions as compact/compact_reader.h
// describes them).
#pragma once
#include <cstdint>

#include "sort/suffix_source.h"
#include "text/compact_reader.h"

namespace scrimp {

// The leading key symbols of one position, decoded once and compared against
// many others (a group bound during a collection pass, a partition pivot).
struct KeyPrefix {
  static constexpr uint32_t kSymbols = 63;
  uint32_t position = NO_POSITION;
  uint8_t symbols[kSymbols];
  CompactReader tail;  // stands after the kSymbols key symbols
};
void key_prefix_init(KeyPrefix& key, const CompactText& text, uint32_t position);

class CompactSource final : public SuffixSource {
 public:
  void init(const uint8_t* text_start, uint32_t n, uint32_t* primary_cell, FastModel* model) override;
  void reset_primary() override { primary_state = kPrimaryNotScanned; }
  bool is_compact() const override { return true; }
  void clear_common_prefix() override { common_words = 0; }
  void set_common_prefix(uint32_t, uint32_t) override {}
  int32_t compare(uint32_t a, uint32_t b) const override;
  void emit(const uint32_t* run, uint32_t count) override;
  // Equal rotations are ordered by bit offset, which grows with the input
  // index of the output symbol: the same rule as the plain text's.
  bool less(const uint32_t* a, const uint32_t* b) const override;
  void prepare() override {}
  void scan_primary(const uint32_t* run, uint32_t count) override { scan_primary_fields(run, count); }
  bool primary_pending() const override { return primary_state == kPrimaryPending; }
  void primary_placed() override { primary_state = kPrimaryDone; }
  bool same_symbol(const uint32_t* run, uint32_t count) const override;
  const uint8_t* text_data() const override { return text; }
  uint32_t text_length() const override { return length; }

  // The text the positions point into; set before init. The sort driver
  // records the text's long runs and block states in it before its threads
  // start.
  CompactText* compact = nullptr;

  uint8_t out(uint32_t p) const;
  // symbols[q] = out(p[q]) for kSeekLanes positions, their seeks overlapped.
  void out_lanes(const uint32_t* p, uint8_t* symbols) const;
  // emit(run, count) with the output symbols already decoded:
  // symbols[i] = out(run[i]).
  void emit_decoded(const uint32_t* run, const uint8_t* symbols, uint32_t count);
  // One position's rows: its output symbol c, emit_copies times.
  void emit_one(uint32_t p, uint8_t c);
  // The order of two positions whose keys agree on their first
  // order_symbols symbols: by the sample's ranks while they settle ties,
  // else by bit offset (equal rotations).
  bool tie_less(uint32_t a, uint32_t b) const { return ranks_settle_ties() ? ranked_before(a, b) : a < b; }
  // Comparisons stop at the cover's modulus and the sample's ranks decide.
  bool ranks_settle_ties() const { return sample_ranks && order_symbols < period; }
  bool ranked_before(uint32_t a, uint32_t b) const;
  // The key coordinate of a position: the index of its key's first symbol,
  // modulo the period (through block_symbols).
  uint32_t coordinate(uint32_t p) const;
  // Symbols before each block of the text, while the sample's ranks are kept.
  const uint32_t* block_symbols = nullptr;
  // compare(a, key.position), through the prepared key.
  int32_t compare_with(uint32_t a, const KeyPrefix& key) const;
  // Finishes a comparison whose first KeyPrefix::kSymbols key symbols were
  // equal: `a` stands at key symbol number kSymbols of the other position.
  int32_t compare_beyond_prefix(CompactReader a, const KeyPrefix& key) const;
};

// The compact text of a source that is_compact().
inline CompactText& compact_text_of(const SuffixSource& source) {
  return *static_cast<const CompactSource&>(source).compact;
}

}  // namespace scrimp
