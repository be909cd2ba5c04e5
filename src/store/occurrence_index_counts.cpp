#include "store/occurrence_index_counts.h"

#include <algorithm>
#include <cstring>

#include "base/memory.h"
#include "store/occurrence_index_layout.h"
#include "store/rank_scan.h"

namespace scrimp {

namespace {

using namespace occ_detail;

// Decodes every group from its recorded offset and fills the rows of
// counts and the lists; false when the store and the entered rows disagree
// anywhere.
bool fill_counts(InverseCounts& t, const OccurrenceIndex& x, const uint8_t* covered) {
  const uint32_t n = x.row_count;
  const uint32_t groups = x.group_count;
  const uint32_t* table = x.code->scan.entry;
  uint32_t running[256] = {};
  // Where the next occurrence of c goes: a listed symbol's next list entry,
  // any other symbol a scratch word.
  uint32_t scratch = 0;
  uint32_t* list_at[256];
  for (uint32_t c = 0; c < 256; ++c)
    list_at[c] = t.form[c] == kOccurrenceList ? t.rows + t.list_start[c] : &scratch;
  uint32_t advance[256];
  for (uint32_t c = 0; c < 256; ++c) advance[c] = t.form[c] == kOccurrenceList;
  ScanReader r;
  scan_seek(r, *x.code, x.store, x.store_end, group_bit_offset(x, 0));
  uint32_t row = 0;
  for (uint32_t g = 0; g < groups; ++g) {
    if (scan_bit_position(r, x.store) != group_bit_offset(x, g)) return false;
    for (uint32_t k = 0; k < t.covered; ++k)
      t.counts[size_t(k) * t.stride + g] = uint8_t(running[covered[k]]);
    RankState s;
    rank_reset(s, *x.code);
    const uint32_t classes = x.group_classes[g];
    uint32_t stop = std::min(row + kGroupRows, n);
    for (; row < stop; ++row) {
      scan_refill(r);
      uint8_t c = symbol_of(s, scan_code(r, table[r.buf >> (64 - kScanWindow)]));
      // The class words come from the entries: a select never passes over
      // a group that holds c in the store.
      if (!(classes >> x.symbol_class[c] & 1)) return false;
      uint32_t occurrence = running[c]++;
      // A list holds the symbol's entered occurrences; more of them mean
      // the store and the entries disagree.
      if (advance[c] && occurrence >= x.entered[c]) return false;
      *list_at[c] = row;
      list_at[c] += advance[c];
      if (occurrence % kFineSpacing[x.fine_shift[c]]) continue;
      // occ_enter records the samples of a symbol's counted occurrences only.
      uint32_t slot = sample_slot(x, c, occurrence / kSampleSpacing);
      if (occurrence >= x.symbol_end[c] - x.symbol_start[c] || slot >= x.sample_entries) continue;
      if (occurrence % kSampleSpacing == 0) {
        if (x.samples[slot] != row) return false;
        continue;
      }
      // A fine sample is the distance from its sample, or unset when that
      // does not fit.
      uint32_t fine = fine_sample(x, c, occurrence);
      if (fine != kFineUnset && fine != row - x.samples[slot]) return false;
    }
  }
  for (uint32_t k = 0; k < t.covered; ++k)
    t.counts[size_t(k) * t.stride + groups] = uint8_t(running[covered[k]]);
  for (uint32_t c = 0; c < 256; ++c)
    if (running[c] != x.entered[c]) return false;
  return true;
}

}  // namespace

bool inverse_counts_build(InverseCounts& t, const OccurrenceIndex& x, uint64_t budget) {
  std::memset(&t, 0, sizeof t);
  if (!x.compact || !x.code->scan.usable || x.row_count == 0 || x.rows_entered != x.row_count) return false;
  // A listed symbol's list holds its entered rows.
  uint8_t order[256];
  uint32_t present = 0;
  for (uint32_t c = 0; c < 256; ++c)
    if (x.entered[c] && x.symbol_end[c] > x.symbol_start[c]) order[present++] = uint8_t(c);
  std::stable_sort(order, order + present, [&](uint8_t a, uint8_t b) { return x.entered[a] < x.entered[b]; });
  t.stride = x.group_count + 1;
  uint64_t left = budget;
  uint64_t list_rows = 0;
  for (uint32_t k = 0; k < present; ++k) {
    uint8_t c = order[k];
    uint64_t rows = x.entered[c];
    if (4 * rows >= t.stride || 4 * rows > left) continue;
    t.form[c] = kOccurrenceList;
    t.list_start[c] = uint32_t(list_rows);
    list_rows += rows;
    left -= 4 * rows;
    ++t.listed;
  }
  uint8_t covered[256];
  for (uint32_t k = present; k-- > 0;) {
    uint8_t c = order[k];
    if (t.form[c] != kNotCovered || t.stride > left) continue;
    t.form[c] = kGroupCounts;
    t.slot[c] = uint8_t(t.covered);
    covered[t.covered++] = c;
    left -= t.stride;
  }
  if (t.covered + t.listed == 0) return false;
  t.block = allocate(size_t(4 * list_rows + uint64_t(t.covered) * t.stride));
  t.rows = static_cast<uint32_t*>(t.block);
  t.counts = reinterpret_cast<uint8_t*>(t.rows + list_rows);
  if (!fill_counts(t, x, covered)) {
    inverse_counts_release(t);
    return false;
  }
  return true;
}

void inverse_counts_release(InverseCounts& t) {
  release(t.block);
  std::memset(&t, 0, sizeof t);
}

uint32_t inverse_counts_select(const InverseCounts& t, const OccurrenceIndex& x, uint8_t c, uint32_t j) {
  if (t.form[c] == kOccurrenceList) {
    // The listed rows are those of the entered and counted occurrences.
    uint32_t rows = std::min(x.entered[c], x.symbol_end[c] - x.symbol_start[c]);
    return j < rows ? t.rows[t.list_start[c] + j] : kRowUnknown;
  }
  uint32_t row, u, lim, r;
  if (select_decided(x, c, j, x.row_count, row, u, lim, r)) return row;
  const uint8_t* counts = t.counts + size_t(t.slot[c]) * t.stride;
  uint32_t g = u / kGroupRows;
  // Most occurrences lie in the sample's group: its codes are fetched while
  // the counts are read.
  uint64_t bit = group_bit_offset(x, g);
  __builtin_prefetch(x.store + bit / 8);
  __builtin_prefetch(x.store + bit / 8 + 64);
  uint32_t sampled = j - r;  // the sample's occurrence number, 16t
  // Occurrences of c from the start of group g up to occurrence j.
  uint32_t ahead = r + uint8_t(sampled - counts[g]);
  // The group that holds occurrence j: counts from group g's start grow by
  // each group's own count (at most 128, exact from the byte difference)
  // until they pass `ahead`.
  uint32_t k = g;
  uint32_t below = 0;  // occurrences from group g's start to group k's
  for (;;) {
    if (k + 1 >= t.stride) return kRowUnknown;
    uint32_t next = below + uint8_t(counts[k + 1] - counts[k]);
    if (next > ahead) break;
    below = next;
    ++k;
  }
  uint32_t target = k;
  uint32_t remaining = ahead - below + 1;
  uint32_t begin = target * kGroupRows;
  uint32_t stop = std::min(begin + kGroupRows, x.row_count);
  ScanReader reader;
  if (target != g) bit = group_bit_offset(x, target);
  scan_seek(reader, *x.code, x.store, x.store_end, bit);
  uint32_t hit;
  if (c >= 2) {
    uint32_t place = group_start_place(*x.code, c);
    hit = place_scan(reader, place, begin, stop, c, remaining);
  } else {
    RankState s;
    rank_reset(s, *x.code);
    hit = scan_rows<true>(reader, s, begin, stop, c, remaining);
  }
  return hit == kNoScanRow ? kRowUnknown : hit;
}

}  // namespace scrimp
