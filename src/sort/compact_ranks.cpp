#include "sort/compact_ranks.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/memory.h"
#include "sort/compact_sort.h"
#include "sort/sort_jobs.h"

namespace scrimp {

uint32_t compact_block_table_entries(const CompactText& text) {
  return (text.bit_length + kBlockBits - 1) / kBlockBits;
}

namespace {

// A suffix of X shorter than v: the last N - y symbols of the period, read
// by the rotation at `position` (coordinate y).
struct Short {
  uint32_t y;
  uint32_t position;
  uint32_t before;  // index in the sorted rotations it goes before
};

// The order of the first `count` key symbols of two positions.
int32_t compare_prefix(const CompactSource& cs, uint32_t a, uint32_t b, uint32_t count) {
  CompactReader ra, rb;
  compact_reader_init(ra, *cs.compact);
  compact_reader_init(rb, *cs.compact);
  compact_seek(ra, a);
  compact_seek(rb, b);
  compact_next(ra);  // the output symbols
  compact_next(rb);
  return compare_readers(ra, rb, count);
}

// Bit i + 1 of `tied` set when sorted rotations i and i + 1 agree on their
// first v symbols; on all threads, 4096 entries (64 words) at a time.
struct TieJob final : Job {
  const CompactSource* cs = nullptr;
  const uint32_t* positions = nullptr;
  uint32_t count = 0, v = 0;
  uint64_t* tied = nullptr;
  std::atomic<uint32_t> next{0};
  void run() override {
    for (;;) {
      const uint64_t first = uint64_t(next.fetch_add(1, std::memory_order_relaxed)) * 4096;
      if (first >= count) return;
      const uint32_t end = uint32_t(std::min<uint64_t>(count, first + 4096));
      for (uint32_t i = uint32_t(std::max<uint64_t>(first, 1)); i < end; ++i)
        if (compact_common_prefix(*cs, positions[i - 1], positions[i]) >= v)
          tied[i / 64] |= uint64_t(1) << (i % 64);
    }
  }
};

}  // namespace

void build_compact_rank_sample(RankSample& s, CompactSource& cs, uint32_t cover_order, uint32_t* work,
                               uint32_t W, uint32_t threads, uint32_t* block_symbols) {
  const uint32_t n = cs.length, N = cs.period;
  const uint32_t m = start_rank_sample(s, N, cover_order);
  const DifferenceCover& c = s.cover;
  const uint32_t v = c.modulus;
  bool in_cover[kMaxCoverModulus] = {};
  for (uint32_t i = 0; i < c.size; ++i) in_cover[c.members[i]] = true;
  // Rotation y stands for X's suffixes y (when sampled) and y + N (when
  // sampled: it has the same first v symbols unless it is shorter than v).
  auto wanted = [&](uint32_t y) {
    return in_cover[y % v] || (in_cover[(uint64_t(y) + N) % v] && y <= N - v);
  };
  auto is_short = [&](uint32_t y) { return y > N - v && in_cover[(uint64_t(y) + N) % v]; };
  uint32_t count = 0, shorts = 0;
  for (uint32_t y = 0; y < N; ++y) count += wanted(y), shorts += is_short(y);
  // The rotations' array becomes the sample's sorted array in place: m
  // entries.
  uint32_t* positions = m <= W ? work : static_cast<uint32_t*>(allocate(size_t(m) * 4));
  Short* shorter = static_cast<Short*>(allocate(size_t(shorts + 1) * sizeof(Short)));

  // One pass over the text: the block table, and the positions of the
  // rotations (symbol i's position stands for the rotation at i + 1).
  {
    CompactReader r;
    compact_reader_init(r, *cs.compact);
    compact_seek(r, 0);
    uint32_t at = 0, k = 0;
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t p = compact_position(r);
      compact_next(r);
      if (r.block_index == 1) block_symbols[(compact_position(r) - 1) / kBlockBits] = i;
      if (i >= N) continue;
      const uint32_t y = i + 1 == N ? 0 : i + 1;
      if (wanted(y)) positions[at++] = p;
      if (is_short(y)) shorter[k++] = Short{y, p, 0};
    }
  }
  cs.block_symbols = block_symbols;

  // The rotations by their first v symbols; ties by bit offset.
  cs.order_symbols = v;
  cs.sample_ranks = nullptr;
  parallel_sort(cs, positions, count, threads);
  uint64_t* tied = static_cast<uint64_t*>(allocate(size_t(count / 64 + 1) * 8));
  std::memset(tied, 0, size_t(count / 64 + 1) * 8);
  {
    TieJob job;
    job.cs = &cs;
    job.positions = positions;
    job.count = count;
    job.v = v;
    job.tied = tied;
    run_on_threads(threads, job, kSortStackSize);
  }
  // The short suffixes: among themselves by content, a shorter one first
  // when it starts the other; among the rotations before the first one
  // whose first N - y symbols are not below its own (a group boundary,
  // since a group's members share v symbols).
  std::sort(shorter, shorter + shorts, [&](const Short& a, const Short& b) {
    const uint32_t la = N - a.y, lb = N - b.y;
    const int32_t d = compare_prefix(cs, a.position, b.position, std::min(la, lb));
    return d != 0 ? d < 0 : la < lb;
  });
  for (uint32_t k = 0; k < shorts; ++k) {
    uint32_t lo = 0, hi = count;
    while (lo < hi) {
      const uint32_t mid = lo + (hi - lo) / 2;
      if (compare_prefix(cs, positions[mid], shorter[k].position, N - shorter[k].y) < 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    shorter[k].before = lo;
  }

  // The sample in that order, with the first entry of each group marked,
  // written from the end back over the rotations' array: the entries of
  // rotation e and of what follows it never reach below index e, since
  // every rotation stands for at least one entry.
  uint32_t* sa = positions;
  uint64_t* starts = static_cast<uint64_t*>(allocate(size_t(m / 64 + 1) * 8));
  std::memset(starts, 0, size_t(m / 64 + 1) * 8);
  uint32_t out = m, k = shorts;
  auto mark = [&](uint32_t i) { starts[i / 64] |= uint64_t(1) << (i % 64); };
  for (uint32_t e = count + 1; e-- > 0;) {
    bool after_short = false;
    if (e < count) {
      const uint32_t y = cs.coordinate(positions[e]);
      if (in_cover[(uint64_t(y) + N) % v] && y <= N - v) sa[--out] = sample_index(c, uint64_t(y) + N);
      if (in_cover[y % v]) sa[--out] = sample_index(c, y);
      after_short = k > 0 && shorter[k - 1].before == e;
      if (e == 0 || !(tied[e / 64] >> (e % 64) & 1) || after_short) mark(out);
    }
    for (; k > 0 && shorter[k - 1].before == e; --k) {
      sa[--out] = sample_index(c, uint64_t(shorter[k - 1].y) + N);
      mark(out);
    }
  }
  if (out != 0) fatal(FATAL_ABSTRACT_CALL);  // every sampled suffix exactly once
  release(tied);
  release(shorter);
  refine_rank_sample(s, sa, starts, v);
  release(starts);
  if (positions != work) release(positions);
}

}  // namespace scrimp
