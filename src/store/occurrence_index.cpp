#include "store/occurrence_index.h"

#include <algorithm>
#include <cstring>

#include "base/memory.h"
#include "store/occurrence_index_counts.h"
#include "store/occurrence_index_layout.h"
#include "store/rank_scan.h"

namespace scrimp {

namespace {

using namespace occ_detail;

constexpr size_t kOutputChunk = 1 << 16;
constexpr uint32_t kSymbolClasses = 32;  // bits of a group's class word

// Positions a reader at the code of row 128k with the move-to-front state of
// a group start.
inline void open_group(const OccurrenceIndex& x, uint32_t k, BitReader& r, RankState& s) {
  bit_reader_seek(r, x.store, x.store_end, group_bit_offset(x, k));
  rank_reset(s, *x.code);
}

inline uint8_t next_symbol(const OccurrenceIndex& x, BitReader& r, RankState& s) {
  return symbol_of(s, decode_symbol(r, x.code->decode));
}

// Row of the r-th occurrence (r >= 1) of c after row u, below lim.
inline uint32_t scan_plain(const OccurrenceIndex& x, uint8_t c, uint32_t u, uint32_t r, uint32_t lim) {
  const uint8_t* base = x.store;
  uint64_t avail = uint64_t(x.store_end - x.store);
  const uint8_t* p = base + u + 1;
  const uint8_t* end = base + std::min<uint64_t>(lim, avail);
  while (p < end) {
    const void* hit = std::memchr(p, c, size_t(end - p));
    if (!hit) return kRowUnknown;
    p = static_cast<const uint8_t*>(hit);
    if (--r == 0) return uint32_t(p - base);
    ++p;
  }
  return kRowUnknown;
}

// The compact scans read the group of the sample's row from its start and
// then on, group after group, with the move-to-front state reset at each
// group start. A group whose rows and the next group's first row are
// entered, and whose class word shows no symbol of c's class, holds no c:
// it is passed over unread, and reading resumes at the recorded offset of
// the next group that is read. In a consistent store that is where the
// codes before it end, so the answers are those of the occurrence lists;
// for any store the table-driven scans and the code-by-code one follow the
// same rule and read the same codes.

// Groups below this one may be passed over by their class words.
inline uint32_t skippable_groups(const OccurrenceIndex& x) {
  return x.rows_entered ? (x.rows_entered - 1) / kGroupRows : 0;
}

// The first group at or after k that must be read for c: k itself from
// `skip_below` on.
inline uint32_t next_candidate(const OccurrenceIndex& x, uint32_t k, uint32_t skip_below, uint8_t c) {
  uint32_t bit = 1u << x.symbol_class[c];
  const uint32_t* classes = x.group_classes;
  while (k < skip_below && !(classes[k] & bit)) ++k;
  return k;
}

// For c >= 2 only c's place among the front symbols is followed (rank_scan.h):
// whole runs of codes are taken in one step as long as they cannot hold the
// wanted occurrence or cross a group end, and whole groups are first only
// counted, two side by side, then read symbol by symbol only where the
// wanted occurrence lies.
//
// Counts on from row `row`, whose code the reader stands at, with c's place
// before it: the row of the remaining-th occurrence of c (remaining >= 1)
// below lim, with the reader after its code, or kRowUnknown.
inline uint32_t place_scan_on(const OccurrenceIndex& x, uint8_t c, ScanReader& reader, uint32_t place,
                              uint32_t row, uint32_t remaining, uint32_t lim) {
  if (row % kGroupRows != 0) {
    uint64_t group_end = uint64_t(row | (kGroupRows - 1)) + 1;
    uint32_t stop = group_end < lim ? uint32_t(group_end) : lim;
    uint32_t hit = place_scan(reader, place, row, stop, c, remaining);
    if (hit != kNoScanRow) return hit;
    row = stop;
  }
  if (row >= lim) return kRowUnknown;
  const uint32_t skip_below = skippable_groups(x);
  uint32_t k = row / kGroupRows;
  uint32_t found = 0;  // the group that holds the occurrence, read from `reader`
  bool first_read = true;
  for (;;) {
    uint32_t first = k;
    k = next_candidate(x, k, skip_below, c);
    uint64_t begin = uint64_t(k) * kGroupRows;
    if (begin >= lim) return kRowUnknown;
    if (k != first) scan_seek(reader, *x.code, x.store, x.store_end, group_bit_offset(x, k));
    if (begin + kGroupRows > lim) {
      found = k;  // the group that holds lim: read up to it
      break;
    }
    if (first_read) {
      // The first group read often holds the occurrence (the groups without
      // c's class are passed over): read it at once rather than count it
      // first.
      first_read = false;
      place = group_start_place(*x.code, c);
      uint32_t hit = place_scan(reader, place, uint32_t(begin), uint32_t(begin) + kGroupRows, c, remaining);
      if (hit != kNoScanRow) return hit;
      k = k + 1;
      continue;
    }
    GroupCount a;
    a.r = reader;
    group_count_start(a, *x.code, c);
    uint32_t k2 = next_candidate(x, k + 1, skip_below, c);
    uint64_t begin2 = uint64_t(k2) * kGroupRows;
    // The next group is counted beside this one when it lies below lim and
    // its start is recorded.
    if (begin2 + kGroupRows <= lim && (k2 > k + 1 || begin2 < x.rows_entered)) {
      GroupCount b;
      scan_seek(b.r, *x.code, x.store, x.store_end, group_bit_offset(x, k2));
      ScanReader b_start = b.r;
      group_count_start(b, *x.code, c);
      while (a.row < kRankGroup && b.row < kRankGroup) {
        group_count_step(a, c);
        group_count_step(b, c);
      }
      while (a.row < kRankGroup) group_count_step(a, c);
      while (b.row < kRankGroup) group_count_step(b, c);
      if (a.hits >= remaining) {
        found = k;
        break;
      }
      remaining -= a.hits;
      // Next to each other, the groups count together only if the codes of
      // the first end where the second is recorded to begin (as reading on).
      if (k2 == k + 1 && scan_bit_position(a.r, x.store) != scan_bit_position(b_start, x.store)) {
        reader = a.r;
        k = k + 1;
        continue;
      }
      if (b.hits >= remaining) {
        reader = b_start;
        found = k2;
        break;
      }
      remaining -= b.hits;
      reader = b.r;
      k = k2 + 1;
      continue;
    }
    while (a.row < kRankGroup) group_count_step(a, c);
    if (a.hits >= remaining) {
      found = k;
      break;
    }
    remaining -= a.hits;
    reader = a.r;
    k = k + 1;
  }
  row = found * kGroupRows;
  place = group_start_place(*x.code, c);
  uint64_t end = uint64_t(row) + kGroupRows;
  uint32_t hit = place_scan(reader, place, row, end < lim ? uint32_t(end) : lim, c, remaining);
  return hit == kNoScanRow ? kRowUnknown : hit;
}

// Positions the reader just after row u's code, with c's place there.
inline uint32_t place_after_sample(const OccurrenceIndex& x, uint8_t c, uint32_t u, ScanReader& reader) {
  uint32_t row = u & ~(kGroupRows - 1);
  scan_seek(reader, *x.code, x.store, x.store_end, group_bit_offset(x, row / kGroupRows));
  uint32_t place = group_start_place(*x.code, c);
  uint32_t unlimited = 0xFFFFFFFFu;
  place_scan(reader, place, row, u + 1, c, unlimited);
  return place;
}

// The walks' scan from the sample above: when occurrence j of c lies in the
// upper half between its sample (row u, r occurrences before j) and the next
// sample (row v, entered and below lim, in a later group), the occurrences
// of c are counted from v's group start up to v, then whole groups
// downwards (those whose class words rule c out are passed over), until
// they reach j; that group is then read up to j. True with `hit` when the
// occurrence is found so; false, before reaching u's group, leaves the scan
// to go forward from u. In a consistent store both ways give the row of the
// occurrence lists; the way down reads about as many groups as the
// occurrences from j up to the next sample span, instead of those from the
// sample up to j.
inline bool scan_back(const OccurrenceIndex& x, uint8_t c, uint32_t j, uint32_t u, uint32_t r, uint32_t lim,
                      ScanReader& reader, uint32_t& hit) {
  const uint32_t shift = x.fine_shift[c];
  uint32_t base = j - r;
  uint32_t spacing = kFineSpacing[shift];
  // r reaches the spacing only when c's fine sample below j is unset.
  if (2 * r <= spacing || r >= spacing) return false;
  uint32_t next = base + spacing;
  if (next >= x.entered[c]) return false;
  uint32_t coarse = sample_slot(x, c, next / kSampleSpacing);
  if (coarse >= x.sample_entries) return false;
  uint32_t v = x.samples[coarse];
  if (v == kUnset) return false;
  if (next % kSampleSpacing) {
    uint32_t d = fine_sample(x, c, next);
    if (d == kFineUnset) return false;
    v += d;
  }
  if (v >= lim || v <= u || v >= x.rows_entered) return false;
  uint32_t need = next - j;  // the answer is the need-th occurrence before v
  uint32_t k = v / kGroupRows;
  const uint32_t u_group = u / kGroupRows;
  if (k == u_group) return false;
  // v's group, up to v.
  scan_seek(reader, *x.code, x.store, x.store_end, group_bit_offset(x, k));
  uint32_t place = group_start_place(*x.code, c);
  uint32_t unlimited = 0xFFFFFFFFu;
  place_scan(reader, place, k * kGroupRows, v, c, unlimited);
  uint32_t m = 0xFFFFFFFFu - unlimited;
  const uint32_t skip_below = skippable_groups(x);
  uint32_t bit = 1u << x.symbol_class[c];
  while (m < need) {
    need -= m;
    do {
      --k;
    } while (k > u_group && k < skip_below && !(x.group_classes[k] & bit));
    if (k <= u_group) return false;
    GroupCount g;
    scan_seek(g.r, *x.code, x.store, x.store_end, group_bit_offset(x, k));
    group_count_start(g, *x.code, c);
    while (g.row < kRankGroup) group_count_step(g, c);
    m = g.hits;
  }
  scan_seek(reader, *x.code, x.store, x.store_end, group_bit_offset(x, k));
  place = group_start_place(*x.code, c);
  uint32_t want = m - need + 1;
  uint32_t end = std::min<uint32_t>((k + 1) * kGroupRows, v);
  uint32_t h = place_scan(reader, place, k * kGroupRows, end, c, want);
  if (h == kNoScanRow) return false;
  hit = h;
  return true;
}

inline uint32_t scan_compact_place(const OccurrenceIndex& x, uint8_t c, uint32_t u, uint32_t r,
                                   uint32_t lim) {
  ScanReader reader;
  uint32_t place = place_after_sample(x, c, u, reader);
  return place_scan_on(x, c, reader, place, u + 1, r, lim);
}

inline uint32_t scan_compact_fast(const OccurrenceIndex& x, uint8_t c, uint32_t u, uint32_t r, uint32_t lim) {
  if (c >= 2) return scan_compact_place(x, c, u, r, lim);
  // Symbols 0 and 1: their codes depend on which symbols are in front, so
  // the full move-to-front state is followed.
  ScanReader reader;
  RankState s;
  uint32_t row = u & ~(kGroupRows - 1);
  scan_seek(reader, *x.code, x.store, x.store_end, group_bit_offset(x, row / kGroupRows));
  rank_reset(s, *x.code);
  uint32_t remaining = r;
  scan_rows<false>(reader, s, row, u + 1, c, remaining);
  const uint32_t skip_below = skippable_groups(x);
  row = u + 1;
  while (row < lim) {
    if (row % kGroupRows == 0) {
      uint32_t k = row / kGroupRows;
      uint32_t next = next_candidate(x, k, skip_below, c);
      if (uint64_t(next) * kGroupRows >= lim) return kRowUnknown;
      if (next != k) {
        row = next * kGroupRows;
        scan_seek(reader, *x.code, x.store, x.store_end, group_bit_offset(x, next));
      }
      rank_reset(s, *x.code);
    }
    uint64_t group_end = uint64_t(row | (kGroupRows - 1)) + 1;
    uint32_t stop = group_end < lim ? uint32_t(group_end) : lim;
    uint32_t hit = scan_rows<true>(reader, s, row, stop, c, remaining);
    if (hit != kNoScanRow) return hit;
    row = stop;
  }
  return kRowUnknown;
}

inline uint32_t scan_compact(const OccurrenceIndex& x, uint8_t c, uint32_t u, uint32_t r, uint32_t lim) {
  if (x.code->scan.usable) return scan_compact_fast(x, c, u, r, lim);
  BitReader reader;
  RankState s;
  uint32_t row = u & ~(kGroupRows - 1);
  open_group(x, row / kGroupRows, reader, s);
  // Decode up to and including row u, then count occurrences of c.
  for (; row <= u; ++row) next_symbol(x, reader, s);
  const uint32_t skip_below = skippable_groups(x);
  for (; row < lim; ++row) {
    if (row % kGroupRows == 0) {
      uint32_t k = row / kGroupRows;
      uint32_t next = next_candidate(x, k, skip_below, c);
      if (uint64_t(next) * kGroupRows >= lim) return kRowUnknown;
      if (next != k) {
        row = next * kGroupRows;
        open_group(x, next, reader, s);
      }
      rank_reset(s, *x.code);
    }
    if (next_symbol(x, reader, s) == c && --r == 0) return row;
  }
  return kRowUnknown;
}

template <bool kCompact>
inline uint32_t select_in(const OccurrenceIndex& x, uint8_t c, uint32_t j, uint32_t limit) {
  uint32_t row, u, lim, r;
  if (select_decided(x, c, j, limit, row, u, lim, r)) return row;
  return kCompact ? scan_compact(x, c, u, r, lim) : scan_plain(x, c, u, r, lim);
}

// The select of the inverse walk: every row is entered, the limit is n. In
// compact form the symbols with per-group counts read only the group that
// holds their occurrence.
struct PlainSelect {
  const OccurrenceIndex& x;
  uint32_t operator()(uint8_t c, uint32_t j) const { return select_in<false>(x, c, j, x.row_count); }
};

struct CompactSelect {
  const OccurrenceIndex& x;
  const InverseCounts& counts;
  uint32_t operator()(uint8_t c, uint32_t j) const {
    if (inverse_counts_cover(counts, c)) return inverse_counts_select(counts, x, c, j);
    return select_in<true>(x, c, j, x.row_count);
  }
};

// Whether the d symbols of a walk that came back to the primary row after
// d steps, repeated n / d times, have the symbol counts of the BWT: a
// periodic text does, a damaged BWT that closes a short cycle rarely does.
// Runs only when the walk returns early, so it costs nothing on other texts.
template <typename Select>
bool period_fits_counts(const OccurrenceIndex& x, const Select& select, uint32_t primary, uint32_t d,
                        uint32_t n) {
  uint32_t seen[256] = {};
  uint32_t row = primary;
  for (uint32_t k = 0; k < d; ++k) {
    uint8_t c = row_symbol(x.rows, row);
    ++seen[c];
    row = select(c, row - x.symbol_start[c]);
  }
  for (uint32_t c = 0; c < 256; ++c)
    if (uint64_t(seen[c]) * (n / d) != x.symbol_end[c] - x.symbol_start[c]) return false;
  return true;
}

// The walk visits rows r_0 = primary, r_1, ..., r_n; output symbol k
// (k >= 1) begins the rotation of r_(k-1). A consistent BWT maps rows one to
// one, so the walk is a cycle through the primary row whose length d is the
// text's period, which divides n; it is back at the primary row after n
// steps. A first return after d steps with d not dividing n or with symbols
// that do not add up to the counts, or no return after n steps, means the
// BWT is damaged.
template <typename Select>
bool walk(const OccurrenceIndex& x, const Select& select, uint32_t primary, uint32_t n, OutputSink sink,
          void* context) {
  uint8_t buffer[kOutputChunk];
  size_t fill = 0;
  uint32_t row = primary;
  bool returned = false;
  bool consistent = false;
  buffer[fill++] = store_symbol(x, row);
  for (uint32_t k = 1;; ++k) {
    // The row's rotation begins with c; the rotation one symbol further on
    // belongs to the row of that occurrence of c in L.
    uint8_t c = row_symbol(x.rows, row);
    row = select(c, row - x.symbol_start[c]);
    if (row == kRowUnknown) break;
    if (k == n) {
      consistent = row == primary;
      break;
    }
    if (row == primary && !returned) {
      returned = true;
      if (n % k != 0 || !period_fits_counts(x, select, primary, k, n)) break;
    }
    if (fill == kOutputChunk) {
      if (!sink(context, buffer, fill)) return false;
      fill = 0;
    }
    buffer[fill++] = c;
  }
  if (!consistent) {
    sink(context, buffer, fill);
    return false;
  }
  return sink(context, buffer, fill);
}

// Classes by decreasing count (ties by value), the 32 most frequent
// symbols each in a class of its own: class k holds the symbols of count
// ranks k, k + 32, k + 64, ... A rare symbol thus shares its class with a
// few other rare ones, and a group without any of them is passed over.
// The symbols that occur are sorted by themselves (a short text has few);
// the absent ones follow in value order, as they tie.
void assign_symbol_classes(uint8_t* classes, const uint32_t* counts) {
  uint64_t keys[256];
  uint32_t present = 0;
  for (uint32_t c = 0; c < 256; ++c)
    if (counts[c]) keys[present++] = uint64_t(~counts[c]) << 8 | c;
  std::sort(keys, keys + present);
  uint32_t k = 0;
  for (; k < present; ++k) classes[keys[k] & 255] = uint8_t(k % kSymbolClasses);
  for (uint32_t c = 0; c < 256; ++c)
    if (!counts[c]) classes[c] = uint8_t(k++ % kSymbolClasses);
}

}  // namespace

void build_row_table(RowTable& t, const uint32_t* counts) {
  std::memset(&t, 0, sizeof t);
  uint32_t end = 0;
  for (uint32_t c = 0; c < 256; ++c) {
    if (counts[c] == 0) continue;
    end += counts[c];
    t.present_symbols[t.present_count] = uint8_t(c);
    t.range_ends[t.present_count] = end;
    ++t.present_count;
  }
}

uint64_t plain_store_bytes(uint32_t n) { return uint64_t(n) + 8207; }

uint64_t compact_store_bytes(uint32_t n, uint32_t space_code) {
  uint64_t eighth = n / 8;
  return eighth + 1014 + (uint64_t(space_code) + 1) * (n - eighth) / 64;
}

void store_allocate_plain(BwtStore& store, uint32_t n) {
  uint64_t size = plain_store_bytes(n);
  store.block = allocate(size);
  store.data = align_up<uint8_t>(static_cast<uint8_t*>(store.block) + 4096, 16);
  store.end = static_cast<uint8_t*>(store.block) + size;
  store.compact = false;
}

void store_allocate_compact(BwtStore& store, uint32_t n, uint32_t space_code) {
  uint64_t size = compact_store_bytes(n, space_code);
  store.block = allocate(size);
  store.data = align_up<uint8_t>(store.block, 16);
  store.end = static_cast<uint8_t*>(store.block) + size;
  store.compact = true;
}

void store_release(BwtStore& store) {
  release(store.block);
  store = BwtStore{};
}

void occ_allocate(OccurrenceIndex& x, uint32_t n, const BwtStore& store) {
  std::memset(&x, 0, sizeof x);
  x.row_count = n;
  x.compact = store.compact;
  x.store = store.data;
  x.code = store.code;
  x.store_end = store.end;
  x.sample_entries = n / kSampleSpacing + 1024;
  std::memset(x.fine_shift, kNoFineSamples, sizeof x.fine_shift);
  if (x.compact) x.fine_budget = fine_samples_budget(n);
  x.samples = static_cast<uint32_t*>(allocate(size_t(x.sample_entries) * 4));
  if (x.compact) {
    x.offsets_length = n;
    x.group_count = uint32_t((uint64_t(n) + kGroupRows - 1) / kGroupRows);
    x.base_count = (x.group_count >> kBaseShift) + 1;
    uint32_t blocks = (x.group_count >> kBlockShift) + 1;
    x.group_offsets = static_cast<uint16_t*>(allocate(size_t(x.group_count) * 2 + 2));
    x.block_offsets = static_cast<uint32_t*>(allocate(size_t(blocks) * 4));
    x.offset_bases = static_cast<uint64_t*>(allocate(size_t(x.base_count) * 8));
    std::memset(x.block_offsets, 0xFF, size_t(blocks) * 4);
    x.group_classes = static_cast<uint32_t*>(allocate(size_t(x.group_count) * 4 + 4));
    std::memset(x.group_classes, 0, size_t(x.group_count) * 4 + 4);
    std::memset(x.group_offsets, 0xFF, size_t(x.group_count) * 2 + 2);
    std::memset(x.offset_bases, 0xFF, size_t(x.base_count) * 8);
  }
}

void occ_set_store(OccurrenceIndex& x, const uint8_t* data, const uint8_t* end) {
  x.store = data;
  x.store_end = end;
}

// n/48 + 256 KB: within a few percent of the peak memory of a decompression
// at every size (the store, the samples and offsets, about 0.45 n at least,
// and the model tables, about 20 MB once the coding has touched them).
uint64_t fine_samples_budget(uint32_t n) { return n / 48 + (256u << 10); }

namespace {

// The fine samples of a compact index: every symbol with 16 occurrences or
// more may have them. A scan from a sample reads on average as many rows as
// 7.5 occurrences of c span, about 7.5 n / count[c]; the walks select c in
// about count[c] / n of their steps, so fine samples save about as much
// reading for every symbol whose groups the class words rarely pass over,
// and a rarer symbol pays fewer bytes for them. The budget goes to
// spacings of 8 first, rarest first (2 bytes per 16 occurrences), then to
// spacings of 4 and of 2 in the same order (4 and 8 bytes more).
void choose_fine_samples(OccurrenceIndex& x) {
  release(x.fine_samples);
  x.fine_samples = nullptr;
  x.fine_entries = 0;
  std::memset(x.fine_start, 0, sizeof x.fine_start);
  std::memset(x.fine_shift, kNoFineSamples, sizeof x.fine_shift);
  if (!x.compact) return;
  uint8_t order[256];
  uint32_t eligible = 0;
  for (uint32_t c = 0; c < 256; ++c)
    if (x.symbol_end[c] - x.symbol_start[c] > kSampleSpacing) order[eligible++] = uint8_t(c);
  auto count = [&](uint8_t c) { return x.symbol_end[c] - x.symbol_start[c]; };
  // Fine samples under each sample at a spacing of 2^shift (none at 16).
  auto per_sample = [](uint32_t shift) { return (kSampleSpacing >> shift) - 1; };
  std::stable_sort(order, order + eligible, [&](uint8_t a, uint8_t b) { return count(a) < count(b); });
  uint64_t left = x.fine_budget;
  for (uint32_t shift = 3; shift >= 1; --shift) {
    for (uint32_t k = 0; k < eligible; ++k) {
      uint8_t c = order[k];
      if (x.fine_shift[c] != (shift == 3 ? kNoFineSamples : shift + 1)) continue;
      uint64_t blocks = (count(c) + kSampleSpacing - 1) / kSampleSpacing;
      uint64_t more = 2 * blocks * (per_sample(shift) - per_sample(shift + 1));
      if (more > left) continue;
      left -= more;
      x.fine_shift[c] = uint8_t(shift);
    }
  }
  uint64_t entries = 0;
  for (uint32_t c = 0; c < 256; ++c) {
    if (x.fine_shift[c] == kNoFineSamples) continue;
    x.fine_start[c] = uint32_t(entries);
    uint64_t blocks = (count(uint8_t(c)) + kSampleSpacing - 1) / kSampleSpacing;
    entries += blocks * per_sample(x.fine_shift[c]);
  }
  if (entries == 0) {
    std::memset(x.fine_shift, kNoFineSamples, sizeof x.fine_shift);
    return;
  }
  x.fine_entries = uint32_t(entries);
  x.fine_samples = static_cast<uint16_t*>(allocate(size_t(entries) * 2));
  std::memset(x.fine_samples, 0xFF, size_t(entries) * 2);
}

}  // namespace

void occ_reset(OccurrenceIndex& x, const uint32_t* counts) {
  uint32_t start = 0;
  for (uint32_t c = 0; c < 256; ++c) {
    x.symbol_start[c] = start;
    start += counts[c];
    x.symbol_end[c] = start;
    // Counts that overflow 32 bits cannot be valid; keep every range within
    // the rows so that selects stay inside their sample entries.
    if (x.symbol_end[c] < x.symbol_start[c] || x.symbol_end[c] > x.row_count) {
      x.symbol_end[c] = x.symbol_start[c] = std::min(x.symbol_start[c], x.row_count);
      start = x.row_count;
    }
  }
  build_row_table(x.rows, counts);
  assign_symbol_classes(x.symbol_class, counts);
  if (x.group_classes) std::memset(x.group_classes, 0, size_t(x.group_count) * 4 + 4);
  std::memset(x.samples, 0xFF, size_t(x.sample_entries) * 4);
  std::memset(x.entered, 0, sizeof x.entered);
  x.rows_entered = 0;
  choose_fine_samples(x);
}

void occ_enter(OccurrenceIndex& x, uint32_t i, uint8_t c, uint64_t bit_offset) {
  if (i != x.rows_entered || i >= x.row_count) return;
  x.rows_entered = i + 1;
  if (x.compact && i % kGroupRows == 0) {
    uint32_t k = i / kGroupRows;
    if ((k & ((1u << kBaseShift) - 1)) == 0) x.offset_bases[k >> kBaseShift] = bit_offset;
    if ((k & ((1u << kBlockShift) - 1)) == 0) x.block_offsets[k >> kBlockShift] = uint32_t(bit_offset);
    // Offsets that do not fit (only a caller's inconsistent offsets can make
    // them) are recorded as the largest one: reads stay bounded by the store.
    uint64_t delta = bit_offset - block_bit_offset(x, k >> kBlockShift);
    x.group_offsets[k] = uint16_t(delta < 0xFFFF ? delta : 0xFFFF);
  }
  if (x.compact) x.group_classes[i / kGroupRows] |= 1u << x.symbol_class[c];
  uint32_t t = x.entered[c]++;
  // Beyond its count a symbol owns no entries (a damaged BWT).
  if (t >= x.symbol_end[c] - x.symbol_start[c]) return;
  uint32_t slot = sample_slot(x, c, t / kSampleSpacing);
  if (slot >= x.sample_entries) return;
  if (t % kSampleSpacing == 0) {
    x.samples[slot] = i;
    return;
  }
  const uint32_t shift = x.fine_shift[c];
  if (shift == kNoFineSamples || t % (1u << shift)) return;
  uint64_t e = fine_slot(x, c, t);
  uint32_t u = x.samples[slot];
  if (e < x.fine_entries && u != kUnset && i - u < kFineUnset) x.fine_samples[e] = uint16_t(i - u);
}

bool occ_complete(const OccurrenceIndex& x) {
  if (x.rows_entered != x.row_count) return false;
  for (uint32_t c = 0; c < 256; ++c)
    if (x.entered[c] != x.symbol_end[c] - x.symbol_start[c]) return false;
  return x.rows.present_count == 0 || x.rows.range_ends[x.rows.present_count - 1] == x.row_count;
}

uint8_t store_symbol(const OccurrenceIndex& x, uint32_t i) {
  if (i >= x.row_count) return 0;
  if (!x.compact) return x.store + i < x.store_end ? x.store[i] : 0;
  if (x.code->scan.usable) {
    // Follow the state up to row i - 1, then read L[i] itself.
    ScanReader reader;
    RankState s;
    uint32_t row = i & ~(kGroupRows - 1);
    scan_seek(reader, *x.code, x.store, x.store_end, group_bit_offset(x, row / kGroupRows));
    rank_reset(s, *x.code);
    uint32_t unused = 0;
    scan_rows<false>(reader, s, row, i, 0, unused);
    scan_refill(reader);
    return symbol_of(s, scan_code(reader, x.code->scan.entry[reader.buf >> (64 - kScanWindow)]));
  }
  BitReader reader;
  RankState s;
  open_group(x, i / kGroupRows, reader, s);
  uint8_t c = 0;
  for (uint32_t m = 0; m <= i % kGroupRows; ++m) c = next_symbol(x, reader, s);
  return c;
}

uint32_t occ_select(const OccurrenceIndex& x, uint8_t c, uint32_t j, uint32_t limit) {
  return x.compact ? select_in<true>(x, c, j, limit) : select_in<false>(x, c, j, limit);
}

uint32_t occ_select_hinted(const OccurrenceIndex& x, uint8_t c, uint32_t j, uint32_t limit,
                           SelectHint& hint) {
  if (!x.compact || c < 2 || !x.code->scan.usable) return occ_select(x, c, j, limit);
  uint32_t row, u, lim, r;
  if (select_decided(x, c, j, limit, row, u, lim, r)) return row;
  ScanReader reader;
  uint32_t hit;
  // The hint serves an occurrence above it at or after the sample (or fine
  // sample) that the scan would start from, or one before that sample when
  // it lies in or after the group of the sample's row (scanning on from it
  // then reads no more than from the group start).
  if (hint.valid && hint.symbol == c && hint.j < j && hint.row < lim &&
      (hint.j >= j - r || hint.row >= (u & ~(kGroupRows - 1)))) {
    // c stands in front after its occurrence at hint.row.
    uint64_t max_bit = 8 * uint64_t(x.store_end - x.store);
    scan_seek(reader, *x.code, x.store, x.store_end, std::min(hint.bit, max_bit));
    hit = place_scan_on(x, c, reader, kFront, hint.row + 1, j - hint.j, lim);
  } else if (!scan_back(x, c, j, u, r, lim, reader, hit)) {
    uint32_t place = place_after_sample(x, c, u, reader);
    hit = place_scan_on(x, c, reader, place, u + 1, r, lim);
  }
  if (hit != kRowUnknown) {
    hint.symbol = c;
    hint.j = j;
    hint.row = hit;
    hint.bit = scan_bit_position(reader, x.store);
    hint.valid = true;
  }
  return hit;
}

void occ_release(OccurrenceIndex& x) {
  release(x.samples);
  release(x.group_offsets);
  release(x.block_offsets);
  release(x.offset_bases);
  release(x.group_classes);
  release(x.fine_samples);
  x.fine_samples = nullptr;
  x.fine_entries = 0;
  std::memset(x.fine_shift, kNoFineSamples, sizeof x.fine_shift);
  x.block_offsets = nullptr;
  x.group_classes = nullptr;
  x.samples = nullptr;
  x.group_offsets = nullptr;
  x.offset_bases = nullptr;
}

bool invert_bwt(const OccurrenceIndex& x, uint32_t primary, uint32_t n, OutputSink sink, void* context,
                uint64_t counts_budget) {
  if (n == 0) return n == x.row_count;
  if (n != x.row_count || primary >= n) return false;
  if (!x.compact) return walk(x, PlainSelect{x}, primary, n, sink, context);
  InverseCounts counts;
  inverse_counts_build(counts, x, counts_budget);
  bool ok = walk(x, CompactSelect{x, counts}, primary, n, sink, context);
  inverse_counts_release(counts);
  return ok;
}

}  // namespace scrimp
