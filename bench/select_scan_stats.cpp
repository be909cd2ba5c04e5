// What the compact selects of the context walks read: the walks of every
// position are replayed as the coding loop runs them (batches of 15
// positions, each from the rows entered before the previous batch, one
// select hint per step), and each select is classed by how the compact scan
// answers it: by a sample (no reading), on from the hint, down from the next
// sample (an occurrence nearer to it than to its own), or from its sample's
// group start. The counts come from the occurrence lists by the
// rules the scans follow (the hint's use, the fine samples, the groups
// passed over by their class words), not from the scans themselves, so they
// show where the reading goes without slowing it.
//
//   select_scan_stats [file [bytes [fine_budget [symbols]]]]
//     defaults: the corpus cache's gcide.dict, 2000000 bytes, the index's
//     default budget of fine samples ("default", or bytes), the 12 symbols
//     whose selects read the most groups
//
// Rows are counted from where a scan starts reading to its answer (down from
// the next sample: from the answer's group start to that sample); groups are
// the 128-row groups it reads (the first one and those its class words do
// not pass over; down from the next sample, the group that holds the answer
// twice: counted, then read). A way down that reaches the sample's group and
// turns back is counted as the scan from the sample's group alone.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_transform.h"
#include "model/context_workers.h"
#include "store/occurrence_index.h"
#include "store/occurrence_index_layout.h"
#include "testing/fixture.h"
#include "testing/reference_bwt.h"

using namespace scrimp;

