#include "sort/compact_sort.h"

#include <algorithm>
#include <atomic>

#include "sort/rank_sample.h"
#include "sort/sort_jobs.h"

namespace scrimp {

namespace {

inline bool head_less(const KeyHead& x, const KeyHead& y) { return x.hi != y.hi ? x.hi < y.hi : x.lo < y.lo; }
inline bool head_equal(const KeyHead& x, const KeyHead& y) { return x.hi == y.hi && x.lo == y.lo; }

// Reads the next `count` (at most 16) key symbols into a head.
inline KeyHead read_head(CompactReader& r, uint32_t count) {
  KeyHead h{0, 0};
  const uint32_t first = count < 8 ? count : 8;
  for (uint32_t j = 0; j < first; ++j) h.hi = (h.hi << 8) | compact_next(r);
  if (first) h.hi <<= 8 * (8 - first);  // (no symbols: the head stays 0)
  if (count > 8) {
    for (uint32_t j = 8; j < count; ++j) h.lo = (h.lo << 8) | compact_next(r);
    h.lo <<= 8 * (16 - count);
  }
  return h;
}

// Several readers decoded in one loop: each symbol's table depends on the
// symbols before it, so a single reader waits on every look-up, while the
// chains of independent readers overlap.
constexpr uint32_t kLanes = kSeekLanes;
// Key symbols skipped lane by lane, one code at a time; deeper skips go
// through compact_skip, which jumps runs.
constexpr uint32_t kLaneSkip = 256;

inline void skip_lanes(CompactReader* r, uint32_t count) {
  for (uint32_t j = 0; j < count; ++j)
    for (uint32_t q = 0; q < kLanes; ++q) compact_next(r[q]);
}

// read_head for kLanes readers at once.
inline void read_heads(CompactReader* r, KeyHead* h, uint32_t count) {
  uint64_t hi[kLanes] = {}, lo[kLanes] = {};
  const uint32_t first = count < 8 ? count : 8;
  for (uint32_t j = 0; j < first; ++j)
    for (uint32_t q = 0; q < kLanes; ++q) hi[q] = (hi[q] << 8) | compact_next(r[q]);
  for (uint32_t j = 8; j < count; ++j)
    for (uint32_t q = 0; q < kLanes; ++q) lo[q] = (lo[q] << 8) | compact_next(r[q]);
  for (uint32_t q = 0; q < kLanes; ++q) {
    if (first) hi[q] <<= 8 * (8 - first);
    if (count > 8) lo[q] <<= 8 * (16 - count);
    h[q] = KeyHead{hi[q], lo[q]};
  }
}

// Puts a reader at key symbol number `depth` of position p.
inline void open_at_depth(CompactReader& r, const CompactText& text, uint32_t p, uint32_t depth) {
  compact_reader_init(r, text);
  compact_seek(r, p);
  compact_next(r);  // the output symbol
  if (depth) compact_skip(r, depth);
}

// open_at_depth for kLanes positions at once; symbols[q] receives each
// position's output symbol.
inline void open_lanes(CompactReader* r, const CompactText& text, const uint32_t* p, uint32_t depth,
                       uint8_t* symbols) {
  for (uint32_t q = 0; q < kLanes; ++q) compact_reader_init(r[q], text);
  compact_seek_lanes(r, p);
  for (uint32_t q = 0; q < kLanes; ++q) symbols[q] = compact_next(r[q]);
  if (depth <= kLaneSkip) {
    skip_lanes(r, depth);
  } else {
    for (uint32_t q = 0; q < kLanes; ++q) compact_skip(r[q], depth);
  }
}

inline uint32_t head_symbols(uint32_t order, uint32_t depth) {
  return order - depth < kHeadSymbols ? order - depth : kHeadSymbols;
}

// A head of 16 copies of one symbol: a run, better compared pairwise with
// the run skipping of compare_readers than refilled 16 symbols at a time.
// Runs of equal heads of at most this many members, while ranks settle
// ties, are sorted pairwise to their cover shifts.
constexpr uint32_t kShiftedRun = 3;

inline bool head_is_run(const KeyHead& h) {
  return h.hi == h.lo && h.hi == (h.hi & 255) * 0x0101010101010101ull;
}

// Runs of at most this many members with equal heads read on together as
// long as all agree, instead of head by head: the members of such a run
// often agree far beyond one head (repeated text). At most kStepSymbols per
// call, so that a run of one symbol met on the way goes back to the run
// comparison.
constexpr uint32_t kStepMembers = 256;
// Runs of fewer than kFollowMembers read on by pairwise comparisons with
// their first member (read_by_bits) after every head; larger ones, with the
// first member leading (follow_first), only once tied this many symbols past
// the range's depth: ties that long tend to go on (a repeat), where shorter
// ones mostly end within a head.
constexpr uint32_t kStepAfter = 32;
constexpr uint32_t kStepSymbols = 2048;
constexpr uint32_t kFollowMembers = 8;
constexpr uint32_t kSegmentSymbols = 64;

// Members e[0..m) that agree on their key symbols so far read on from their
// kept states: returns how many more key symbols, at most `limit`, all of
// them share, and leaves each member's kept state after those symbols. Each
// member is compared with the first, matching code bits instead of decoding
// where they can (compare_readers with the text's block states): how far all
// agree is the least of the first member's common prefixes with the others,
// and a second comparison of each pair puts its member there.
uint32_t read_by_bits(const CompactText& text, LocalEntry* e, uint32_t m, uint32_t limit) {
  uint32_t shared = limit;
  CompactReader lead, r;
  for (uint32_t q = 1; q < m && shared; ++q) {
    compact_reader_init(lead, text);
    compact_resume(lead, e[0].after);
    compact_reader_init(r, text);
    compact_resume(r, e[q].after);
    uint32_t matched = 0;
    compare_readers(lead, r, shared, &matched);
    shared = matched;
  }
  if (shared == 0) return 0;
  for (uint32_t q = 1; q < m; ++q) {
    compact_reader_init(lead, text);
    compact_resume(lead, e[0].after);
    compact_reader_init(r, text);
    compact_resume(r, e[q].after);
    compare_readers(lead, r, shared);
    e[q].after = compact_mark(r);
  }
  e[0].after = compact_mark(lead);
  return shared;
}

// The bits [a, a + count) and [b, b + count) of the text are equal.
inline bool bits_equal(const CompactText& text, uint32_t a, uint32_t b, uint32_t count) {
  for (; count >= 64; count -= 64, a += 64, b += 64)
    if (compact_bits_at(text, a) != compact_bits_at(text, b)) return false;
  return count == 0 || ((compact_bits_at(text, a) ^ compact_bits_at(text, b)) >> (64 - count)) == 0;
}

// read_by_bits for larger runs: the first member decodes a segment inside
// one of its blocks; the others mostly compare code bits with it. Inside a block, after its first three
// symbols, a symbol's code depends only on the three symbols before it, so
// members that agree so far code the segment's symbols with the same bits
// wherever they stand that way: a member compares the bits up to its own
// block's end, decodes the few symbols across it, and goes on comparing.
// A member whose bits differ decodes to find where.
uint32_t follow_first(const CompactText& text, LocalEntry* e, uint32_t m, uint32_t limit) {
  CompactReader lead;
  compact_reader_init(lead, text);
  compact_resume(lead, e[0].after);
  ReaderMark at[kStepMembers], start[kStepMembers];
  uint32_t block_end[kStepMembers];
  for (uint32_t q = 1; q < m; ++q) {
    at[q] = e[q].after;
    block_end[q] = compact_block_end(text, at[q].position & ~uint32_t(kBlockBits - 1));
  }
  uint8_t symbols[kSegmentSymbols];
  uint32_t offset[kSegmentSymbols + 1];  // bits from the segment's start to each symbol's code
  uint32_t done = 0;
  uint32_t segment = 8;  // short at first: the members may soon differ
  while (done < limit) {
    start[0] = compact_mark(lead);
    const uint32_t from = compact_position(lead);
    const bool steady = lead.block_index >= 3 && from < lead.block_end;
    const uint32_t want = std::min(segment, limit - done);
    segment = std::min(2 * segment, kSegmentSymbols);
    uint32_t got = 0;
    offset[0] = 0;
    if (steady) {
      while (got < want && compact_position(lead) < lead.block_end) {
        symbols[got++] = compact_next(lead);
        offset[got] = compact_position(lead) - from;
      }
    } else {
      symbols[got++] = compact_next(lead);
    }
    uint32_t agree = got;
    for (uint32_t q = 1; q < m; ++q) {
      start[q] = at[q];
      ReaderMark f = at[q];
      uint32_t i = 0;
      CompactReader r;
      while (i < agree) {
        const uint32_t end = block_end[q];
        if (steady && f.block_index >= 3 && f.position < end) {
          // The symbols whose codes end inside the member's block.
          const uint32_t* last = std::upper_bound(offset + i + 1, offset + agree + 1,
                                                  offset[i] + (end - f.position));
          const uint32_t k = uint32_t(last - offset) - 1;
          if (k > i) {
            if (!bits_equal(text, from + offset[i], f.position, offset[k] - offset[i])) {
              compact_reader_init(r, text);
              compact_resume(r, f);
              while (i < k && compact_next(r) == symbols[i]) ++i;  // stops inside the compared bits
              agree = i;
              break;
            }
            f.position += offset[k] - offset[i];
            f.block_index += k - i;
            // The hash's low 12 bits, all a context reads, come from the
            // last three symbols.
            for (uint32_t t = k - i > 3 ? k - 3 : i; t < k; ++t)
              f.block_hash = f.block_hash * 32 + symbols[t];
            f.prev = symbols[k - 1];
            i = k;
            continue;
          }
        }
        compact_reader_init(r, text);
        compact_resume(r, f);
        // One symbol decoded: the block's first three, or one across its end.
        if (compact_next(r) != symbols[i]) {
          agree = i;
          break;
        }
        ++i;
        f = compact_mark(r);
        block_end[q] = r.block_end;
      }
      at[q] = f;
    }
    if (agree < got) {  // every member's state after the `agree` symbols that all share
      for (uint32_t q = 0; q < m; ++q) {
        CompactReader r;
        compact_reader_init(r, text);
        compact_resume(r, start[q]);
        if (agree) compact_skip(r, agree);
        e[q].after = compact_mark(r);
      }
      return done + agree;
    }
    done += got;
  }
  e[0].after = compact_mark(lead);
  for (uint32_t q = 1; q < m; ++q) e[q].after = at[q];
  return done;
}

}  // namespace

uint32_t compact_common_prefix(const CompactSource& cs, uint32_t a, uint32_t b) {
  if (a == b) return cs.order_symbols;
  CompactReader ra, rb;
  open_at_depth(ra, *cs.compact, a, 0);
  open_at_depth(rb, *cs.compact, b, 0);
  uint32_t matched = 0;
  compare_readers(ra, rb, cs.order_symbols, &matched);
  return matched;
}

void sort_compact_local(const CompactSource& cs, uint32_t* a, uint32_t n, uint32_t depth,
                        CompactSortScratch& s, uint16_t* out) {
  const uint32_t order = cs.order_symbols;
  const CompactText& text = *cs.compact;
  LocalEntry* e = s.entries;
  const uint32_t k = head_symbols(order, depth);
  uint32_t first = 0;
  for (; first + kLanes <= n; first += kLanes) {
    CompactReader r[kLanes];
    uint8_t symbol[kLanes];
    open_lanes(r, text, a + first, depth, symbol);
    KeyHead h[kLanes];
    read_heads(r, h, k);
    for (uint32_t q = 0; q < kLanes; ++q)
      e[first + q] = LocalEntry{h[q], a[first + q], compact_mark(r[q]), symbol[q]};
  }
  for (uint32_t i = first; i < n; ++i) {
    CompactReader r;
    compact_reader_init(r, text);
    compact_seek(r, a[i]);
    const uint8_t symbol = compact_next(r);
    if (depth) compact_skip(r, depth);
    KeyHead h = read_head(r, k);
    e[i] = LocalEntry{h, a[i], compact_mark(r), symbol};
  }
  auto by_head = [](const LocalEntry& x, const LocalEntry& y) { return head_less(x.head, y.head); };
  auto by_tie = [&cs](const LocalEntry& x, const LocalEntry& y) {
    return cs.tie_less(x.position, y.position);
  };
  // Pending runs (first entry, entries, key symbols read so far). Runs on
  // the stack never overlap and hold two entries or more.
  uint32_t top = 0;
  s.runs[top][0] = 0, s.runs[top][1] = n, s.runs[top][2] = depth + k, ++top;
  while (top) {
    --top;
    const uint32_t b = s.runs[top][0], c = s.runs[top][1], d = s.runs[top][2];
    std::sort(e + b, e + b + c, by_head);
    for (uint32_t i = b, j; i < b + c; i = j) {
      j = i + 1;
      while (j < b + c && head_equal(e[j].head, e[i].head)) ++j;
      if (j - i < 2) continue;
      if (d >= order) {  // a tie
        std::sort(e + i, e + j, by_tie);
      } else if (head_is_run(e[i].head)) {
        const uint32_t rest = order - d;
        std::sort(e + i, e + j, [&cs, &text, rest](const LocalEntry& x, const LocalEntry& y) {
          if (x.position == y.position) return false;
          CompactReader rx, ry;
          compact_reader_init(rx, text);
          compact_reader_init(ry, text);
          compact_resume(rx, x.after);
          compact_resume(ry, y.after);
          int32_t v = compare_readers(rx, ry, rest);
          if (v != 0) return v < 0;
          return cs.tie_less(x.position, y.position);
        });
      } else if (j - i <= kShiftedRun && cs.ranks_settle_ties()) {
        // A few members tied this far: each pair reads on only as far as its
        // cover shift, where the ranks decide, instead of the whole modulus.
        std::sort(e + i, e + j, [&cs, &text, d](const LocalEntry& x, const LocalEntry& y) {
          if (x.position == y.position) return false;
          const uint32_t cx = cs.coordinate(x.position), cy = cs.coordinate(y.position);
          const uint32_t shift = cover_shift(cs.sample_ranks->cover, cx, cy);
          if (shift > d) {
            CompactReader rx, ry;
            compact_reader_init(rx, text);
            compact_reader_init(ry, text);
            compact_resume(rx, x.after);
            compact_resume(ry, y.after);
            const int32_t v = compare_readers(rx, ry, shift - d);
            if (v != 0) return v < 0;
          }
          const int32_t r = rank_order(*cs.sample_ranks, cx, cy);
          return r != 0 ? r < 0 : x.position < y.position;  // equal rotations: by bit offset
        });
      } else {
        uint32_t d2 = d;
        const bool follow = j - i >= kFollowMembers;
        if (j - i <= kStepMembers && (!follow || d >= depth + kStepAfter)) {
          const uint32_t limit = std::min(kStepSymbols, order - d);
          d2 += follow ? follow_first(text, e + i, j - i, limit) : read_by_bits(text, e + i, j - i, limit);
          if (d2 >= order) {  // a tie
            std::sort(e + i, e + j, by_tie);
            continue;
          }
        }
        const uint32_t k2 = head_symbols(order, d2);
        uint32_t t = i;
        for (; t + kLanes <= j; t += kLanes) {
          CompactReader r[kLanes];
          for (uint32_t q = 0; q < kLanes; ++q) {
            compact_reader_init(r[q], text);
            compact_resume(r[q], e[t + q].after);
          }
          KeyHead h[kLanes];
          read_heads(r, h, k2);
          for (uint32_t q = 0; q < kLanes; ++q) {
            e[t + q].head = h[q];
            e[t + q].after = compact_mark(r[q]);
          }
        }
        for (; t < j; ++t) {
          CompactReader r;
          compact_reader_init(r, text);
          compact_resume(r, e[t].after);
          e[t].head = read_head(r, k2);
          e[t].after = compact_mark(r);
        }
        s.runs[top][0] = i, s.runs[top][1] = j - i, s.runs[top][2] = d2 + k2, ++top;
      }
    }
  }
  for (uint32_t i = 0; i < n; ++i) a[i] = e[i].position;
  if (out)
    for (uint32_t i = 0; i < n; ++i) out[i] = e[i].out;
}

namespace {

// Class of a position: 2j for the bucket below pivot j (2 count above the
// last), 2j + 1 for pivot j itself. A binary search over the pivots that
// starts each comparison after the symbols the member is known to share
// with both pivots that bound it (the smaller of its two common prefixes):
// the member's key is decoded at most once, into `key`, as far as needed.
// The symbols all the pivots share come first, compared once: a member
// that leaves them is below or above every pivot.
// r stands at key symbol number t.depth of the position.
template <typename Table>
inline uint32_t classify_from(const CompactSource& cs, uint32_t position, CompactReader& r, const Table& t) {
  if (t.shared) {
    CompactReader first = t.first;
    const int32_t v = compare_readers(r, first, t.shared);
    if (v != 0) return v < 0 ? 0 : 2 * t.count;
  }
  uint8_t key[kPivotKeySymbols];
  uint32_t decoded = 0;
  const bool ranked = cs.ranks_settle_ties();
  uint32_t coordinate = NO_POSITION;  // the member's, once needed
  const uint32_t k = t.k;
  uint32_t lo = 0, hi = t.count;
  uint32_t lcp_lo = 0, lcp_hi = 0;  // with pivot lo - 1 and pivot hi
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    const Pivot& p = t.pivots[mid];
    const uint8_t* pk = t.keys[mid];
    uint32_t c = lcp_lo < lcp_hi ? lcp_lo : lcp_hi;
    for (; c < k; ++c) {
      if (c == decoded) key[decoded++] = compact_next(r);
      if (key[c] != pk[c]) break;
    }
    int32_t v;
    if (c < k) {
      v = key[c] < pk[c] ? -1 : 1;
    } else {
      if (position == p.position) return 2 * mid + 1;
      v = 0;
      if (ranked) {
        // Equal as far as the pair's cover shift: the ranks decide there.
        if (coordinate == NO_POSITION) coordinate = cs.coordinate(position);
        const uint32_t shift = cover_shift(cs.sample_ranks->cover, coordinate, p.coordinate);
        const uint32_t known = t.depth + t.shared + k;
        if (shift > known) {
          CompactReader x = r, y = p.after;  // r stands after the k key bytes
          v = compare_readers(x, y, shift - known);
        }
        if (v == 0) {
          const int32_t o = rank_order(*cs.sample_ranks, coordinate, p.coordinate);
          v = o != 0 ? o : position < p.position ? -1 : 1;  // equal rotations: by bit offset
        }
      } else {
        if (t.rest) {
          CompactReader x = r, y = p.after;  // r stands after the k key bytes
          v = compare_readers(x, y, t.rest);
        }
        if (v == 0) v = cs.tie_less(position, p.position) ? -1 : 1;  // a tie
      }
    }
    if (v < 0) {
      hi = mid;
      lcp_hi = c;
    } else {
      lo = mid + 1;
      lcp_lo = c;
    }
  }
  return 2 * lo;
}

template <typename Table>
inline uint32_t classify(const CompactSource& cs, uint32_t position, const Table& t) {
  CompactReader r;
  open_at_depth(r, *cs.compact, position, t.depth);
  return classify_from(cs, position, r, t);
}

// classes[i - first] = classify(a[i]) for i in [first, end), the readers
// opened kLanes at a time.
template <typename Table, typename Class>
void classify_range(const CompactSource& cs, const uint32_t* a, uint32_t first, uint32_t end, const Table& t,
                    Class* classes) {
  uint32_t i = first;
  for (; i + kLanes <= end; i += kLanes) {
    CompactReader r[kLanes];
    uint8_t symbols[kLanes];
    open_lanes(r, *cs.compact, a + i, t.depth, symbols);
    for (uint32_t q = 0; q < kLanes; ++q)
      classes[i + q - first] = Class(classify_from(cs, a[i + q], r[q], t));
  }
  for (; i < end; ++i) classes[i - first] = Class(classify(cs, a[i], t));
}

// Pivots: `count` members of a sorted sample spread over the range.
// Four sampled members per pivot, at most kLocalEntries - 1.
template <typename Table>
void choose_pivots(const CompactSource& cs, const uint32_t* a, uint32_t n, uint32_t depth, uint32_t count,
                   Table& t, CompactSortScratch& s) {
  const CompactText& text = *cs.compact;
  t.count = count;
  t.depth = depth;
  const uint32_t kSample = std::min(kLocalEntries - 1, 4 * (count + 1) - 1);
  for (uint32_t i = 0; i < kSample; ++i) s.sample[i] = a[uint64_t(i) * n / kSample];
  sort_compact_local(cs, s.sample, kSample, depth, s);
  for (uint32_t j = 0; j < count; ++j)
    t.pivots[j].position = s.sample[uint64_t(j + 1) * kSample / (count + 1)];
  // The pivots are sorted: what the first and the last share, all share.
  open_at_depth(t.first, text, t.pivots[0].position, depth);
  t.shared = 0;
  if (count > 1) {
    CompactReader x = t.first, y;
    open_at_depth(y, text, t.pivots[count - 1].position, depth);
    compare_readers(x, y, cs.order_symbols - depth, &t.shared);
  }
  const uint32_t key_depth = depth + t.shared;
  const uint32_t order = cs.order_symbols;
  t.k = order - key_depth < kPivotKeySymbols ? order - key_depth : kPivotKeySymbols;
  t.rest = order - key_depth - t.k;
  const bool ranked = cs.ranks_settle_ties();
  for (uint32_t j = 0; j < count; ++j) {
    Pivot& p = t.pivots[j];
    p.coordinate = ranked ? cs.coordinate(p.position) : 0;
    open_at_depth(p.after, text, p.position, key_depth);
    for (uint32_t i = 0; i < t.k; ++i) t.keys[j][i] = compact_next(p.after);
  }
  for (uint32_t j = 1; j < count; ++j) {
    uint32_t common = t.shared;
    uint32_t i = 0;
    while (i < t.k && t.keys[j - 1][i] == t.keys[j][i]) ++i;
    common += i;
    if (i == t.k && t.rest) {
      CompactReader rx = t.pivots[j - 1].after, ry = t.pivots[j].after;
      uint32_t matched = 0;
      compare_readers(rx, ry, t.rest, &matched);
      common += matched;
    }
    t.lcp[j] = common;
  }
}

// Class starts from the counts, for placing by cycles.
template <typename Scratch>
void class_bounds(Scratch& s, uint32_t classes) {
  uint32_t at = 0;
  for (uint32_t c = 0; c < classes; ++c) {
    s.class_next[c] = at;
    at += s.class_count[c];
    s.class_end[c] = at;
  }
}

// Puts every member of a, whose class is classes[i] and whose classes were
// counted in s.class_count, in its class's place by cycles; the classes
// move along with their members.
template <typename Scratch, typename Class>
void place_by_classes(Scratch& s, uint32_t* a, Class* classes, uint32_t count) {
  class_bounds(s, count);
  for (uint32_t c = 0; c < count; ++c) {
    while (s.class_next[c] < s.class_end[c]) {
      const uint32_t i = s.class_next[c];
      uint32_t x = a[i];
      Class cx = classes[i];
      while (cx != c) {
        const uint32_t j = s.class_next[cx]++;
        std::swap(x, a[j]);
        std::swap(cx, classes[j]);
      }
      a[i] = x;
      classes[i] = cx;
      ++s.class_next[c];
    }
  }
}

// The buckets between the pivots, once every class is in place.
template <typename Scratch>
void fill_buckets(Scratch& s) {
  const auto& t = s.table;
  for (uint32_t b = 0; b <= t.count; ++b) {
    const uint32_t c = 2 * b;
    const uint32_t extra = b == 0 || b == t.count ? 0 : t.lcp[b];
    s.buckets[b] = Bucket{s.class_end[c] - s.class_count[c], s.class_count[c], t.depth + extra};
  }
}

// Runs f(first, end) over chunks of 4096 indices below n on `threads`
// threads, which take the chunks from a shared counter.
template <typename F>
struct ChunkedJob final : Job {
  ChunkedJob(uint32_t count, F function) : n(count), f(function) {}
  uint32_t n;
  F f;
  std::atomic<uint32_t> next_chunk{0};
  static constexpr uint32_t kChunk = 4096;
  void run() override {
    for (;;) {
      const uint32_t c = next_chunk.fetch_add(1, std::memory_order_relaxed);
      const uint64_t first = uint64_t(c) * kChunk;
      if (first >= n) return;
      const uint32_t end = uint32_t(std::min<uint64_t>(n, first + kChunk));
      f(uint32_t(first), end);
    }
  }
};

template <typename F>
void run_chunked(uint32_t threads, uint32_t n, F f) {
  ChunkedJob<F> job(n, f);
  if (threads > 1)
    run_on_threads(threads, job, kSortStackSize);
  else
    job.run();
}

}  // namespace

