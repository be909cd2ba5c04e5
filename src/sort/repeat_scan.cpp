#include "sort/repeat_scan.h"

#include <algorithm>

#include "base/memory.h"

namespace scrimp {

void repeat_scan_start(RepeatScan& s, uint32_t n) {
  s = RepeatScan{};
  s.capacity = n / 64 + 64;
  s.anchors = static_cast<RepeatScan::Anchor*>(
      allocate_zero_pages(size_t(s.capacity) * sizeof(RepeatScan::Anchor)));
  // The windows start full of zero symbols (the ring's), so that a symbol
  // leaving them is always one they hold.
  for (uint32_t i = 0; i < RepeatScan::kAnchorWindow; ++i) s.anchor_hash = s.anchor_hash * kRepeatBase + 1;
  for (uint32_t i = 0; i < RepeatScan::kPrintWindow; ++i) s.print_hash = s.print_hash * kRepeatBase + 1;
}

namespace {

// A stretch without anchors weighs as a repeated region of its length (a
// short period inside it repeats all along it).
void end_quiet(RepeatScan& s) {
  if (s.quiet > RepeatScan::kQuietSymbols) s.quiet_squares += double(s.quiet) * s.quiet;
  s.quiet = 0;
}

}  // namespace

void repeat_scan_anchor(RepeatScan& s) {
  end_quiet(s);
  // The first windows still hold the ring's zeros: their anchors are taken
  // when those symbols are fed again after the text.
  if (s.fed <= kRepeatWrapSymbols) return;
  if (s.count == s.capacity) {
    s.crowded = true;
    return;
  }
  s.anchors[s.count++] = RepeatScan::Anchor{s.print_hash & ~uint64_t(1), uint32_t(s.fed)};
}

bool repeat_scan_wants_ranks(RepeatScan& s, uint32_t n, uint32_t weight) {
  end_quiet(s);
  double squares = s.quiet_squares;
  if (s.count > 1) {
    RepeatScan::Anchor* a = s.anchors;
    std::sort(a, a + s.count, [](const RepeatScan::Anchor& x, const RepeatScan::Anchor& y) {
      return x.print != y.print ? x.print < y.print : x.at < y.at;
    });
    // The lowest bit of a print marks an anchor whose print occurs twice or more.
    for (uint32_t i = 0, j; i < s.count; i = j) {
      for (j = i + 1; j < s.count && a[j].print == a[i].print; ++j) {
      }
      if (j - i > 1)
        for (uint32_t k = i; k < j; ++k) a[k].print |= 1;
    }
    std::sort(a, a + s.count,
              [](const RepeatScan::Anchor& x, const RepeatScan::Anchor& y) { return x.at < y.at; });
    // Consecutive repeated anchors: one repeated region, from the first
    // one's print window to the last one.
    for (uint32_t i = 0, j; i < s.count; i = j) {
      j = i + 1;
      if (!(a[i].print & 1)) continue;
      while (j < s.count && (a[j].print & 1)) ++j;
      const double length = double(a[j - 1].at - a[i].at) + RepeatScan::kPrintWindow;
      squares += length * length;
    }
  }
  release_zero_pages(s.anchors, size_t(s.capacity) * sizeof(RepeatScan::Anchor));
  s.anchors = nullptr;
  s.count = s.capacity = 0;
  return s.crowded || squares >= double(weight) * n;
}

}  // namespace scrimp
