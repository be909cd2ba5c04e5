// The BWT that reaches the sink, in both storage modes, against a reference
// sort of the rotations.
#include <gtest/gtest.h>

#include <filesystem>

#include "sort_support.h"

namespace scrimp::test {
namespace {

void expect_reference(const Bytes& input, bool compact, uint32_t threads = 1, uint32_t work = 0,
                      const std::string& what = "") {
  SortRun run = run_sort(input, compact, threads, work);
  ASSERT_TRUE(run.accepted);
  Bwt expected = reference_bwt(input);
  ASSERT_EQ(run.bwt.symbols, expected.symbols) << what << " n=" << input.size() << " compact=" << compact;
  EXPECT_EQ(run.bwt.primary, expected.primary) << what << " n=" << input.size() << " compact=" << compact;
  EXPECT_TRUE(inverts_to(run.bwt, input)) << what;
}

TEST(SortSmall, EveryLengthUpTo40BothModes) {
  for (uint32_t n = 1; n <= 40; ++n)
    for (uint32_t alphabet : {2u, 4u, 256u})
      for (bool compact : {false, true})
        expect_reference(random_bytes(n, n * 7 + alphabet, alphabet), compact, 1, 0,
                         "alphabet " + std::to_string(alphabet));
}

TEST(SortSmall, TextsShorterThanTheGuards) {
  for (uint32_t n : {100u, 1000u, 2047u, 4095u, 4096u, 4097u, 6000u})
    for (bool compact : {false, true}) expect_reference(random_bytes(n, n, 3), compact);
}

TEST(SortSmall, RandomBytes) {
  for (bool compact : {false, true}) expect_reference(random_bytes(60000, 11), compact);
}

// Periodic texts have equal rotations: the symbols still equal the
// reference's and the primary index names the input's own rotation.
TEST(SortPeriodic, EqualRotationsEmittedOnceInOrder) {
  std::vector<Bytes> texts = {Bytes(1, 'a'), Bytes(2, 'a'), Bytes(37, 'z'), Bytes(700, 0)};
  Bytes word;
  for (int i = 0; i < 150; ++i) word.insert(word.end(), {'a', 'b', 'r', 'a', 'c'});
  texts.push_back(word);
  Bytes ab;
  for (int i = 0; i < 1200; ++i) ab.push_back(i % 2 ? 'b' : 'a');
  texts.push_back(ab);
  for (const Bytes& t : texts) {
    Bwt expected = reference_bwt(t);
    for (bool compact : {false, true}) {
      SortRun run = run_sort(t, compact, 1);
      EXPECT_EQ(run.bwt, expected) << "n=" << t.size() << " compact=" << compact;
      EXPECT_TRUE(inverts_to(run.bwt, t));
    }
  }
}

// Runs of one repeated byte are compared by matching their code bits, and
// ranges of up to 1024 positions are sorted from kept reader states: runs
// that cross many blocks, runs of a byte that is rare elsewhere (long code),
// runs of different lengths that differ only at their ends, periodic texts
// made of runs, and group sizes on both sides of 1024.
TEST(SortRuns, RepeatedBytesAcrossBlocks) {
  Bytes text = testing::fixture_bytes("corpus/canterbury/alice29.txt");
  text.resize(20000);
  struct Case {
    const char* what;
    Bytes input;
  };
  std::vector<Case> cases;
  {
    Bytes t(text.begin(), text.begin() + 3000);
    for (uint32_t len : {5000u, 4999u, 300u, 5000u, 1u, 129u}) {
      t.insert(t.end(), len, 0);
      t.push_back('x');
    }
    cases.push_back({"zero runs of near-equal lengths", t});
  }
  {
    Bytes t(text.begin(), text.begin() + 5000);
    for (int i = 0; i < 6; ++i) {
      t.insert(t.end(), 700 + i % 2, 0xFE);  // 0xFE never occurs in the text
      t.insert(t.end(), text.begin() + 100 * i, text.begin() + 100 * i + 50);
    }
    cases.push_back({"runs of a rare byte", t});
  }
  {
    Bytes unit(900, 'a');
    unit.push_back('b');
    Bytes t;
    for (int i = 0; i < 7; ++i) t.insert(t.end(), unit.begin(), unit.end());
    cases.push_back({"periodic text of long runs", t});
  }
  {
    Bytes t;
    for (int i = 0; i < 3000; ++i) t.insert(t.end(), {'a', 'a', 'a', 'a', uint8_t('b' + i % 3)});
    cases.push_back({"short runs everywhere", t});
  }
  cases.push_back({"one run", Bytes(3000, 'q')});
  cases.push_back({"text", text});
  for (const Case& c : cases) {
    Bwt expected = reference_bwt(c.input);
    for (uint32_t threads : {1u, 2u})
      for (uint32_t work : {0u, 1066u, 2600u}) {
        SortRun run = run_sort(c.input, true, threads, work);
        EXPECT_EQ(run.bwt, expected) << c.what << " threads=" << threads << " W=" << work;
      }
  }
}

// Long runs of one byte are recorded and jumped over in comparisons. The
// shortest recorded run is lowered so that small texts reach the jumps from
// every side: runs over many compact blocks, runs of equal and near-equal
// lengths (keys that agree past the shorter run, or to its very end), runs
// at both ends of the text (the rotations join them across the wrap), runs
// of bytes with long codes, whole-text runs (period 1) and periodic texts
// made of runs, with work areas that make groups split inside the runs.
TEST(SortLongRuns, JumpsKeepTheReferenceOrder) {
  const Bytes text = testing::fixture_bytes("corpus/canterbury/alice29.txt");
  auto piece = [&](uint32_t from, uint32_t count) { return slice(text, from, count); };
  auto run = [](uint32_t length, uint8_t c) { return Bytes(length, c); };
  struct Case {
    const char* what;
    Bytes input;
  };
  std::vector<Case> cases;
  cases.push_back({"zero run inside text", concat({piece(0, 3000), run(9000, 0), piece(3000, 3000)})});
  {
    Bytes t = piece(0, 2000);
    for (uint32_t len : {2000u, 2000u, 1999u, 2001u, 2000u, 3u, 2000u}) {
      t.insert(t.end(), len, 0);
      t.push_back(len == 1999 ? 'y' : 'x');
    }
    cases.push_back({"runs of equal and near-equal lengths", t});
  }
  cases.push_back(
      {"equal runs, then equal bytes, then a difference",
       concat({run(3000, 0), {'a', 'b'}, piece(0, 500), run(3000, 0), {'a', 'c'}, piece(500, 500)})});
  cases.push_back({"runs of 0xFF and of a byte the text lacks",
                   concat({piece(0, 2000), run(1500, 0xFF), piece(2000, 100), run(1501, 0xFF),
                           run(1200, 0x01), piece(2100, 1000), run(1200, 0x01)})});
  cases.push_back({"runs at both ends", concat({run(2500, 0), piece(0, 4000), run(3000, 0)})});
  cases.push_back(
      {"the same byte at both ends and in the middle",
       concat({run(1000, ' '), piece(0, 3000), run(4000, ' '), piece(3000, 1000), run(3000, ' ')})});
  cases.push_back({"whole-text run of zeros", run(6000, 0)});
  cases.push_back({"whole-text run of 0xFF", run(5000, 0xFF)});
  cases.push_back({"one run, then a few bytes", concat({run(12000, 0), {'a', 'b', 'c'}})});
  cases.push_back({"a few bytes, then one run", concat({{'z', 0}, run(12000, 0)})});
  cases.push_back({"several runs of several bytes",
                   concat({piece(0, 1000), run(1100, 0), piece(1000, 800), run(3000, ' '), run(700, 0xFF),
                           piece(1800, 600), run(5000, 0), piece(2400, 50), run(4999, 0)})});
  {
    Bytes unit = concat({run(700, 0), {'b'}}), t;
    for (int i = 0; i < 8; ++i) t.insert(t.end(), unit.begin(), unit.end());
    cases.push_back({"periodic text of runs", t});
  }
  for (const Case& c : cases) {
    const Bwt expected = reference_bwt(c.input);
    for (bool compact : {false, true})
      for (uint32_t long_run : {2u, 40u, 0u})
        for (uint32_t work : {0u, 1066u}) {
          const uint32_t threads = work ? 1 : 2;
          SortRun r = run_sort(c.input, compact, threads, work, long_run);
          EXPECT_EQ(r.bwt, expected) << c.what << " compact=" << compact << " long_run=" << long_run
                                     << " W=" << work;
        }
  }
}

struct TextCase {
  const char* what;
  Bytes input;
};

// count bytes of alice29.txt from `from` on.
Bytes piece(uint32_t from, uint32_t count) {
  static const Bytes text = testing::fixture_bytes("corpus/canterbury/alice29.txt");
  return slice(text, from, count);
}

// Repeats longer than the cover's modulus are ordered by the ranked sample.
// Covers of modulus 13 and 73 (and the sorter's own) reach it on small
// texts: copies of a passage, near-copies, periods that are and are not
// multiples of the modulus, a text that is a period cut short (primitive,
// yet made of repeats), repeats that the rotations continue across the
// wrap-around, runs inside repeats, and work areas that make groups
// overflow inside the repeats.
TEST(SortRanks, RepeatsPeriodsAndTheWrapKeepTheReferenceOrder) {
  std::vector<TextCase> cases;
  cases.push_back({"two copies", copies(piece(0, 4000), 2)});
  cases.push_back({"five copies, then text", concat({copies(piece(0, 900), 5), piece(5000, 2000)})});
  {
    Bytes t = piece(0, 2000);
    for (uint32_t i = 0; i < 6; ++i) {
      Bytes c = piece(3000, 1200);
      c[(i * 211) % c.size()] ^= 1;
      t.insert(t.end(), c.begin(), c.end());
    }
    cases.push_back({"near-copies", t});
  }
  cases.push_back({"period a multiple of 13 and 73", copies(piece(100, 13 * 73), 8)});
  cases.push_back({"period of no modulus", copies(piece(100, 997), 9)});
  cases.push_back({"a period cut short", copies(piece(100, 1000), 9, 8777)});
  cases.push_back({"repeat across the wrap", concat({piece(500, 1500), piece(6000, 1000), piece(0, 2000),
                                                     piece(8000, 700), piece(0, 500)})});
  cases.push_back(
      {"runs inside repeats", copies(concat({piece(0, 700), Bytes(1500, 0), piece(700, 300)}), 3)});
  for (const TextCase& c : cases) {
    const Bwt expected = reference_bwt(c.input);
    for (bool compact : {false, true})
      for (int32_t order : {0, 1, -1})
        for (uint32_t work : {0u, 1066u}) {
          const uint32_t threads = work ? 1 : 2;
          SortRun r = run_sort(c.input, compact, threads, work, 0, order);
          EXPECT_EQ(r.bwt, expected) << c.what << " compact=" << compact << " order=" << order
                                     << " W=" << work;
          if (order >= 0) {
            EXPECT_GT(r.stats.ranked_samples, 0u) << c.what;
          }
        }
  }
}

// Texts of about a hundred KB made of long repeats, with the sorter's own
// cover and weights, against an independent doubling sort.
TEST(SortRanks, LongRepeatsAgainstADoublingSort) {
  std::vector<TextCase> cases;
  cases.push_back({"three copies of 35 KB", copies(piece(0, 35000), 3)});
  cases.push_back({"a period of 9000 cut short", copies(piece(1000, 9000), 12, 107999)});
  cases.push_back({"a period of 1837 times 20", copies(piece(5000, 1837 * 20), 3)});
  {
    Bytes t = piece(40000, 30000);
    const Bytes copy = piece(100000, 30000);
    t.insert(t.begin(), copy.begin() + 15000, copy.end());
    t.insert(t.end(), copy.begin(), copy.end());
    t.insert(t.end(), copy.begin(), copy.begin() + 15000);
    cases.push_back({"a copy across the wrap-around", t});
  }
  for (const TextCase& c : cases) {
    const Bwt expected = doubling_bwt(c.input);
    for (bool compact : {false, true}) {
      SortRun r = run_sort(c.input, compact, 2);
      EXPECT_EQ(r.bwt, expected) << c.what << " compact=" << compact;
      EXPECT_GT(r.stats.ranked_samples, 0u) << c.what << " compact=" << compact;
    }
  }
}

// Large groups whose members share long prefixes: near-copies of one
// passage (each differs in one byte, at a different place) and runs of
// zeros of near-equal lengths, so the sample-sort buckets and the local
// sorts go on far past their first 16 key symbols, over many blocks. The
// work areas let the group's first round keep its classes in the free part
// of the area (driver's W), or leave too little room for that (the round
// then runs inside the queue), or make groups overflow.
TEST(SortLongPrefixes, NearCopiesAndRunsInLargeGroups) {
  Bytes text = testing::fixture_bytes("corpus/canterbury/alice29.txt");
  Bytes input(text.begin(), text.begin() + 30000);
  const Bytes passage(text.begin() + 40000, text.begin() + 40400);
  for (uint32_t i = 0; i < 80; ++i) {
    Bytes copy = passage;
    copy[(i * 37) % copy.size()] ^= uint8_t(1 + i % 7);
    input.insert(input.end(), copy.begin(), copy.end());
    if (i % 10 == 0) input.insert(input.end(), 1000 + i % 3, 0);
  }
  Bwt expected = reference_bwt(input);
  for (uint32_t work : {0u, 2600u})
    for (uint32_t threads : {1u, 3u}) {
      SortRun run = run_sort(input, true, threads, work);
      EXPECT_EQ(run.bwt, expected) << "W=" << work << " threads=" << threads;
    }
}

// Small work areas force groups to overflow and split at sample medians,
// once and several times in a row.
TEST(SortOverflow, SplitsAtSampleMedians) {
  Bytes text = testing::fixture_bytes("corpus/canterbury/alice29.txt");
  text.resize(80000);  // groups of about 2500 positions between the splitters
  Bwt expected = reference_bwt(text);
  for (uint32_t work : {1066u, 1500u, 2000u})
    for (bool compact : {false, true}) {
      SortRun run = run_sort(text, compact, 1, work);
      EXPECT_EQ(run.bwt, expected) << "W=" << work << " compact=" << compact;
      EXPECT_GT(run.stats.overflow_splits, 0u);
      if (work == 1066) {
        EXPECT_GT(run.stats.overflow_splits, 20u);  // nested and repeated splits
      }
    }
  // A periodic text whose first period alone overflows (only that period is
  // sorted, each position standing for its equal rotations).
  const Bytes periodic = copies(random_bytes(40000, 5, 4), 4);
  const Bwt expected_periodic = doubling_bwt(periodic);
  for (bool compact : {false, true}) {
    SortRun run = run_sort(periodic, compact, 1, 1066);
    EXPECT_EQ(run.bwt, expected_periodic) << "compact=" << compact;
    EXPECT_GT(run.stats.overflow_splits, 0u);
  }
}

TEST(SortOverflow, RefusesTooSmallAWorkArea) {
  Bytes text = random_bytes(5000, 3);
  SortRun run = run_sort(text, false, 1, 1065);
  EXPECT_FALSE(run.accepted);
  // A small text never overflows, so the driver's small area is accepted.
  SortRun small = run_sort(random_bytes(300, 3), false, 1, 300 / 16 + 1024);
  EXPECT_TRUE(small.accepted);
}

TEST(SortFiles, GoldenInputsAndSmallCorpusFiles) {
  std::vector<std::string> files;
  for (const testing::GoldenCase& c : testing::golden_cases())
    if (c.input.rfind("golden/inputs/", 0) == 0) files.push_back(c.input);
  for (const std::string& name : testing::canterbury_files()) files.push_back("corpus/canterbury/" + name);
  for (const std::string& f : files) {
    Bytes text = testing::fixture_bytes(f);
    if (text.size() >= 200000) continue;
    Bwt expected = reference_bwt(text);
    for (bool compact : {false, true}) {
      SortRun run = run_sort(text, compact, 2);
      EXPECT_EQ(run.bwt, expected) << f << " compact=" << compact;
    }
  }
}

}  // namespace
}  // namespace scrimp::test