void complete_out_symbols(const CompactSource& cs, const uint32_t* a, uint32_t n, uint16_t* out,
                          uint32_t threads) {
  run_chunked(threads, n, [&cs, a, out](uint32_t first, uint32_t end) {
    // The unknown ones gathered kSeekLanes at a time, their seeks overlapped.
    uint32_t at[kSeekLanes], index[kSeekLanes];
    uint32_t pending = 0;
    for (uint32_t i = first; i < end; ++i) {
      if (out[i] != kOutUnknown) continue;
      at[pending] = a[i];
      index[pending++] = i;
      if (pending < kSeekLanes) continue;
      uint8_t symbols[kSeekLanes];
      cs.out_lanes(at, symbols);
      for (uint32_t q = 0; q < kSeekLanes; ++q) out[index[q]] = symbols[q];
      pending = 0;
    }
    for (uint32_t q = 0; q < pending; ++q) out[index[q]] = cs.out(at[q]);
  });
  uint8_t* symbols = reinterpret_cast<uint8_t*>(out);
  for (uint32_t i = 0; i < n; ++i) symbols[i] = uint8_t(out[i]);  // byte i lies at or below entry i
}

void decode_out_symbols(const CompactSource& cs, const uint32_t* a, uint32_t n, uint8_t* symbols,
                        uint32_t threads) {
  run_chunked(threads, n, [&cs, a, symbols](uint32_t first, uint32_t end) {
    uint32_t i = first;
    for (; i + kSeekLanes <= end; i += kSeekLanes) cs.out_lanes(a + i, symbols + i);
    for (; i < end; ++i) symbols[i] = cs.out(a[i]);
  });
}

