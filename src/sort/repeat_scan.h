// A look at the text, in one sequential pass, for the long repeats that
// would make comparisons deep: the sorter ranks a sample of rotations only
// when they are there (building the sample costs time and memory that a
// text without them does not need).
//
// Anchors are chosen by content: a position is an anchor when the hash of
// the 32 symbols before it falls in one value of 256, so copies of a region
// have their anchors at the same places within it. Each anchor keeps the
// fingerprint of the 1024 symbols before it. Two rotations that agree on
// more than `kQuietSymbols` + 1024 symbols then either pass an anchor at
// the same offset, with equal fingerprints, or cross a stretch of that many
// symbols without one (not counting the symbols of long runs past their
// 1024th, which the run jumps pass cheaply): either shows. The weight of what shows
// is the sum of the squared lengths of the repeated regions and of those
// stretches, about what the comparisons inside them cost without ranks.
#pragma once
#include <cstdint>

namespace scrimp {

struct RepeatScan {
  static constexpr uint32_t kAnchorWindow = 32;
  static constexpr uint32_t kPrintWindow = 1024;
  static constexpr uint32_t kQuietSymbols = 16 * 256;
  struct Anchor {
    uint64_t print;
    uint32_t at;  // symbols fed before it
  };
  Anchor* anchors = nullptr;  // zero pages, for at most n / 64 + 64 anchors
  uint32_t count = 0, capacity = 0;
  bool crowded = false;  // more anchors came: a text that repeats short strings throughout
  uint64_t fed = 0;
  uint64_t anchor_hash = 0, print_hash = 0;
  static constexpr uint32_t kLongRun = 1024;  // runs the sort jumps (kLongRunSymbols)
  uint32_t run = 0;                           // length of the run the last symbol ends
  uint32_t quiet = 0;        // symbols since the last anchor, long runs past their 1024th not counted
  double quiet_squares = 0;  // of the stretches of more than kQuietSymbols without anchors
  uint8_t prev = 0;
  uint8_t ring[kPrintWindow] = {};
};

// Powers of the hash base for dropping the symbol that leaves each window.
constexpr uint64_t kRepeatBase = 0x9E3779B97F4A7C15ull;
constexpr uint64_t repeat_power(uint32_t e) {
  uint64_t p = 1;
  for (uint32_t i = 0; i < e; ++i) p *= kRepeatBase;
  return p;
}
constexpr uint64_t kAnchorDrop = repeat_power(RepeatScan::kAnchorWindow);
constexpr uint64_t kPrintDrop = repeat_power(RepeatScan::kPrintWindow);

void repeat_scan_anchor(RepeatScan& s);

inline void repeat_scan_feed(RepeatScan& s, uint8_t c) {
  const uint32_t slot = uint32_t(s.fed % RepeatScan::kPrintWindow);
  const uint8_t gone_print = s.ring[slot];
  const uint8_t gone_anchor =
      s.ring[(slot + RepeatScan::kPrintWindow - RepeatScan::kAnchorWindow) % RepeatScan::kPrintWindow];
  s.ring[slot] = c;
  s.anchor_hash = s.anchor_hash * kRepeatBase + c + 1 - (gone_anchor + 1u) * kAnchorDrop;
  s.print_hash = s.print_hash * kRepeatBase + c + 1 - (gone_print + 1u) * kPrintDrop;
  ++s.fed;
  s.run = c == s.prev ? s.run + 1 : 1;
  s.prev = c;
  s.quiet += s.run < RepeatScan::kLongRun;
  // A window of one symbol is no anchor: a run would give one at every
  // position or at none.
  if (s.run < RepeatScan::kAnchorWindow && (s.anchor_hash * 0xD6E8FEB86659FD93ull) >> 56 == 0)
    repeat_scan_anchor(s);
}

// Starts a scan of a text of n symbols (the first symbols are fed again at
// the end: rotations run across the wrap-around).
void repeat_scan_start(RepeatScan& s, uint32_t n);
// The symbols to feed again after the text's n symbols.
constexpr uint32_t kRepeatWrapSymbols = RepeatScan::kPrintWindow + RepeatScan::kAnchorWindow;

// Whether the repeats found are worth a ranked sample: a weight of at least
// `weight` n. Releases the scan's memory.
bool repeat_scan_wants_ranks(RepeatScan& s, uint32_t n, uint32_t weight);

}  // namespace scrimp
