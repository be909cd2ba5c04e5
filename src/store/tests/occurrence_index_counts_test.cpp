/*
 * Checks the inverse's per-symbol select tables against plain lists of rows, against damaged
 * indexes and through whole inversions. Each test takes a last column, installs its rank code,
 * builds an index over it and only then builds the tables or inverts. The installed code is state
 * shared by the tests, so it has to come from the same column as the index that follows. The first
 * test compares single selects, the second expects the build to refuse, and the third compares
 * restored texts across budgets.
 */
#include "store/occurrence_index_counts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/rank_scan.h"
#include "testing/fixture.h"
#include "testing/reference_bwt.h"

namespace scrimp {
namespace {

using testing::build_index;
using testing::IndexedBwt;
using testing::install_rank_code;
using testing::reference_bwt;

// A file shorter than the limit is returned whole, so callers take n from the result and not from
// the limit.
std::vector<uint8_t> corpus_prefix(const char* file, size_t bytes) {
  std::vector<uint8_t> t = testing::fixture_bytes(std::string("corpus/canterbury/") + file);
  if (t.size() > bytes) t.resize(bytes);
  return t;
}

// Drops the primary row: selects over the column don't need it, while a full inversion does.
std::vector<uint8_t> bwt_of(const std::vector<uint8_t>& text) { return reference_bwt(text).last; }

// Runs of one symbol filling whole groups beside a sparse one: the counts of
// 'r' grow by 128 a group, so that they pass 256 within two groups of a
// sample, and 's' has one occurrence every few groups.
std::vector<uint8_t> group_runs_last() {
  // Used directly as a last column, not made from a text. The fixed seed and wrapping 32-bit
  // arithmetic give the same column on every run. Runs of 'r' are 100 to 399 long, and a run of
  // 399 holds at least two whole groups of 128 wherever it starts.
  std::vector<uint8_t> last;
  uint32_t seed = 11;
  for (uint32_t k = 0; k < 60; ++k) {
    seed = seed * 1103515245u + 12345u;
    last.insert(last.end(), 100 + (seed >> 16) % 300, 'r');
    last.insert(last.end(), 1 + (seed >> 8) % 40, 'q');
    if (k % 3 == 0) last.push_back('s');
    // Symbols 0 and 1 alternate, 30 of each, so the column also holds the two values that borrow a
    // slot holder's rank.
    last.push_back(k % 2 ? 0 : 1);
  }
  return last;
}

struct Case {
  const char* name;
  std::vector<uint8_t> last;
};

std::vector<Case> cases() {
  std::vector<Case> out;
  out.push_back({"alice29.txt", bwt_of(corpus_prefix("alice29.txt", 60000))});
  out.push_back({"kennedy.xls (symbols 0 and 1 frequent)", bwt_of(corpus_prefix("kennedy.xls", 80000))});
  out.push_back({"ptt5 (long rank-0 runs)", bwt_of(corpus_prefix("ptt5", 80000))});
  out.push_back({"whole groups of one symbol", group_runs_last()});
  return out;
}

// Every occurrence of every covered symbol, and the one past its last,
// against the occurrence lists, for budgets that cover everything, part
// of the symbols (lists only, or lists and a few counts) and nothing.
TEST(InverseCounts, SelectsAsTheOccurrenceLists) {
  // Gathered over all cases and budgets, and only for symbols that occur, so kNotCovered here
  // means a present symbol was left out.
  bool forms_seen[3] = {};
  bool low_symbol_counted = false;
  for (const Case& k : cases()) {
    SCOPED_TRACE(k.name);
    const std::vector<uint8_t>& last = k.last;
    uint32_t n = uint32_t(last.size());
    install_rank_code(last);
    // A column of one distinct symbol would fail here: its single code of length 1 does not fill
    // the code tree.
    ASSERT_TRUE(testing::installed_rank_code().scan.usable);
    std::vector<std::vector<uint32_t>> occ(256);
    // Rows are appended in ascending order, so occ[c][j] is the answer expected for occurrence j,
    // counted from 0.
    for (uint32_t i = 0; i < n; ++i) occ[last[i]].push_back(i);
    // Selects start from the fine samples where there are any.
    for (int64_t fine : {int64_t(0), int64_t(1) << 40}) {
      SCOPED_TRACE(fine);
      IndexedBwt b;
      build_index(b, last, true, n, fine);
      // The bytes a symbol in kGroupCounts form is charged below; a list is charged 4 bytes per
      // occurrence. With a stride of 470, 117 occurrences (468 bytes) go into list_bytes and 118
      // (472 bytes) do not.
      uint32_t stride = b.index.group_count + 1;
      uint64_t list_bytes = 0;
      for (uint32_t c = 0; c < 256; ++c)
        if (4 * occ[c].size() < stride) list_bytes += 4 * occ[c].size();
      for (uint64_t budget : {uint64_t(1) << 30, list_bytes, list_bytes + 2 * uint64_t(stride),
                              uint64_t(stride) - 1, uint64_t(0)}) {
        SCOPED_TRACE(budget);
        InverseCounts t;
        bool built = inverse_counts_build(t, b.index, budget);
        uint64_t used = 0;
        uint32_t covered = 0;
        for (uint32_t c = 0; c < 256; ++c) {
          forms_seen[t.form[c]] |= !occ[c].empty();
          if (t.form[c] == kGroupCounts) used += stride;
          if (t.form[c] == kOccurrenceList) used += 4 * occ[c].size();
          if (!inverse_counts_cover(t, uint8_t(c))) continue;
          ++covered;
          EXPECT_FALSE(occ[c].empty()) << c;
          low_symbol_counted |= c < 2 && t.form[c] == kGroupCounts;
          for (uint32_t j = 0; j <= occ[c].size(); ++j)
            ASSERT_EQ(inverse_counts_select(t, b.index, uint8_t(c), j),
                      j < occ[c].size() ? occ[c][j] : kRowUnknown)
                << "c=" << c << " j=" << j;
        }
        EXPECT_LE(used, budget);
        // A build that covers no symbol must return false, as with a budget of 0.
        EXPECT_EQ(built, covered > 0);
        // Only the largest budget fixes which symbols are covered; for smaller ones the choice is
        // left to the build.
        if (budget == uint64_t(1) << 30) {
          for (uint32_t c = 0; c < 256; ++c)
            EXPECT_EQ(inverse_counts_cover(t, uint8_t(c)), !occ[c].empty()) << c;
        }
        inverse_counts_release(t);
      }
    }
  }
  EXPECT_TRUE(forms_seen[kNotCovered] && forms_seen[kGroupCounts] && forms_seen[kOccurrenceList]);
  // Symbols 0 and 1 need their own check because their rank depends on the slot holders, so they
  // can't be followed by place as a symbol of 2 or more can.
  EXPECT_TRUE(low_symbol_counted);
}

// The table is built only over a complete compact index whose store decodes
// to the entered rows; otherwise the inverse reads as before.
TEST(InverseCounts, RefusesWhatTheStoreDoesNotBackUp) {
  std::vector<uint8_t> last = bwt_of(corpus_prefix("alice29.txt", 30000));
  uint32_t n = uint32_t(last.size());
  install_rank_code(last);
  const uint64_t budget = uint64_t(1) << 30;
  struct Refusal {
    const char* name;
    bool compact;
    uint32_t entered;
    void (*damage)(IndexedBwt&);
  } refusals[] = {
      {"plain store", false, n, [](IndexedBwt&) {}},
      {"rows still to enter", true, n - 1, [](IndexedBwt&) {}},
      {"codes overwritten in mid-store", true, n,
       [](IndexedBwt& b) {
         uint8_t* p = b.store.data + b.bit_offsets[b.index.row_count / 2] / 8;
         // The XOR values run from 0x5A to 0x99 and are never zero, so each of the 64 bytes
         // changes.
         for (uint32_t k = 0; k < 64; ++k) p[k] ^= uint8_t(0x5A + k);
       }},
      {"a sample naming another row", true, n,
       [](IndexedBwt& b) {
         for (uint32_t e = 0; e < b.index.sample_entries; ++e)
           if (b.index.samples[e] != kRowUnknown && b.index.samples[e] > 1000) {
             // The entry was above 1000, so it still names a row after the decrement, just the
             // wrong one.
             b.index.samples[e] -= 1;
             return;
           }
       }},
      {"a fine sample naming another row", true, n,
       [](IndexedBwt& b) {
         for (uint32_t e = 0; e < b.index.fine_entries; ++e)
           if (b.index.fine_samples[e] != kFineUnset && b.index.fine_samples[e] > 1) {
             b.index.fine_samples[e] -= 1;
             return;
           }
         // Reached only when no entry could be changed.
         ADD_FAILURE() << "no fine sample";
       }},
      {"an entered count above the store's", true, n, [](IndexedBwt& b) { b.index.entered['e'] += 1; }},
      {"a class word without a class of its group", true, n,
       [](IndexedBwt& b) {
         b.index.group_classes[b.index.group_count / 2] &= ~(1u << b.index.symbol_class['e']);
       }},
  };
  for (const Refusal& k : refusals) {
    SCOPED_TRACE(k.name);
    // A fresh index for each case keeps one damage from carrying over into the next.
    IndexedBwt b;
    build_index(b, last, k.compact, k.entered);
    k.damage(b);
    InverseCounts t;
    EXPECT_FALSE(inverse_counts_build(t, b.index, budget));
    // A refused build leaves no block and no covered symbol, and the release below must accept
    // such a table.
    EXPECT_EQ(t.block, nullptr);
    for (uint32_t c = 0; c < 256; ++c) EXPECT_FALSE(inverse_counts_cover(t, uint8_t(c)));
    inverse_counts_release(t);
  }
  // The undamaged index is accepted.
  IndexedBwt b;
  // Same column and budget as above, so the refusals come from the changes made to the index.
  build_index(b, last, true, n);
  InverseCounts t;
  EXPECT_TRUE(inverse_counts_build(t, b.index, budget));
  inverse_counts_release(t);
}

// The inverse gives the same text, and the same refusal of a damaged store,
// whatever part of the symbols its budget covers.
TEST(InverseCounts, InverseDoesNotDependOnTheBudget) {
  for (const char* file : {"alice29.txt", "kennedy.xls", "sum"}) {
    SCOPED_TRACE(file);
    std::vector<uint8_t> text = corpus_prefix(file, 50000);
    testing::ReferenceBwt bwt = reference_bwt(text);
    uint32_t n = uint32_t(text.size());
    install_rank_code(bwt.last);
    for (bool damaged : {false, true}) {
      IndexedBwt b;
      build_index(b, bwt.last, true, n);
      if (damaged) b.store.data[b.bit_offsets[n / 3] / 8] ^= 0x21;
      std::vector<std::vector<uint8_t>> outs;
      std::vector<bool> oks;
      // For n = 50000 the middle budget is (390 + 1) * 3 = 1173 bytes, which leaves room for only
      // part of the symbols.
      for (uint64_t budget : {uint64_t(0), uint64_t(n / 128 + 1) * 3, kInverseCountsBudget}) {
        std::vector<uint8_t> out;
        oks.push_back(invert_bwt(b.index, bwt.primary, n, testing::append_to_vector, &out, budget));
        outs.push_back(out);
      }
      for (size_t k = 1; k < outs.size(); ++k) {
        EXPECT_EQ(oks[k], oks[0]) << k;
        // Compared for damaged stores too, so the output handed over before a refusal must also
        // match.
        EXPECT_TRUE(outs[k] == outs[0]) << k;
      }
      if (!damaged) {
        // The damaged store has no fixed verdict here; only agreement between the budgets is
        // required.
        EXPECT_TRUE(oks[0] && outs[0] == text);
      }
    }
  }
}

}  // namespace
}  // namespace scrimp