void distribute_compact(const CompactSource& cs, uint32_t* a, uint32_t n, uint32_t depth,
                        CompactSortScratch& s) {
  choose_pivots(cs, a, n, depth, kPivots, s.table, s);
  const PivotTable& t = s.table;
  for (uint32_t c = 0; c < kClasses; ++c) s.class_count[c] = 0;
  if (n <= kKeptClasses) {
    // Classify each member once, then place by cycles with the kept classes.
    uint16_t* classes = s.classes;
    classify_range(cs, a, 0, n, t, classes);
    for (uint32_t i = 0; i < n; ++i) ++s.class_count[classes[i]];
    place_by_classes(s, a, classes, kClasses);
    fill_buckets(s);
    return;
  }
  // Count the classes, then place every member by cycles (each member is
  // classified once more when it is picked up).
  for (uint32_t i = 0; i < n; i += kKeptClasses) {
    const uint32_t end = std::min(n, i + kKeptClasses);
    classify_range(cs, a, i, end, t, s.classes);
    for (uint32_t j = i; j < end; ++j) ++s.class_count[s.classes[j - i]];
  }
  class_bounds(s, kClasses);
  for (uint32_t c = 0; c < kClasses; ++c) {
    while (s.class_next[c] < s.class_end[c]) {
      uint32_t x = a[s.class_next[c]];
      uint32_t cx = classify(cs, x, t);
      while (cx != c) {
        std::swap(x, a[s.class_next[cx]++]);
        cx = classify(cs, x, t);
      }
      a[s.class_next[c]++] = x;
    }
  }
  fill_buckets(s);
}