namespace {

struct Tally {
  uint64_t selects = 0;
  double rows = 0;
  double groups = 0;
};

struct SymbolTally {
  uint64_t selects = 0;
  double groups = 0;
};

struct StepHint {
  uint32_t j = 0;
  uint32_t row = 0;
  uint8_t symbol = 0;
  bool valid = false;
};

// Groups a scan reads from row `from` to its answer at row `to`.
double groups_read(const OccurrenceIndex& x, uint8_t c, uint32_t from, uint32_t to) {
  uint32_t skip_below = x.rows_entered ? (x.rows_entered - 1) / occ_detail::kGroupRows : 0;
  uint32_t bit = 1u << x.symbol_class[c];
  double g = 1;
  for (uint32_t k = from / occ_detail::kGroupRows + 1; k <= to / occ_detail::kGroupRows; ++k)
    g += k >= skip_below || (x.group_classes[k] & bit);
  return g;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string default_path = testing::large_corpus_file("gcide.dict");
  const char* path = argc > 1 ? argv[1] : default_path.c_str();
  size_t bytes = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 2000000;
  int64_t fine_budget = argc > 3 && std::string(argv[3]) != "default" ? std::strtoll(argv[3], nullptr, 10)
                                                                      : -1;
  uint32_t shown = argc > 4 ? uint32_t(std::atoi(argv[4])) : 12;
  std::vector<uint8_t> text, last;
  if (!load_transform(path, bytes, text, last)) return 1;
  const uint32_t n = uint32_t(last.size());
  testing::IndexedBwt b;
  testing::build_index(b, last, true, 0, fine_budget);
  const OccurrenceIndex& x = b.index;
  std::vector<std::vector<uint32_t>> occ(256);
  for (uint32_t i = 0; i < n; ++i) occ[last[i]].push_back(i);

  Tally decided, hinted, down, unhinted;
  double before_sample = 0;  // unhinted: rows from the group start to the sample
  std::vector<SymbolTally> per_symbol(256);
  StepHint hints[kContextLimit];
  uint32_t entered = 0;
  for (uint32_t g = 0; uint64_t(g) * kRefillInterval < n; ++g) {
    uint32_t causal = g < 2 ? 0 : std::min<uint32_t>(kRefillInterval * (g - 1), n);
    for (; entered < causal; ++entered) occ_enter(b.index, entered, last[entered], b.bit_offsets[entered]);
    uint32_t end = std::min<uint32_t>(kRefillInterval * (g + 1), n);
    for (uint32_t i = kRefillInterval * g; i < end; ++i) {
      uint32_t row = i;
      for (uint32_t step = 0; step + 1 < kContextLimit; ++step) {
        uint8_t c = row_symbol(x, row);
        uint32_t j = row - x.symbol_start[c];
        if (j >= occ[c].size() || occ[c][j] >= causal) break;
        const uint32_t answer = occ[c][j];
        // The sample (or fine sample) the scan starts from.
        uint32_t base = j - j % occ_detail::kSampleSpacing;
        const uint32_t shift = x.fine_shift[c];
        uint32_t fine = j & ~((1u << shift) - 1);
        if (shift < kNoFineSamples && fine != base && occ_detail::fine_sample(x, c, fine) != kFineUnset)
          base = fine;
        uint32_t u = occ[c][base];
        uint32_t r = j - base;
        row = answer;
        if (r == 0) {
          ++decided.selects;
          continue;
        }
        StepHint& h = hints[step];
        bool use = c >= 2 && h.valid && h.symbol == c && h.j < j &&
                   (h.j >= base || h.row >= (u & ~(occ_detail::kGroupRows - 1)));
        // Down from the next sample: it is entered below the limit and lies
        // in a later group than the sample, and j is nearer to it.
        uint32_t spacing = occ_detail::kFineSpacing[shift];
        uint32_t next = base + spacing;
        bool way_down = false;
        uint32_t v = 0;
        if (!use && c >= 2 && 2 * r > spacing && r < spacing && next < x.entered[c]) {
          v = occ[c][next];
          way_down = v < causal && v / occ_detail::kGroupRows != u / occ_detail::kGroupRows &&
                     answer / occ_detail::kGroupRows != u / occ_detail::kGroupRows;
        }
        uint32_t from = use ? h.row : u & ~(occ_detail::kGroupRows - 1);
        double groups;
        Tally* t = use ? &hinted : &unhinted;
        if (way_down) {
          from = answer & ~(occ_detail::kGroupRows - 1);
          groups = groups_read(x, c, from, v) + 1;
          t = &down;
          ++t->selects;
          t->rows += v - from;
        } else {
          groups = groups_read(x, c, from, answer);
          ++t->selects;
          t->rows += answer - from;
          if (!use) before_sample += u - from;
        }
        t->groups += groups;
        ++per_symbol[c].selects;
        per_symbol[c].groups += groups;
        if (c >= 2) h = StepHint{j, answer, c, true};
      }
    }
  }

  uint64_t selects = decided.selects + hinted.selects + down.selects + unhinted.selects;
  std::printf("%s: %u bytes, fine samples %llu bytes (%.4f n)\n", path, n,
              (unsigned long long)x.fine_entries * 2, double(x.fine_entries) * 2 / n);
  std::printf("  selects: %.2f a position; by a sample %.1f%%, on from a hint %.1f%%, "
              "down from the next sample %.1f%%, from the sample's group %.1f%%\n",
              double(selects) / n, 100.0 * decided.selects / selects, 100.0 * hinted.selects / selects,
              100.0 * down.selects / selects, 100.0 * unhinted.selects / selects);
  auto per = [](double v, uint64_t k) { return k ? v / double(k) : 0.0; };
  std::printf("  on from a hint: %.1f rows, %.2f groups a select\n", per(hinted.rows, hinted.selects),
              per(hinted.groups, hinted.selects));
  std::printf("  down from the next sample: %.1f rows, %.2f groups a select\n", per(down.rows, down.selects),
              per(down.groups, down.selects));
  std::printf("  from the sample's group: %.1f rows (%.1f of them up to the sample), "
              "%.2f groups a select\n",
              per(unhinted.rows, unhinted.selects), per(before_sample, unhinted.selects),
              per(unhinted.groups, unhinted.selects));
  std::printf("  a position: %.1f rows, %.2f groups read\n", (hinted.rows + down.rows + unhinted.rows) / n,
              (hinted.groups + down.groups + unhinted.groups) / n);
  std::vector<uint32_t> order;
  double total = hinted.groups + down.groups + unhinted.groups;
  for (uint32_t c = 0; c < 256; ++c)
    if (per_symbol[c].selects) order.push_back(c);
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t c) { return per_symbol[a].groups > per_symbol[c].groups; });
  double share = 0;
  for (uint32_t k = 0; k < std::min<uint32_t>(shown, uint32_t(order.size())); ++k) {
    uint32_t c = order[k];
    share += per_symbol[c].groups / total;
    std::printf("  symbol %3u: count %8zu, fine spacing %2u, %8llu selects, %.2f groups a select, "
                "%.1f%% of the groups (%.1f%% so far)\n",
                c, occ[c].size(), occ_detail::kFineSpacing[x.fine_shift[c]],
                (unsigned long long)per_symbol[c].selects, per(per_symbol[c].groups, per_symbol[c].selects),
                100 * per_symbol[c].groups / total, 100 * share);
  }
  return 0;
}
