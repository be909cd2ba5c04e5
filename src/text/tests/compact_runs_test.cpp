// The stretches of long runs in the compact text: a reader moved ahead
// inside one decodes exactly what a reader stepping symbol by symbol does,
// and the copies it is told remain are really there.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testing/compacted_text.h"
#include "testing/fixture.h"
#include "text/block_states.h"
#include "text/compact_reader.h"
#include "text/compact_runs.h"
#include "text/compaction.h"

namespace scrimp {
namespace {

using Bytes = std::vector<uint8_t>;

// The compacted text; the run table built from it is released with it.
using Compacted = testing::CompactedText;

Bytes text_piece(size_t from, size_t count) {
  Bytes all = testing::fixture_bytes("corpus/canterbury/alice29.txt");
  if (from + count > all.size()) throw std::out_of_range("alice29.txt is shorter than the test needs");
  return Bytes(all.begin() + from, all.begin() + from + count);
}

// The next `count` decodes of two readers: same symbols, same positions and
// context state after each.
void expect_same_reading(CompactReader a, CompactReader b, uint32_t count, const char* what, uint32_t at) {
  for (uint32_t j = 0; j < count; ++j) {
    const uint8_t x = compact_next(a), y = compact_next(b);
    ASSERT_EQ(x, y) << what << " from symbol " << at << ", decode " << j;
    ASSERT_EQ(compact_position(a), compact_position(b)) << what << " from symbol " << at << ", decode " << j;
    ASSERT_EQ(a.block_index, b.block_index) << what << " at " << at;
    ASSERT_EQ(a.block_hash & 4095, b.block_hash & 4095) << what << " at " << at;
  }
}

struct Case {
  const char* what;
  Bytes input;
};

// Long runs inside text, at both ends, and of bytes the text lacks (long
// codes: few fit a block).
std::vector<Case> run_cases() {
  std::vector<Case> cases;
  {
    Bytes t = text_piece(0, 2000);
    t.insert(t.end(), 5000, 0);
    Bytes more = text_piece(2000, 1000);
    t.insert(t.end(), more.begin(), more.end());
    cases.push_back({"zero run inside text", t});
  }
  {
    Bytes t = text_piece(0, 3000);
    t.insert(t.end(), 2000, 0x01);
    t.insert(t.end(), 2000, 0xFF);
    Bytes more = text_piece(3000, 500);
    t.insert(t.end(), more.begin(), more.end());
    t.insert(t.end(), 3000, 0x01);
    cases.push_back({"runs of rare bytes", t});
  }
  {
    Bytes t(3000, ' ');
    Bytes more = text_piece(0, 2000);
    t.insert(t.end(), more.begin(), more.end());
    t.insert(t.end(), 4000, ' ');
    cases.push_back({"runs at both ends", t});
  }
  return cases;
}

TEST(CompactRuns, AdvanceDecodesWhatSteppingDoes) {
  for (const Case& c : run_cases()) {
    const Bytes& t = c.input;
    const uint32_t n = uint32_t(t.size());
    Compacted packed(t);
    compact_runs_build(packed.text, n, 2);
    ASSERT_GT(packed.text.runs.count, 0u) << c.what;
    uint32_t jumps = 0;
    for (uint32_t i = 0; i < n; ++i) {
      CompactReader r;
      compact_reader_init(r, packed.text);
      compact_seek(r, packed.pos[i]);
      const uint8_t symbol = compact_next(r);
      const RunStretch* s = nullptr;
      const uint32_t rest = run_remaining(r, symbol, s);
      if (!rest) continue;
      ASSERT_EQ(symbol, t[i]) << c.what;
      for (uint32_t k = 1; k <= rest; ++k)
        ASSERT_EQ(t[(i + k) % n], symbol) << c.what << " at " << i << " +" << k;
      // They are the whole rest of the run (short of the text's end, where
      // the run may go on from the text's start).
      if (i + rest + 1 < n) {
        ASSERT_NE(t[i + rest + 1], symbol) << c.what << " at " << i;
      }
      for (uint32_t step : {1u, 2u, 3u, 4u, 127u, 128u, rest / 2, rest - 1, rest}) {
        if (step == 0 || step > rest) continue;
        CompactReader jumped = r, stepped = r;
        run_advance(jumped, *s, step);
        for (uint32_t k = 0; k < step; ++k) compact_next(stepped);
        expect_same_reading(jumped, stepped, 300, c.what, i);
        ++jumps;
      }
    }
    EXPECT_GT(jumps, 1000u) << c.what;
  }
}

// A seek into a stretch block, set from the stretch's layout, leaves the
// reader as decoding from the block's start does, at every position.
TEST(CompactRuns, SeekInsideStretchesMatchesDecoding) {
  for (const Case& c : run_cases()) {
    const uint32_t n = uint32_t(c.input.size());
    Compacted packed(c.input);
    compact_runs_build(packed.text, n, 2);
    const CompactRuns table = packed.text.runs;
    uint32_t inside = 0;
    for (uint32_t i = 0; i < n; ++i) {
      CompactReader fast, slow;
      compact_reader_init(fast, packed.text);
      compact_reader_init(slow, packed.text);
      CompactReader probe = fast;
      inside += run_seek(probe, packed.pos[i]);
      compact_seek(fast, packed.pos[i]);
      packed.text.runs.count = 0;  // the plain seek, decoding from the block's start
      compact_seek(slow, packed.pos[i]);
      packed.text.runs = table;
      ASSERT_EQ(compact_position(fast), compact_position(slow)) << c.what << " at " << i;
      ASSERT_EQ(fast.block_end, slow.block_end) << c.what << " at " << i;
      ASSERT_EQ(fast.block_index, slow.block_index) << c.what << " at " << i;
      if (slow.block_index < 3) {  // the previous symbol is read only there
        ASSERT_EQ(fast.prev, slow.prev) << c.what << " at " << i;
      }
      ASSERT_EQ(fast.block_hash & 4095, slow.block_hash & 4095) << c.what << " at " << i;
      expect_same_reading(fast, slow, 40, c.what, i);
    }
    EXPECT_GT(inside, 1000u) << c.what;
  }
}

// Seeks four at a time leave every reader as a seek of its own does, for
// lanes that mix positions inside stretches, in text, at blocks' ends and
// at blocks' starts.
TEST(CompactRuns, LaneSeeksMatchSingleSeeks) {
  for (const Case& c : run_cases()) {
    const uint32_t n = uint32_t(c.input.size());
    Compacted packed(c.input);
    compact_runs_build(packed.text, n, 2);
    const uint32_t stride = n / kSeekLanes + 7;
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t at[kSeekLanes];
      CompactReader lanes[kSeekLanes];
      for (uint32_t q = 0; q < kSeekLanes; ++q) {
        at[q] = packed.pos[(i + uint64_t(q) * stride) % n];
        compact_reader_init(lanes[q], packed.text);
      }
      at[kSeekLanes - 1] = i % (packed.text.bit_length / kBlockBits) * kBlockBits;
      compact_seek_lanes(lanes, at);
      for (uint32_t q = 0; q < kSeekLanes; ++q) {
        CompactReader one;
        compact_reader_init(one, packed.text);
        compact_seek(one, at[q]);
        ASSERT_EQ(compact_position(lanes[q]), compact_position(one))
            << c.what << " at " << i << " lane " << q;
        ASSERT_EQ(lanes[q].block_end, one.block_end) << c.what << " at " << i;
        ASSERT_EQ(lanes[q].block_index, one.block_index) << c.what << " at " << i;
        ASSERT_EQ(lanes[q].prev, one.prev) << c.what << " at " << i;
        ASSERT_EQ(lanes[q].block_hash & 4095, one.block_hash & 4095) << c.what << " at " << i;
        expect_same_reading(lanes[q], one, 8, c.what, i);
      }
    }
  }
}

// The block ends recorded with the stretches are what decoding each block
// finds, and comparisons that match code bits up to them give the results
// and leave the readers where symbol by symbol comparisons do: pairs in a
// text repeated after differing starts (long equal stretches, ending in
// every place), in runs, and anywhere, compared over several counts.
TEST(CompactRuns, BlockEndsMatchDecodingAndComparisonsAgree) {
  std::vector<Case> cases = run_cases();
  {
    const Bytes piece = text_piece(0, 3000);
    Bytes t = text_piece(5000, 37);
    t.insert(t.end(), piece.begin(), piece.end());
    t.push_back('#');
    t.insert(t.end(), piece.begin(), piece.end());
    const Bytes tail = text_piece(9000, 500);
    t.insert(t.end(), tail.begin(), tail.end());
    cases.push_back({"text repeated", t});
  }
  for (const Case& c : cases) {
    const uint32_t n = uint32_t(c.input.size());
    Compacted packed(c.input);
    compact_runs_build(packed.text, n, 2);
    ASSERT_EQ(packed.text.block_states.count, (packed.text.bit_length + kBlockBits - 1) / kBlockBits)
        << c.what;
    {
      CompactReader r;
      compact_reader_init(r, packed.text);
      compact_seek(r, 0);
      for (uint32_t i = 0; i < n; ++i) {
        compact_next(r);
        if (compact_position(r) != r.block_end) continue;
        const uint64_t state = block_state_at(packed.text.block_states, r.block_end / kBlockBits);
        ASSERT_EQ(end_symbols(state), r.block_index) << c.what << " at " << i;
        ASSERT_EQ(end_hash(state), r.block_hash & 4095) << c.what << " at " << i;
      }
    }
    const BlockStates table = packed.text.block_states;
    // Pairs one apart match far inside runs; the repeat's copies lie 3001 apart.
    const uint32_t shift = std::string(c.what) == "text repeated" ? 3001 : 1;
    uint32_t long_matches = 0;
    for (uint32_t i = 0; i < n; i += 3) {
      for (uint32_t j : {(i + shift) % n, (i * 7919u + 13) % n}) {
        for (uint32_t count : {1u, 6u, 40u, 700u, n}) {
          CompactReader a[2], b[2];
          uint32_t matched[2];
          int32_t result[2];
          for (int fast = 0; fast < 2; ++fast) {
            packed.text.block_states.count = fast ? table.count : 0;
            compact_reader_init(a[fast], packed.text);
            compact_reader_init(b[fast], packed.text);
            compact_seek(a[fast], packed.pos[i]);
            compact_seek(b[fast], packed.pos[j]);
            compact_next(a[fast]);  // the output symbols
            compact_next(b[fast]);
            result[fast] = compare_readers(a[fast], b[fast], count, &matched[fast]);
          }
          packed.text.block_states.count = table.count;
          ASSERT_EQ(result[0], result[1]) << c.what << " at " << i << ", " << j << " over " << count;
          ASSERT_EQ(matched[0], matched[1]) << c.what << " at " << i << ", " << j << " over " << count;
          long_matches += matched[1] >= 100;
          for (CompactReader* r : {a, b}) {
            ASSERT_EQ(compact_position(r[0]), compact_position(r[1])) << c.what << " at " << i << ", " << j;
            ASSERT_EQ(r[0].block_index, r[1].block_index) << c.what << " at " << i << ", " << j;
            ASSERT_EQ(r[0].block_hash & 4095, r[1].block_hash & 4095) << c.what << " at " << i << ", " << j;
            expect_same_reading(r[0], r[1], 8, c.what, i);
          }
        }
      }
    }
    EXPECT_GT(long_matches, 100u) << c.what;
  }
}

// Seeks that start at a block's recorded middle leave every reader as a
// seek decoding from the block's start does, singly and four at a time.
TEST(CompactRuns, SeeksFromBlockMiddlesMatchSeeksFromStarts) {
  for (const Case& c : run_cases()) {
    const uint32_t n = uint32_t(c.input.size());
    Compacted packed(c.input);
    compact_runs_build(packed.text, n, 2);
    const BlockStates states = packed.text.block_states;
    const CompactRuns runs = packed.text.runs;
    packed.text.runs.count = 0;  // every seek decodes
    uint32_t from_middle = 0;
    for (uint32_t i = 0; i + kSeekLanes <= n; ++i) {
      uint32_t at[kSeekLanes];
      for (uint32_t q = 0; q < kSeekLanes; ++q) at[q] = packed.pos[(i + q * 977u) % n];
      CompactReader one[kSeekLanes], lanes[kSeekLanes], slow;
      for (uint32_t q = 0; q < kSeekLanes; ++q) {
        compact_reader_init(one[q], packed.text);
        compact_reader_init(lanes[q], packed.text);
        compact_seek(one[q], at[q]);
      }
      compact_seek_lanes(lanes, at);
      packed.text.block_states.count = 0;
      compact_reader_init(slow, packed.text);
      compact_seek(slow, at[0]);
      packed.text.block_states = states;
      const uint32_t offset = at[0] % kBlockBits,
                     middle = mid_offset(block_state_at(packed.text.block_states, at[0] / kBlockBits));
      from_middle += middle && offset >= middle;
      for (const CompactReader* r : {&one[0], &lanes[0]}) {
        ASSERT_EQ(compact_position(*r), compact_position(slow)) << c.what << " at " << i;
        ASSERT_EQ(r->block_index, slow.block_index) << c.what << " at " << i;
        if (slow.block_index < 3) {  // the previous symbol is read only there
          ASSERT_EQ(r->prev, slow.prev) << c.what << " at " << i;
        }
        ASSERT_EQ(r->block_hash & 4095, slow.block_hash & 4095) << c.what << " at " << i;
        expect_same_reading(*r, slow, 8, c.what, i);
      }
      for (uint32_t q = 1; q < kSeekLanes; ++q) expect_same_reading(lanes[q], one[q], 8, c.what, i);
    }
    packed.text.runs = runs;
    EXPECT_GT(from_middle, n / 8) << c.what;
  }
}

// Only whole blocks of one symbol in the fixed layout form stretches, and
// a stretch shorter than the minimum is not recorded.
TEST(CompactRuns, StretchesCoverOnlyBlocksOfTheirSymbol) {
  Bytes t = text_piece(0, 1500);
  t.insert(t.end(), 3000, 0);
  t.insert(t.end(), 150, 'q');  // about one block
  Bytes more = text_piece(1500, 500);
  t.insert(t.end(), more.begin(), more.end());
  Compacted packed(t);
  std::vector<uint32_t> block_of(t.size());  // the block holding each symbol's code
  {
    CompactReader r;
    compact_reader_init(r, packed.text);
    compact_seek(r, 0);
    for (auto& b : block_of) {
      compact_next(r);
      b = compact_position(r) / kBlockBits;  // the code's end lies in its block
    }
  }
  for (uint32_t minimum : {2u, 1000u, 2800u, 3100u}) {
    compact_runs_build(packed.text, uint32_t(t.size()), minimum);
    uint64_t covered = 0;
    for (uint32_t j = 0; j < packed.text.runs.count; ++j) {
      const RunStretch& s = packed.text.runs.stretches[j];
      EXPECT_GE(uint64_t(s.blocks) * s.per_block, minimum);
      covered += uint64_t(s.blocks) * s.per_block;
      // Every symbol whose code lies in the stretch's blocks is its symbol.
      uint64_t inside = 0;
      for (uint32_t i = 0; i < t.size(); ++i)
        if (block_of[i] >= s.first_block && block_of[i] < s.first_block + s.blocks) {
          EXPECT_EQ(t[i], s.symbol) << "minimum " << minimum << " symbol " << i;
          ++inside;
        }
      EXPECT_EQ(inside, uint64_t(s.blocks) * s.per_block) << "minimum " << minimum;
    }
    if (minimum <= 2800) {
      EXPECT_GE(covered, 2800u) << minimum;  // most of the zero run
    }
    if (minimum == 3100) {
      EXPECT_EQ(packed.text.runs.count, 0u);
    }
  }
}

}  // namespace
}  // namespace scrimp
