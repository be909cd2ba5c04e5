#include "store/occurrence_index.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <string>
#include <vector>

#include "entropy/tables.h"
#include "store/occurrence_index_layout.h"
#include "store/rank_scan.h"
#include "testing/fixture.h"
#include "testing/reference_bwt.h"

namespace scrimp {
namespace {

using testing::build_index;
using testing::IndexedBwt;
using testing::install_rank_code;
using testing::reference_bwt;

const char* form_name(bool compact) { return compact ? "compact" : "plain"; }

std::vector<uint8_t> invert(const std::vector<uint8_t>& text, bool compact) {
  testing::ReferenceBwt bwt = reference_bwt(text);
  if (compact) install_rank_code(bwt.last);
  IndexedBwt b;
  build_index(b, bwt.last, compact, uint32_t(text.size()));
  EXPECT_TRUE(occ_complete(b.index));
  std::vector<uint8_t> out;
  EXPECT_TRUE(invert_bwt(b.index, bwt.primary, uint32_t(text.size()), testing::append_to_vector, &out));
  return out;
}

std::vector<uint8_t> bytes_of(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Text whose symbols come from a small alphabet, with a rare symbol.
std::vector<uint8_t> lcg_text(uint32_t n, uint32_t alphabet, uint32_t seed) {
  std::vector<uint8_t> t(n);
  for (uint32_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    t[i] = uint8_t('a' + (seed >> 16) % alphabet);
  }
  return t;
}

class InvertFiles : public ::testing::TestWithParam<const char*> {};

TEST_P(InvertFiles, RestoresTheTextInBothForms) {
  std::vector<uint8_t> text = testing::fixture_bytes(std::string("corpus/canterbury/") + GetParam());
  ASSERT_FALSE(text.empty());
  for (bool compact : {false, true}) EXPECT_TRUE(invert(text, compact) == text) << form_name(compact);
}

INSTANTIATE_TEST_SUITE_P(Canterbury, InvertFiles,
                         ::testing::Values("alice29.txt", "ptt5", "sum", "cp.html", "xargs.1",
                                           "grammar.lsp"));

TEST(InvertBwt, EdgeTexts) {
  struct Case {
    const char* name;
    std::vector<uint8_t> text;
  } cases[] = {
      {"one byte", {0x41}},
      {"one zero byte", {0x00}},
      {"two bytes", {0xFF, 0x00}},
      {"one repeated byte", std::vector<uint8_t>(1000, 'z')},
      {"repeated byte 0 over group bounds", std::vector<uint8_t>(300, 0)},
      // 'q' occurs 5 times: one sample only.
      {"rare symbol",
       [] {
         auto t = lcg_text(3000, 3, 7);
         for (uint32_t i : {10u, 700u, 1500u, 2200u, 2999u}) t[i] = 'q';
         return t;
       }()},
      {"symbols 0 and 1 among others",
       [] {
         auto t = lcg_text(2000, 5, 3);
         for (uint32_t i = 0; i < 2000; i += 7) t[i] = uint8_t(i % 3 == 0 ? 0 : 1);
         return t;
       }()},
      {"all byte values",
       [] {
         std::vector<uint8_t> t;
         for (int r = 0; r < 3; ++r)
           for (int c = 0; c < 256; ++c) t.push_back(uint8_t(c * 7 + r));
         return t;
       }()},
      {"periodic text",
       bytes_of(std::string(40, 'x') + "abcabcabcabc" + std::string(40, 'x') + "abcabcabcabc")},
  };
  for (const Case& c : cases)
    for (bool compact : {false, true})
      EXPECT_TRUE(invert(c.text, compact) == c.text) << c.name << ", " << form_name(compact);
}

// The row of occurrence j of c in L, counted directly.
uint32_t occurrence_row(const std::vector<uint8_t>& last, uint8_t c, uint32_t j) {
  for (uint32_t i = 0; i < last.size(); ++i)
    if (last[i] == c && j-- == 0) return i;
  return kRowUnknown;
}

// occ_select against its definition for every occurrence and a set of
// limits, with only the first `entered` rows entered: the answer is known
// exactly when the occurrence's sample row is entered and below limit and
// the occurrence itself lies below limit.
void check_selects(const std::vector<uint8_t>& last, bool compact, uint32_t entered) {
  uint32_t n = uint32_t(last.size());
  IndexedBwt b;
  build_index(b, last, compact, entered);
  uint32_t counts[256];
  testing::count_symbols(last, counts);
  for (uint32_t c = 0; c < 256; ++c) {
    for (uint32_t j = 0; j < counts[c]; ++j) {
      uint32_t row = occurrence_row(last, uint8_t(c), j);
      uint32_t sample = occurrence_row(last, uint8_t(c), j - j % 16);
      for (uint32_t limit : {0u, sample, sample + 1, row, row + 1, entered, n, n + 5}) {
        bool known = sample < entered && sample < limit && row < limit;
        uint32_t got = occ_select(b.index, uint8_t(c), j, limit);
        ASSERT_EQ(got, known ? row : kRowUnknown)
            << form_name(compact) << " c=" << c << " j=" << j << " limit=" << limit << " entered=" << entered;
      }
    }
    // No occurrence beyond the count.
    ASSERT_EQ(occ_select(b.index, uint8_t(c), counts[c], n), kRowUnknown);
    ASSERT_EQ(occ_select(b.index, uint8_t(c), counts[c] + 16, n), kRowUnknown);
  }
}

TEST(OccSelect, MatchesItsDefinitionInBothForms) {
  // A skewed alphabet gives symbols with many and with few occurrences, whose
  // ranges start inside 16-row spans.
  std::vector<uint8_t> text = lcg_text(1500, 6, 11);
  for (uint32_t i = 0; i < text.size(); i += 3) text[i] = 'a';
  text[77] = 0;
  text[901] = 1;
  std::vector<uint8_t> last = reference_bwt(text).last;
  for (bool compact : {false, true}) {
    if (compact) install_rank_code(last);
    for (uint32_t entered : {0u, 1u, 127u, 128u, 700u, 1500u}) check_selects(last, compact, entered);
  }
}

TEST(OccSelect, PassesOverGroupsByTheirClassWords) {
  // 41 symbols, so that classes are shared (the 33rd most frequent symbol
  // shares with the most frequent one, and so on): the rarer symbols lie
  // many groups apart, with groups holding only class-mates between them.
  const uint32_t n = 128 * 40;
  std::vector<uint8_t> last(n, 'x');
  uint32_t seed = 7;
  for (uint32_t k = 0; k < 40; ++k) {
    for (uint32_t m = 0; m < 70 - k; ++m) {
      seed = seed * 1103515245u + 12345u;
      // Symbols from 'A' on cluster in a few groups; every fifth one spreads
      // over the whole BWT.
      uint32_t span = k % 5 == 0 ? n : 128 * (1 + k % 3);
      last[(k * 389 + (seed >> 12) % span) % n] = uint8_t('A' + k);
    }
  }
  bool usable = testing::installed_rank_code().scan.usable;
  install_rank_code(last);
  ASSERT_TRUE(testing::installed_rank_code().scan.usable);
  for (bool tables : {true, false}) {
    testing::installed_rank_code().scan.usable = tables;
    for (uint32_t entered : {n, 128u * 17, 128u * 17 + 1, 2000u}) check_selects(last, true, entered);
  }
  testing::installed_rank_code().scan.usable = usable;
}

// The compact select and store read through the scan tables, against the
// occurrence lists of L and against the code-by-code reading (the tables
// switched off), on real BWTs and a few shaped ones, with the index full and
// partly entered, and on a damaged store.
struct FastScanCase {
  const char* name;
  std::vector<uint8_t> last;
};

std::vector<uint8_t> bwt_of(const std::vector<uint8_t>& text) { return reference_bwt(text).last; }

std::vector<uint8_t> corpus_prefix(const char* file, size_t bytes) {
  std::vector<uint8_t> t = testing::fixture_bytes(std::string("corpus/canterbury/") + file);
  if (t.size() > bytes) t.resize(bytes);
  return t;
}

// A BWT-like string of 'a' runs between isolated rare symbols, symbol
// first + k occurring fib(k + 1) times (k = 0..count-1, in LCG order): each
// rare symbol is a literal rank with a Fibonacci count, which gives the
// rank code lengths up to 18 bits, well beyond the 12-bit table window.
std::vector<uint8_t> fibonacci_last(uint32_t count, uint8_t first) {
  std::vector<uint8_t> rare;
  uint32_t a = 1, b = 1;
  for (uint32_t k = 0; k < count; ++k) {
    rare.insert(rare.end(), a, uint8_t(first + k));
    uint32_t next = a + b;
    a = b;
    b = next;
  }
  uint32_t seed = 5;
  for (size_t i = rare.size(); i > 1; --i) {
    seed = seed * 1103515245u + 12345u;
    std::swap(rare[i - 1], rare[(seed >> 8) % i]);
  }
  std::vector<uint8_t> last;
  for (uint8_t c : rare) {
    seed = seed * 1103515245u + 12345u;
    last.insert(last.end(), 1 + (seed >> 16) % 4, 'a');
    last.push_back(c);
  }
  return last;
}

// Two symbols in runs, and 'y' 17 times, every 4700 rows: the fine sample
// of its occurrence 14 (at spacing 2) does not fit 16 bits.
std::vector<uint8_t> far_apart_last() {
  std::vector<uint8_t> last;
  uint32_t seed = 9;
  while (last.size() < 4700 * 17) {
    seed = seed * 1103515245u + 12345u;
    last.insert(last.end(), 1 + (seed >> 16) % 9, (seed >> 8) % 3 ? 'a' : 'b');
  }
  for (uint32_t i = 0; i < 17; ++i) last[100 + 4700 * i] = 'y';
  return last;
}

struct SelectAnswers {
  std::vector<uint32_t> rows;
};

// Every answer of a select sweep (strided over j), in a fixed order.
SelectAnswers sweep(const IndexedBwt& b, const std::vector<std::vector<uint32_t>>& occ, uint32_t stride) {
  SelectAnswers out;
  uint32_t n = b.index.row_count;
  for (uint32_t c = 0; c < 256; ++c) {
    const std::vector<uint32_t>& rows = occ[c];
    for (uint32_t j = c % stride; j < rows.size(); j += stride) {
      uint32_t sample = rows[j - j % 16];
      for (uint32_t limit : {n, rows[j] + 1, rows[j], sample + 1, n / 2 + 37})
        out.rows.push_back(occ_select(b.index, uint8_t(c), j, limit));
    }
    out.rows.push_back(occ_select(b.index, uint8_t(c), uint32_t(rows.size()), n));
  }
  return out;
}

TEST(OccSelect, FastCompactScanMatchesTheReferenceScan) {
  FastScanCase cases[] = {
      {"alice29.txt", bwt_of(corpus_prefix("alice29.txt", 60000))},
      {"kennedy.xls (symbols 0 and 1 frequent)", bwt_of(corpus_prefix("kennedy.xls", 80000))},
      {"ptt5 (long rank-0 runs)", bwt_of(corpus_prefix("ptt5", 80000))},
      {"xargs.1", bwt_of(corpus_prefix("xargs.1", 5000))},
      {"rare literals with Fibonacci counts (long codes)", fibonacci_last(23, 'b')},
      {"the same over symbols 0..22", fibonacci_last(23, 0)},
      {"ranges starting inside 16-row spans", bwt_of([] {
         std::vector<uint8_t> t;
         const uint32_t counts[5] = {5, 20, 3, 33, 700};
         for (uint32_t round = 0; round < 700; ++round)
           for (uint8_t c = 0; c < 5; ++c)
             if (round < counts[c]) t.push_back(uint8_t('a' + c));
         return t;
       }())},
      {"one repeated byte", bwt_of(std::vector<uint8_t>(3000, 'z'))},
      {"occurrences too far apart for some fine samples", far_apart_last()},
  };
  bool long_codes = false;
  bool sample_at_group_end = false;
  bool fine_spacings[kNoFineSamples + 1] = {};
  bool fine_unset = false;
  for (const FastScanCase& k : cases) {
    SCOPED_TRACE(k.name);
    const std::vector<uint8_t>& last = k.last;
    ASSERT_FALSE(last.empty());
    uint32_t n = uint32_t(last.size());
    // No fine samples; those of spacing 8 for all and 4 for the rarer
    // symbols; spacing 2 for all.
    for (int64_t fine : {int64_t(0), int64_t(n / 4), int64_t(1) << 40}) {
      SCOPED_TRACE(fine);
      install_rank_code(last);
      uint32_t longest = 0;
      for (uint32_t r = 0; r < 256; ++r)
        longest = std::max<uint32_t>(longest, testing::installed_rank_code().table.length[r]);
      long_codes |= longest >= 18;  // beyond the 12-bit window and the 8-bit prefix
      bool usable = testing::installed_rank_code().scan.usable;
      std::vector<std::vector<uint32_t>> occ(256);
      for (uint32_t i = 0; i < n; ++i) occ[last[i]].push_back(i);

      // Entered up to a group end, one row into the next group (whose offset
      // then is recorded) and in mid-group: the groups that may be passed
      // over by their class words end at each.
      uint32_t edge = (n / 2) & ~127u;
      for (uint32_t entered : {n, n / 2 + 37, edge, edge + 1}) {
        IndexedBwt b;
        build_index(b, last, true, entered, fine);
        for (uint32_t c = 0; c < 256; ++c) fine_spacings[b.index.fine_shift[c]] |= !occ[c].empty();
        if (entered == n) {
          // A fine sample is unset only where it does not fit 16 bits.
          for (uint32_t c = 0; c < 256; ++c) {
            uint32_t spacing = 1u << b.index.fine_shift[c];
            for (uint32_t j = spacing; spacing < 16 && j < occ[c].size(); j += spacing) {
              if (j % 16 == 0) continue;
              uint32_t d = occ[c][j] - occ[c][j - j % 16];
              uint32_t want = d < kFineUnset ? d : kFineUnset;
              ASSERT_EQ(occ_detail::fine_sample(b.index, uint8_t(c), j), want) << c << " " << j;
              fine_unset |= want == kFineUnset;
            }
          }
        }
        // Against the occurrence lists, every occurrence.
        for (uint32_t c = 0; c < 256; ++c) {
          const std::vector<uint32_t>& rows = occ[c];
          for (uint32_t j = 0; j < rows.size(); ++j) {
            uint32_t sample = rows[j - j % 16];
            if (j % 16 && sample % 128 == 127) sample_at_group_end = true;
            for (uint32_t limit : {n, rows[j] + 1, rows[j], sample + 1}) {
              bool known = sample < entered && sample < limit && rows[j] < limit;
              ASSERT_EQ(occ_select(b.index, uint8_t(c), j, limit), known ? rows[j] : kRowUnknown)
                  << "c=" << c << " j=" << j << " limit=" << limit << " entered=" << entered;
            }
          }
        }
        if (entered == n) {
          for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(store_symbol(b.index, i), last[i]) << i;
        }
      }

      // A damaged store: whatever the codes now say, the tables give the
      // answers of the code-by-code reading.
      IndexedBwt b;
      build_index(b, last, true, n, fine);
      uint32_t seed = 3;
      for (uint8_t* p = b.store.data + b.bit_offsets[n / 3] / 8; p < b.store.end; ++p) {
        seed = seed * 69069u + 1;
        *p = uint8_t(seed >> 24);
      }
      uint32_t stride = n > 20000 ? 7 : 1;
      SelectAnswers fast = sweep(b, occ, stride);
      std::vector<uint8_t> fast_symbols;
      for (uint32_t i = 0; i < n; i += stride) fast_symbols.push_back(store_symbol(b.index, i));
      testing::installed_rank_code().scan.usable = false;
      SelectAnswers slow = sweep(b, occ, stride);
      std::vector<uint8_t> slow_symbols;
      for (uint32_t i = 0; i < n; i += stride) slow_symbols.push_back(store_symbol(b.index, i));
      testing::installed_rank_code().scan.usable = usable;
      EXPECT_TRUE(fast.rows == slow.rows);
      EXPECT_TRUE(fast_symbols == slow_symbols);
      // The one-symbol BWT has an incomplete code (one length-1 code) and
      // reads code by code; every other case goes through the tables.
      EXPECT_EQ(usable, n != 3000);
    }
  }
  EXPECT_TRUE(long_codes);
  EXPECT_TRUE(sample_at_group_end);
  for (uint32_t shift = 1; shift <= kNoFineSamples; ++shift) EXPECT_TRUE(fine_spacings[shift]) << shift;
  EXPECT_TRUE(fine_unset);
}

// Selects through hints, in the order of the context walks (positions in
// turn, one hint per step, under a limit that grows with the position) and
// in a shuffled order (one hint for everything), against the select without
// hint and the occurrence lists.
TEST(OccSelect, HintedSelectsAnswerAsWithoutHint) {
  FastScanCase cases[] = {
      {"alice29.txt", bwt_of(corpus_prefix("alice29.txt", 40000))},
      {"kennedy.xls (symbols 0 and 1 frequent)", bwt_of(corpus_prefix("kennedy.xls", 30000))},
      {"rare literals with Fibonacci counts (long codes)", fibonacci_last(20, 'b')},
  };
  for (const FastScanCase& k : cases) {
    SCOPED_TRACE(k.name);
    const std::vector<uint8_t>& last = k.last;
    uint32_t n = uint32_t(last.size());
    install_rank_code(last);
    ASSERT_TRUE(testing::installed_rank_code().scan.usable);
    std::vector<std::vector<uint32_t>> occ(256);
    for (uint32_t i = 0; i < n; ++i) occ[last[i]].push_back(i);
    uint32_t counts[256];
    testing::count_symbols(last, counts);
    // With the default fine samples and with those of spacing 2 for all
    // symbols, which the hints must not pass over.
    for (int64_t fine : {int64_t(-1), int64_t(1) << 40})
      for (uint32_t entered : {n, n / 2 + 37}) {
        SCOPED_TRACE(fine);
        IndexedBwt b;
        build_index(b, last, true, entered, fine);
        uint32_t within_sample = 0, across_samples = 0;  // scans on from a hint
        SelectHint hints[20];
        for (uint32_t i = 0; i < n; ++i) {
          uint32_t limit = std::min(entered, i < 30 ? 0 : i - 15 - i % 15);
          uint32_t row = i;
          for (uint32_t step = 0; step < 19; ++step) {
            uint8_t c = row_symbol(b.index, row);
            uint32_t j = row - b.index.symbol_start[c];
            const SelectHint& h = hints[step];
            uint32_t sample = occ[c][j - j % 16];
            bool usable = h.valid && h.symbol == c && h.j < j && h.row < limit && sample < limit && j % 16 &&
                          c >= 2;
            within_sample += usable && h.j / 16 == j / 16;
            across_samples += usable && h.j / 16 != j / 16 && h.row >= (sample & ~127u);
            uint32_t got = occ_select_hinted(b.index, c, j, limit, hints[step]);
            ASSERT_EQ(got, occ_select(b.index, c, j, limit)) << "i=" << i << " step=" << step;
            if (got == kRowUnknown) break;
            ASSERT_EQ(got, occ[c][j]);
            row = got;
          }
        }
        EXPECT_GT(within_sample, n / 20);
        EXPECT_GT(across_samples, n / 1000);
        // Any order: one hint, occurrences of a few symbols up and down.
        SelectHint hint;
        uint32_t seed = 17;
        for (uint32_t q = 0; q < 20000; ++q) {
          seed = seed * 1103515245u + 12345u;
          uint8_t c = last[(seed >> 8) % n];
          seed = seed * 1103515245u + 12345u;
          uint32_t j = (seed >> 8) % counts[c];
          if (q % 3) j = std::min(hint.j + 1 + (seed >> 4) % 5, counts[c] - 1);
          uint32_t limit = q % 4 ? n : (seed >> 3) % n;
          ASSERT_EQ(occ_select_hinted(b.index, c, j, limit, hint), occ_select(b.index, c, j, limit))
              << "q=" << q << " c=" << int(c) << " j=" << j << " limit=" << limit;
        }
      }
  }
}

// Hinted selects with no hint to serve them: those nearer the next sample
// than their own count down from it. Every occurrence of every symbol under
// limits at and around the next sample's row (the way down needs it entered
// and below the limit), with coarse samples only and with fine ones of
// spacing 8 and 4, against the occurrence lists; then on a damaged store,
// against the bounds alone.
TEST(OccSelect, HintedSelectsFromTheNextSampleDown) {
  FastScanCase cases[] = {
      {"alice29.txt", bwt_of(corpus_prefix("alice29.txt", 30000))},
      {"ptt5 (long rank-0 runs)", bwt_of(corpus_prefix("ptt5", 40000))},
      {"rare literals with Fibonacci counts (long codes)", fibonacci_last(20, 'b')},
      {"occurrences too far apart for some fine samples", far_apart_last()},
  };
  uint32_t upper_half = 0;  // occurrences nearer a later sample in another group
  for (const FastScanCase& k : cases) {
    SCOPED_TRACE(k.name);
    const std::vector<uint8_t>& last = k.last;
    uint32_t n = uint32_t(last.size());
    install_rank_code(last);
    ASSERT_TRUE(testing::installed_rank_code().scan.usable);
    std::vector<std::vector<uint32_t>> occ(256);
    for (uint32_t i = 0; i < n; ++i) occ[last[i]].push_back(i);
    for (int64_t fine : {int64_t(0), int64_t(n / 4)})
      for (uint32_t entered : {n, n / 2 + 37}) {
        SCOPED_TRACE(fine);
        SCOPED_TRACE(entered);
        IndexedBwt b;
        build_index(b, last, true, entered, fine);
        for (uint32_t c = 2; c < 256; ++c) {
          const std::vector<uint32_t>& rows = occ[c];
          uint32_t spacing = occ_detail::kFineSpacing[b.index.fine_shift[c]];
          for (uint32_t j = 0; j < rows.size(); ++j) {
            uint32_t next = j - j % spacing + spacing;
            uint32_t v = next < rows.size() ? rows[next] : n;
            upper_half += 2 * (j % spacing) > spacing && v < entered &&
                          v / 128 != rows[j - j % spacing] / 128;
            for (uint32_t limit : {n, v + 1, v, rows[j] + 1, rows[j]}) {
              SelectHint none;
              ASSERT_EQ(occ_select_hinted(b.index, uint8_t(c), j, limit, none),
                        occ_select(b.index, uint8_t(c), j, limit))
                  << "c=" << c << " j=" << j << " limit=" << limit;
            }
          }
        }
      }
    // A damaged store: answers stay below the limit.
    IndexedBwt b;
    build_index(b, last, true, n, -1);
    uint32_t seed = 11;
    for (uint8_t* p = b.store.data + b.bit_offsets[n / 4] / 8; p < b.store.end; ++p) {
      seed = seed * 69069u + 1;
      *p = uint8_t(seed >> 24);
    }
    for (uint32_t c = 2; c < 256; ++c)
      for (uint32_t j = 0; j < occ[c].size(); j += 3)
        for (uint32_t limit : {n, n / 2}) {
          SelectHint none;
          uint32_t got = occ_select_hinted(b.index, uint8_t(c), j, limit, none);
          ASSERT_TRUE(got == kRowUnknown || got < limit) << "c=" << c << " j=" << j;
        }
  }
  EXPECT_GT(upper_half, 5000u);
}

TEST(OccSelect, NamedCases) {
  // L: 'x' in rows 0..254 except samples of 'y' at rows 17 and 255 (a group's
  // last row), then alternating 'x' 'y'.
  std::vector<uint8_t> last(600, 'x');
  last[17] = 'y';
  for (uint32_t i = 1; i <= 15; ++i) last[17 + 8 * i] = 'y';  // occurrences 1..15 up to row 137
  last[255] = 'y';                                            // occurrence 16
  for (uint32_t i = 257; i < 600; i += 2) last[i] = 'y';      // occurrences 17...
  struct Case {
    const char* name;
    uint8_t c;
    uint32_t j;
    uint32_t limit;
    uint32_t entered;
    uint32_t want;
  } cases[] = {
      {"first occurrence is its sample", 'y', 0, 600, 600, 17},
      {"sample row at limit", 'y', 0, 17, 600, kRowUnknown},
      {"sample row not entered", 'y', 0, 600, 17, kRowUnknown},
      {"scan finds occurrence below limit", 'y', 15, 138, 600, 137},
      {"scan would reach limit", 'y', 15, 137, 600, kRowUnknown},
      {"j = 16 uses the second sample", 'y', 16, 256, 256, 255},
      {"j = 17 scans on from row 255", 'y', 17, 600, 600, 257},
      {"j = 17 with limit just above it", 'y', 17, 258, 258, 257},
      {"j = 17 with limit at it", 'y', 17, 257, 600, kRowUnknown},
      {"symbol that does not occur", 'w', 0, 600, 600, kRowUnknown},
      {"occurrence beyond the count", 'x', 10000, 600, 600, kRowUnknown},
  };
  for (bool compact : {false, true}) {
    if (compact) install_rank_code(last);
    for (const Case& k : cases) {
      IndexedBwt b;
      build_index(b, last, compact, k.entered);
      EXPECT_EQ(occ_select(b.index, k.c, k.j, k.limit), k.want) << k.name << ", " << form_name(compact);
    }
  }
}

TEST(OccurrenceIndex, SamplesOfNeighbouringSymbolsKeepToTheirOwnEntries) {
  // Counts 5, 20, 3, 33: ranges start at rows 0, 5, 25, 28, inside 16-row spans.
  std::vector<uint8_t> last;
  const uint32_t counts[4] = {5, 20, 3, 33};
  for (uint32_t round = 0; last.size() < 61; ++round)
    for (uint8_t c = 0; c < 4; ++c)
      if (round < counts[c]) last.push_back(uint8_t('a' + c));
  IndexedBwt b;
  build_index(b, last, false, uint32_t(last.size()));
  std::vector<int> owner(b.index.sample_entries, -1);
  for (uint8_t c = 'a'; c <= 'd'; ++c) {
    uint32_t count = counts[c - 'a'];
    uint32_t first = c + b.index.symbol_start[c] / 16;
    for (uint32_t t = 0; t <= (count - 1) / 16; ++t) {
      ASSERT_EQ(owner[first + t], -1) << "entry shared by two symbols";
      owner[first + t] = c;
      EXPECT_EQ(b.index.samples[first + t], occurrence_row(last, c, 16 * t));
    }
  }
  for (uint32_t e = 0; e < b.index.sample_entries; ++e) {
    if (owner[e] == -1) {
      EXPECT_EQ(b.index.samples[e], kRowUnknown) << e;
    }
  }
}

// The fine samples take at most their budget, the rarer of two symbols
// never has the coarser spacing, a symbol of 16 occurrences or fewer has
// none, and a plain index has none.
TEST(OccurrenceIndex, FineSamplesGoToTheRarerSymbolsWithinTheBudget) {
  std::vector<uint8_t> last = bwt_of(corpus_prefix("alice29.txt", 60000));
  uint32_t n = uint32_t(last.size());
  install_rank_code(last);
  uint32_t counts[256];
  testing::count_symbols(last, counts);
  for (int64_t budget :
       {int64_t(0), int64_t(700), int64_t(n / 16), int64_t(n / 4), int64_t(1) << 40, int64_t(-1)}) {
    SCOPED_TRACE(budget);
    IndexedBwt b;
    build_index(b, last, true, n, budget);
    const OccurrenceIndex& x = b.index;
    EXPECT_LE(2 * uint64_t(x.fine_entries), budget < 0 ? fine_samples_budget(n) : uint64_t(budget));
    uint64_t entries = 0;
    uint32_t with = 0;
    for (uint32_t c = 0; c < 256; ++c) {
      uint32_t shift = x.fine_shift[c];
      if (counts[c] <= 16) {
        EXPECT_EQ(shift, kNoFineSamples) << c;
      }
      if (shift == kNoFineSamples) continue;
      ++with;
      EXPECT_GE(shift, 1u) << c;
      entries += (counts[c] + 15) / 16 * ((16u >> shift) - 1);
      for (uint32_t d = 0; d < 256; ++d)
        if (counts[d] > counts[c]) {
          EXPECT_LE(shift, x.fine_shift[d]) << c << " " << d;
        }
    }
    EXPECT_EQ(entries, x.fine_entries);
    if (budget == 0) {
      EXPECT_EQ(with, 0u);
    }
    if (budget == int64_t(1) << 40) {
      for (uint32_t c = 0; c < 256; ++c)
        if (counts[c] > 16) {
          EXPECT_EQ(x.fine_shift[c], 1u) << c;
        }
    }
    if (budget == 700) {
      EXPECT_GT(with, 0u);
    }
  }
  IndexedBwt plain;
  build_index(plain, last, false, n, int64_t(1) << 40);
  for (uint32_t c = 0; c < 256; ++c) EXPECT_EQ(plain.index.fine_shift[c], kNoFineSamples);
  EXPECT_EQ(plain.index.fine_entries, 0u);
}

TEST(RowSymbol, FindsTheRangeOfEveryRow) {
  uint32_t counts[256] = {};
  counts[0] = 3;
  counts[7] = 1;
  counts[200] = 16;
  counts[255] = 2;
  RowTable t;
  build_row_table(t, counts);
  std::vector<uint8_t> want;
  for (uint32_t c = 0; c < 256; ++c) want.insert(want.end(), counts[c], uint8_t(c));
  for (uint32_t i = 0; i < want.size(); ++i) EXPECT_EQ(row_symbol(t, i), want[i]) << i;
  EXPECT_EQ(row_symbol(t, 1000), 255);  // beyond the rows: the last symbol, no stray read
  uint32_t none[256] = {};
  build_row_table(t, none);
  EXPECT_EQ(row_symbol(t, 0), 0);
}

TEST(StoreSymbol, ReadsEveryRowInBothForms) {
  std::vector<uint8_t> last = reference_bwt(lcg_text(1000, 9, 5)).last;
  for (bool compact : {false, true}) {
    if (compact) install_rank_code(last);
    IndexedBwt b;
    build_index(b, last, compact, 1000);
    for (uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(store_symbol(b.index, i), last[i]) << i;
    EXPECT_EQ(store_symbol(b.index, 1000), 0);
  }
}

TEST(InvertBwt, RefusesWhatItCannotWalk) {
  std::vector<uint8_t> text = lcg_text(5000, 4, 9);
  testing::ReferenceBwt bwt = reference_bwt(text);
  for (bool compact : {false, true}) {
    if (compact) install_rank_code(bwt.last);
    std::vector<uint8_t> out;
    {
      IndexedBwt b;
      build_index(b, bwt.last, compact, 5000);
      EXPECT_FALSE(invert_bwt(b.index, 5000, 5000, testing::append_to_vector, &out));
      EXPECT_FALSE(invert_bwt(b.index, bwt.primary, 4999, testing::append_to_vector, &out));
    }
    {
      IndexedBwt b;
      build_index(b, bwt.last, compact, 4000);  // rows 4000.. not entered
      EXPECT_FALSE(occ_complete(b.index));
      EXPECT_FALSE(invert_bwt(b.index, bwt.primary, 5000, testing::append_to_vector, &out));
    }
    {
      // A damaged store: arbitrary bytes must not make any read leave the
      // buffers (checked under AddressSanitizer) or loop without end.
      IndexedBwt b;
      build_index(b, bwt.last, compact, 5000);
      uint32_t seed = 1;
      for (uint8_t* p = b.store.data; p < b.store.end; ++p) {
        seed = seed * 69069u + 1;
        *p = uint8_t(seed >> 24);
      }
      out.clear();
      invert_bwt(b.index, bwt.primary, 5000, testing::append_to_vector, &out);
      EXPECT_LE(out.size(), 5000u);
    }
  }
}

TEST(OccurrenceIndex, CountsThatDoNotAddUpStayInsideTheBuffers) {
  std::vector<uint8_t> last(100, 'a');
  IndexedBwt b;
  build_index(b, last, false, 100);
  uint32_t counts[256] = {};
  counts['a'] = 0xFFFFFFF0u;  // a damaged file's counts
  counts['b'] = 0x20;
  occ_reset(b.index, counts);
  for (uint32_t i = 0; i < 100; ++i) occ_enter(b.index, i, i % 2 ? 'a' : 'b', 0);
  EXPECT_FALSE(occ_complete(b.index));
  for (uint32_t j : {0u, 1u, 16u, 50u, 0x7FFFFFFFu}) {
    uint32_t row = occ_select(b.index, 'a', j, 100);
    EXPECT_TRUE(row == kRowUnknown || row < 100);
    row = occ_select(b.index, 'b', j, 100);
    EXPECT_TRUE(row == kRowUnknown || row < 100);
  }
  std::vector<uint8_t> out;
  invert_bwt(b.index, 0, 100, testing::append_to_vector, &out);
  EXPECT_LE(out.size(), 100u);
}

// Symbol classes by decreasing count, ties and absent symbols by value: the
// k-th symbol in that order is in class k % 32. Counts with ties, a few
// symbols (absent ones then fill most classes) and all 256 present.
TEST(OccurrenceIndex, SymbolClassesFollowTheCountOrder) {
  std::vector<uint8_t> last(300, 'a');
  IndexedBwt b;
  build_index(b, last, true, 300);
  struct Case {
    const char* name;
    std::vector<std::pair<uint8_t, uint32_t>> counts;
  } cases[] = {{"ties", {{'z', 5}, {'a', 5}, {'m', 9}, {0, 5}, {255, 1}}},
               {"one symbol", {{'q', 300}}},
               {"all present", {}}};
  for (uint32_t c = 0; c < 256; ++c) cases[2].counts.push_back({uint8_t(c), 1 + (c * 37) % 11});
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    uint32_t counts[256] = {};
    for (auto [c, n] : t.counts) counts[c] = n;
    occ_reset(b.index, counts);
    std::vector<uint8_t> order(256);
    for (uint32_t c = 0; c < 256; ++c) order[c] = uint8_t(c);
    std::stable_sort(order.begin(), order.end(), [&](uint8_t x, uint8_t y) { return counts[x] > counts[y]; });
    for (uint32_t k = 0; k < 256; ++k)
      ASSERT_EQ(b.index.symbol_class[order[k]], k % 32) << "symbol " << int(order[k]);
  }
}

TEST(BwtStore, DecompressionSizes) {
  EXPECT_EQ(plain_store_bytes(1), 8208u);
  // n = 1000: 125 + 1014 + floor((K + 1) * 875 / 64)
  EXPECT_EQ(compact_store_bytes(1000, 0), 125u + 1014u + 13u);
  EXPECT_EQ(compact_store_bytes(1000, 63), 125u + 1014u + 875u);
  uint32_t big = 0x7FFFFFFFu;
  EXPECT_EQ(compact_store_bytes(big, 63), uint64_t(big / 8) + 1014 + (big - big / 8));
  BwtStore s{};
  store_allocate_plain(s, 10);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(s.data) % 16, 0u);
  EXPECT_GE(s.data - static_cast<uint8_t*>(s.block), 4096);
  EXPECT_GE(s.end - s.data, 10 + 4096);
  store_release(s);
  store_allocate_compact(s, 1000, 5);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(s.data) % 16, 0u);
  EXPECT_LT(s.data - static_cast<uint8_t*>(s.block), 16);
  store_release(s);
}

}  // namespace
}  // namespace scrimp