namespace {

template <typename Class, typename Group>
void distribute_group_with(const CompactSource& cs, uint32_t* a, uint32_t n, uint32_t depth, Class* classes,
                           uint32_t threads, CompactSortScratch& s, Group& g) {
  choose_pivots(cs, a, n, depth, Group::kCount, g.table, s);
  const auto& table = g.table;
  run_chunked(threads, n, [&cs, &table, a, classes](uint32_t first, uint32_t end) {
    classify_range(cs, a, first, end, table, classes + first);
  });
  for (uint32_t c = 0; c < Group::kClassCount; ++c) g.class_count[c] = 0;
  for (uint32_t i = 0; i < n; ++i) ++g.class_count[classes[i]];
  place_by_classes(g, a, classes, Group::kClassCount);
  fill_buckets(g);
}

}  // namespace

void distribute_group(const CompactSource& cs, uint32_t* a, uint32_t n, uint32_t depth, uint16_t* classes,
                      uint32_t threads, CompactSortScratch& s, GroupSortScratch& g) {
  distribute_group_with(cs, a, n, depth, classes, threads, s, g);
}

void distribute_group(const CompactSource& cs, uint32_t* a, uint32_t n, uint32_t depth, uint8_t* classes,
                      uint32_t threads, CompactSortScratch& s, ByteGroupSortScratch& g) {
  distribute_group_with(cs, a, n, depth, classes, threads, s, g);
}

}  // namespace scrimp
