// The context workers, driven the way the coding loop drives them: the
// strings must not depend on the number of workers, must use only the rows
// entered before their batch, and must read the true text that follows each
// row. The decoder's side also appends every symbol to a compact store that
// starts too small, which must grow without losing a bit while the workers
// read it (run under ThreadSanitizer as one of the thread tests).
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "model/context_workers.h"
#include "testing/fixture.h"
#include "testing/reference_bwt.h"

namespace scrimp {
namespace {

using testing::ReferenceBwt;

// Start of the rotation of every sorted row (a direct sort, for checking).
std::vector<uint32_t> rotation_starts(const std::vector<uint8_t>& text) {
  uint32_t n = uint32_t(text.size());
  std::vector<uint8_t> doubled(text);
  doubled.insert(doubled.end(), text.begin(), text.end());
  std::vector<uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return std::lexicographical_compare(doubled.begin() + a, doubled.begin() + a + n, doubled.begin() + b,
                                        doubled.begin() + b + n);
  });
  return order;
}

struct Strings {
  std::vector<std::string> context;
};

// Runs the batches over the BWT `last` with the given number of workers, on
// threads for `processors` processors.
// decoder: the store starts empty (and small) and is appended as the
// positions are entered; otherwise it holds the whole BWT from the start.
Strings run_workers(const std::vector<uint8_t>& last, bool compact, bool decoder, uint32_t workers,
                    uint32_t processors) {
  uint32_t n = uint32_t(last.size());
  testing::IndexedBwt b;
  uint32_t counts[256];
  testing::count_symbols(last, counts);
  StoreAppender appender;
  if (decoder) {
    if (compact)
      store_allocate_compact(b.store, n, 0);  // too small for these codes: it must grow
    else
      store_allocate_plain(b.store, n);
    b.store.code = &testing::installed_rank_code();
    occ_allocate(b.index, n, b.store);
    occ_reset(b.index, counts);
    appender_start(appender, b.store, b.index);
  } else {
    testing::build_index(b, last, compact, 0);
  }

  Strings out;
  out.context.resize(n);
  ContextWorkerSet set;
  start(set, b.index, decoder ? &appender : nullptr, n, workers, processors);
  for (uint32_t p = 0; p < n; ++p) {
    if (--set.refill_countdown <= 0) {
      set.refill_countdown = int32_t(kRefillInterval);
      refill(set);
    }
    SymbolSlot& slot = set.slots[p % kSlotRing];
    out.context[p].assign(reinterpret_cast<const char*>(slot.context), slot.length);
    if (compact && !decoder) slot.bit_offset = b.bit_offsets[p];
    slot.symbol = last[p];
    ++set.coded;
  }
  finish(set);
  if (decoder) {
    appender_finish(appender);
    EXPECT_TRUE(occ_complete(b.index));
    for (uint32_t i = 0; i < n; ++i) {
      EXPECT_EQ(store_symbol(b.index, i), last[i]) << "row " << i;
      if (store_symbol(b.index, i) != last[i]) break;
    }
  }
  return out;
}

struct Text {
  const char* name;
  std::vector<uint8_t> bytes;
};

std::vector<Text> texts() {
  std::vector<Text> t;
  auto grammar = testing::fixture_bytes("corpus/canterbury/grammar.lsp");
  t.push_back({"grammar_lsp", grammar});
  std::vector<uint8_t> noise(3000);
  uint32_t x = 1;
  for (auto& b : noise) b = uint8_t((x = x * 1103515245 + 12345) >> 23);
  t.push_back({"noise", noise});
  t.push_back({"short", std::vector<uint8_t>{'b', 'a', 'n', 'a', 'n', 'a', 's'}});
  t.push_back({"one_value", std::vector<uint8_t>(500, 'q')});
  return t;
}

class Workers : public ::testing::TestWithParam<Text> {};

TEST_P(Workers, SameStringsForEveryWorkerCountAndStoreForm) {
  const std::vector<uint8_t>& text = GetParam().bytes;
  ReferenceBwt bwt = testing::reference_bwt(text);
  uint32_t n = uint32_t(text.size());
  testing::install_rank_code(bwt.last);
  std::vector<uint32_t> starts = rotation_starts(text);

  Strings reference = run_workers(bwt.last, false, false, 0, 1);
  for (uint32_t p = 0; p < n; ++p) {
    const std::string& s = reference.context[p];
    ASSERT_GE(s.size(), 1u);
    ASSERT_LE(s.size(), kContextLimit);
    // The first 30 positions are computed before any row is entered.
    if (p < 30) {
      EXPECT_EQ(s.size(), 1u) << p;
    }
    // The string is the text that follows the row's rotation start.
    for (uint32_t k = 0; k < s.size(); ++k)
      ASSERT_EQ(uint8_t(s[k]), text[(starts[p] + k) % n]) << "row " << p << " symbol " << k;
  }
  for (bool compact : {false, true}) {
    for (bool decoder : {false, true}) {
      // Workers and processors: a thread per job, and threads serving
      // several jobs (15 jobs on 1, 3 and 4 threads).
      static const uint32_t runs[][2] = {{0, 16},  {1, 16}, {3, 16}, {15, 16},
                                         {40, 64}, {15, 2}, {15, 4}, {40, 5}};
      for (const auto& [workers, processors] : runs) {
        Strings got = run_workers(bwt.last, compact, decoder, workers, processors);
        for (uint32_t p = 0; p < n; ++p) {
          ASSERT_EQ(got.context[p], reference.context[p])
              << "position " << p << " compact " << compact << " decoder " << decoder << " workers "
              << workers << " processors " << processors;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, Workers, ::testing::ValuesIn(texts()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace scrimp
