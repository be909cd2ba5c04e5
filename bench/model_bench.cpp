// Speed of the symbol model over the BWT of a real text: begin_symbol and
// eight predict/update per position, with the re-seeds of the coding loop,
// timed alone (the BWT and the context strings are computed beforehand);
// beside `zpaq a ... -m4 -t1` on the same text in the same run.
//
//   model_bench [file [bytes [-n|-s|-2|-3|-4|-i|-r]]]   (default: the corpus cache's gcide.dict, 10 MiB)
//     -n: the model alone, without zpaq
//     -s: the model alone, its four stages timed apart as compression's
//         four stages run them: the input side (begin_symbol but the block
//         inputs', hashed contexts' and ranked lists' parts, every bit's
//         inputs but theirs and their tables' updates, the re-seeds) runs
//         over a ring's worth of bits, writing their records; then the
//         block inputs, then the hashed contexts and lists, then the
//         mixers and refinement chain run over those records in turn; each
//         stage's time is summed over the blocks
//     -2, -3, -4: the model alone on two to four threads as compression
//         runs it: the input side here, the stages after it on threads of
//         their own, with each stage's waits
//     -i, -r: the input side alone as four stages run it, its records
//         going round the ring: with -i nothing reads them, with -r a
//         second thread reads every cache line of each bit record and
//         nothing else; -r over -i is what the hand-over alone costs the
//         input side (no probabilities)
//   The probabilities digest is the same in every mode.
//
// The context strings follow the decoder's knowledge as the coding loop has
// it: the walk from a row stops at the first row not yet indexed, indexing
// lagging the coder by one batch of 15 positions.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "model/split_model.h"
#include "model/symbol_model.h"
#include "testing/fixture.h"

using namespace scrimp;

namespace {

std::vector<uint8_t> load(const char* path, size_t limit) {
  std::vector<uint8_t> data;
  FILE* f = fopen(path, "rb");
  if (!f) return data;
  data.resize(limit);
  data.resize(fread(data.data(), 1, limit, f));
  fclose(f);
  return data;
}

// Sorted rotations by prefix doubling with radix passes.
std::vector<uint32_t> sort_rotations(const std::vector<uint8_t>& t) {
  const uint32_t n = uint32_t(t.size());
  std::vector<uint32_t> sa(n), rank(n), tmp(n), cnt(std::max<uint32_t>(n, 256) + 1);
  for (uint32_t i = 0; i < n; ++i) cnt[t[i] + 1]++;
  for (uint32_t c = 1; c <= 256; ++c) cnt[c] += cnt[c - 1];
  for (uint32_t i = 0; i < n; ++i) sa[cnt[t[i]]++] = i;
  uint32_t classes = 1;
  rank[sa[0]] = 0;
  for (uint32_t i = 1; i < n; ++i) {
    if (t[sa[i]] != t[sa[i - 1]]) ++classes;
    rank[sa[i]] = classes - 1;
  }
  for (uint32_t k = 1; k < n && classes < n; k <<= 1) {
    // Sort by (rank[i], rank[i + k]): the order by the second key is the
    // current order shifted back by k; a stable count sort by the first.
    for (uint32_t i = 0; i < n; ++i) tmp[i] = (sa[i] + n - k) % n;
    std::fill(cnt.begin(), cnt.begin() + classes + 1, 0);
    for (uint32_t i = 0; i < n; ++i) cnt[rank[tmp[i]] + 1]++;
    for (uint32_t c = 1; c <= classes; ++c) cnt[c] += cnt[c - 1];
    for (uint32_t i = 0; i < n; ++i) sa[cnt[rank[tmp[i]]]++] = tmp[i];
    tmp[sa[0]] = 0;
    classes = 1;
    for (uint32_t i = 1; i < n; ++i) {
      uint32_t a = sa[i], b = sa[i - 1];
      if (rank[a] != rank[b] || rank[(a + k) % n] != rank[(b + k) % n]) ++classes;
      tmp[a] = classes - 1;
    }
    rank.swap(tmp);
  }
  return sa;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string default_path = testing::large_corpus_file("gcide.dict");
  const char* path = argc > 1 ? argv[1] : default_path.c_str();
  size_t limit = argc > 2 ? strtoull(argv[2], nullptr, 10) : (size_t(10) << 20);
  std::vector<uint8_t> text = load(path, limit);
  if (text.size() < 2) {
    fprintf(stderr, "cannot read %s\n", path);
    return 1;
  }
  const uint32_t n = uint32_t(text.size());
  auto t0 = std::chrono::steady_clock::now();
  std::vector<uint32_t> sa = sort_rotations(text);
  std::vector<uint8_t> bwt(n), first(n);
  std::vector<uint32_t> counts(256), start(256), next_row(n);
  for (uint32_t i = 0; i < n; ++i) {
    bwt[i] = text[(sa[i] + n - 1) % n];
    first[i] = text[sa[i]];
    counts[bwt[i]]++;
  }
  // next_row[r]: the row of the rotation one symbol further on, i.e. the
  // row holding the occurrence of first[r] with the same occurrence number.
  for (uint32_t c = 0, sum = 0; c < 256; ++c) start[c] = sum, sum += counts[c];
  {
    std::vector<uint32_t> seen(256);
    std::vector<uint32_t> occ_row(n);
    for (uint32_t i = 0; i < n; ++i) occ_row[start[bwt[i]] + seen[bwt[i]]++] = i;
    for (uint32_t r = 0; r < n; ++r) next_row[r] = occ_row[r];
  }
  std::vector<uint8_t> contexts(size_t(n) * kMaxContext);
  std::vector<uint8_t> lengths(n);
  uint64_t length_sum = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t batch = i / 15 * 15;
    uint32_t causal = batch >= 15 ? batch - 15 : 0;
    uint8_t* a = &contexts[size_t(i) * kMaxContext];
    uint32_t row = i, len = 1;
    a[0] = first[i];
    while (len < kMaxContext) {
      uint32_t r = next_row[row];
      if (r >= causal) break;
      row = r;
      a[len++] = first[row];
    }
    lengths[i] = uint8_t(len);
    length_sum += len;
  }
  printf("text %s: %u bytes; BWT and contexts in %.1f s; mean context length %.2f\n", path, n,
         seconds_since(t0), double(length_sum) / n);

  SymbolModel* model = new SymbolModel{};
  prepare_model(*model);
  SymbolModel& m = *model;
  init_symbol_model(m, counts.data());
  uint32_t remaining[256], count0[256], count1[256];
  for (uint32_t v = 0; v < 256; ++v) remaining[v] = counts[v];
  int32_t countdown = 0;
  uint32_t left = n;
  double cost = 0;  // ideal code length of the coded decisions, bits
  uint64_t coded_bits = 0;
  uint64_t digest = 14695981039346656037ull;  // FNV-1a over every probability
  // The cost of a decision coded with probability pb/4096, looked up rather
  // than computed in the timed loop.
  static double bit_cost[4097];
  for (uint32_t pb = 0; pb <= 4096; ++pb) bit_cost[pb] = -std::log2((pb ? pb : 1) / 4096.0);
  const std::string mode = argc > 3 ? argv[3] : "";
  // The split modes take the ranked lists to the second side, as
  // compression does; their re-seeds go with the records through `sides`
  // (which starts no thread but in -2).
  SplitModel sides;
  sides.lists_away = true;
  sides.blocks_away = true;
  SplitModel* reseeds = mode.empty() || mode == "-n" ? nullptr : &sides;
  // The re-seed of position p, when due; false when coding stops there.
  auto position_start = [&]() {
    if (--countdown <= 0) {
      uint32_t total[512];
      for (uint32_t v = 0; v < 256; ++v) total[256 + v] = remaining[v];
      for (uint32_t node = 255; node >= 1; --node) {
        count0[node] = total[2 * node];
        count1[node] = total[2 * node + 1];
        total[node] = count0[node] + count1[node];
      }
      if (reseed_split_model(m, reseeds, remaining, count0, count1) == 1) return false;
      countdown = int32_t((left < 16384 ? left >> 2 : 4096) + 1);
    }
    return true;
  };
  auto score = [&](uint32_t q, int bit, bool coded) {
    digest = (digest ^ q) * 1099511628211ull;
    if (coded) {
      ++coded_bits;
      uint32_t pb = bit ? q : 4096 - q;
      cost += bit_cost[pb];
    }
  };
  double input_s = 0, blocks_s = 0, contexts_s = 0, mixing_s = 0;
  SplitModel* split = nullptr;
  std::vector<uint32_t> probabilities;
  std::vector<uint8_t> coded;
  size_t split_bits = 0;
  t0 = std::chrono::steady_clock::now();
  uint32_t p = 0;
  if (mode == "-s") {
    // Blocks of as many positions as the ring holds: the input side's
    // records, then each stage's part over them in turn, as four stages
    // run them.
    split_rings(sides, m, true, kMaxModelStages);
    alignas(64) int32_t block_inputs[kMixerSlots] = {}, context_inputs[kMixerSlots] = {},
                        inputs[2][kMixerSlots] = {};
    bool stopped = false;
    while (p < n && !stopped) {
      auto ta = std::chrono::steady_clock::now();
      const uint64_t first = sides.next;
      for (uint32_t end = std::min(n, p + kRingSymbols); p < end; ++p) {
        if (!position_start()) {
          stopped = true;
          break;
        }
        split_begin_symbol(sides, m, &contexts[size_t(p) * kMaxContext], lengths[p]);
        uint32_t c0 = 1, s = bwt[p];
        for (int k = 7; k >= 0; --k) {
          int bit = (s >> k) & 1;
          write_record(sides, m, bit, count0[c0] && count1[c0]);
          ++sides.next;
          update_unhashed_inputs(m, bit, false, false);
          c0 = 2 * c0 + bit;
        }
        if (--remaining[s] == 0) countdown = 0;
        --left;
      }
      const uint64_t last = sides.next;
      sides.free_until = last + kRingBits;
      auto tb = std::chrono::steady_clock::now();
      for (uint64_t d = first; d < last; ++d) {
        const BitRecord& r = sides.records[d % kRingBits];
        if (r.context.bit == 0)
          begin_block_symbol(m, sides.symbols[d / 8 % kRingSymbols].blocks, block_inputs);
        block_predict(m, block_inputs, r.context);
        gather_runs(sides.block_records[d % kRingBits].values, block_inputs, kBlockRuns);
        block_update(m, r.context, r.bit);
      }
      auto tb2 = std::chrono::steady_clock::now();
      for (uint64_t d = first; d < last; ++d) {
        const BitRecord& r = sides.records[d % kRingBits];
        if (r.context.bit == 0) {
          const SymbolRecord& symbol = sides.symbols[d / 8 % kRingSymbols];
          if (symbol.reseeded) lists_reseed(m, symbol.remaining);
          lists_begin(m, r.context.last, r.context.run_count);
          hashed_begin(m, symbol.keys);
        }
        hashed_predict(m, context_inputs);
        lists_predict(m, context_inputs, r.context.c0);
        gather_runs(sides.context_records[d % kRingBits].values, context_inputs, kContextRuns);
        hashed_update(m, r.bit);
        lists_update_bit(m, r.bit);
      }
      auto tc = std::chrono::steady_clock::now();
      // As the mixing stage: each bit's inputs put together a bit ahead.
      if (first < last) put_inputs_together(inputs[first & 1], sides, first);
      for (uint64_t d = first; d < last; ++d) {
        const BitRecord& r = sides.records[d % kRingBits];
        if (d + 1 < last) put_inputs_together(inputs[(d + 1) & 1], sides, d + 1);
        uint32_t q = mix_predict(m, inputs[d & 1], r.context);
        score(q, r.bit, r.coded);
        mix_update(m, inputs[d & 1], r.context, r.bit);
      }
      auto td = std::chrono::steady_clock::now();
      input_s += std::chrono::duration<double>(tb - ta).count();
      blocks_s += std::chrono::duration<double>(tb2 - tb).count();
      contexts_s += std::chrono::duration<double>(tc - tb2).count();
      mixing_s += std::chrono::duration<double>(td - tc).count();
    }
    split_release(sides);
  } else if (mode == "-r" || mode == "-i") {
    // The input side alone, as four stages run it (the block inputs away,
    // and here not computed), its records going round the ring: with -r a
    // second thread only reads every line of each record, with -i no thread
    // reads them; against -s, what handing the records over costs the
    // input side.
    split_rings(sides, m, true, kMaxModelStages);
    alignas(64) std::atomic<uint64_t> written{0};
    alignas(64) std::atomic<uint64_t> read{0};
    const bool reader = mode == "-r";
    std::thread consumer;
    uint64_t sink = 0;
    const BitRecord* ring = sides.records;
    if (reader)
      consumer = std::thread([&] {
        uint64_t done = 0, sum = 0;
        for (;;) {
          uint64_t w = written.load(std::memory_order_acquire);
          const uint64_t end = w & ~kRingClosed;
          for (; done < end; ++done) {
            const BitRecord& r = ring[done % kRingBits];
            sum += r.context.c0 + r.bit;
            for (uint32_t i = 0; i < r.context.width; i += 32) sum += uint32_t(r.inputs[i]);
            if (done % kHandOverBits == kHandOverBits - 1) read.store(done + 1, std::memory_order_release);
          }
          if (w & kRingClosed) break;
          __builtin_ia32_pause();
        }
        sink = sum;
      });
    uint64_t& next = sides.next;
    sides.free_until = reader ? kRingBits : ~uint64_t(0);
    for (; p < n; ++p) {
      if (!position_start()) break;
      if (reader && sides.free_until - next < 8) {
        while (read.load(std::memory_order_acquire) + kRingBits < next + 8) __builtin_ia32_pause();
        sides.free_until = read.load(std::memory_order_acquire) + kRingBits;
      }
      split_begin_symbol(sides, m, &contexts[size_t(p) * kMaxContext], lengths[p]);
      uint32_t c0 = 1, s = bwt[p];
      for (int k = 7; k >= 0; --k) {
        int bit = (s >> k) & 1;
        write_record(sides, m, bit, count0[c0] && count1[c0]);
        if (++next % kHandOverBits == 0) written.store(next, std::memory_order_release);
        update_unhashed_inputs(m, bit, false, false);
        c0 = 2 * c0 + bit;
      }
      if (--remaining[s] == 0) countdown = 0;
      --left;
    }
    written.store(next | kRingClosed, std::memory_order_release);
    if (reader) consumer.join();
    split_release(sides);
    coded_bits += sink & 1;
  } else if (mode == "-2" || mode == "-3" || mode == "-4") {
    // The probabilities come back through a buffer of the whole run's bits.
    probabilities.resize(size_t(n) * 8);
    coded.resize(size_t(n) * 8);
    split = new SplitModel;
    split_start(*split, m, nullptr, probabilities.data(), true, uint32_t(mode[1] - '0'));
    reseeds = split;
    size_t b = 0;
    for (; p < n; ++p) {
      if (!position_start()) break;
      split_begin_symbol(*split, m, &contexts[size_t(p) * kMaxContext], lengths[p]);
      uint32_t c0 = 1, s = bwt[p];
      for (int k = 7; k >= 0; --k) {
        int bit = (s >> k) & 1;
        coded[b++] = count0[c0] && count1[c0];
        split_bit(*split, m, bit, coded[b - 1]);
        c0 = 2 * c0 + bit;
      }
      if (--remaining[s] == 0) countdown = 0;
      --left;
    }
    split_finish(*split);
    split_bits = b;
  } else {
    for (; p < n; ++p) {
      if (!position_start()) break;
      begin_symbol(m, &contexts[size_t(p) * kMaxContext], lengths[p]);
      uint32_t c0 = 1, s = bwt[p];
      for (int k = 7; k >= 0; --k) {
        int bit = (s >> k) & 1;
        uint32_t q = predict(m);
        score(q, bit, count0[c0] && count1[c0]);
        update(m, bit);
        c0 = 2 * c0 + bit;
      }
      if (--remaining[s] == 0) countdown = 0;
      --left;
    }
  }
  double model_s = seconds_since(t0);
  release_model(m);
  delete model;
  for (size_t i = 0; i < split_bits; ++i) score(probabilities[i], (bwt[i / 8] >> (7 - i % 8)) & 1, coded[i]);
  double bits = 8.0 * p;
  printf("model: %.2f s, %.1f ns per bit (%.1f per coded bit), %.3f MB/s of symbols; "
         "ideal size %.0f bytes (%.4f bpc); probabilities digest %016llx\n",
         model_s, model_s * 1e9 / bits, model_s * 1e9 / double(coded_bits), n / model_s / 1e6, cost / 8,
         cost / n, (unsigned long long)digest);

  if (mode == "-s")
    printf("input side: %.2f s, %.1f ns per bit; block inputs: %.2f s, %.1f ns per bit; hashed contexts and "
           "lists: %.2f s, %.1f ns per bit; mixing: %.2f s, %.1f ns per bit\n",
           input_s, input_s * 1e9 / bits, blocks_s, blocks_s * 1e9 / bits, contexts_s,
           contexts_s * 1e9 / bits, mixing_s, mixing_s * 1e9 / bits);
  if (split) {
    auto show = [&](const char* side, const WaitCounts& w) {
      printf("%s waited %llu times (%llu asleep), %.3f s in all\n", side, (unsigned long long)w.waits,
             (unsigned long long)w.sleeps, w.nanoseconds * 1e-9);
    };
    show("input side", split->writer_waits);
    for (uint32_t i = 1; i < split->stages; ++i) {
      char name[32];
      snprintf(name, sizeof name, "stage %u", i + 1);
      show(name, split->progress[i - 1].waits);
    }
    delete split;
  }
  if (!mode.empty()) return 0;  // model only
  // zpaq -m4 on one core, on the same bytes.
  std::string sample = "/tmp/model_bench_sample." + std::to_string(getpid());
  FILE* f = fopen(sample.c_str(), "wb");
  fwrite(text.data(), 1, n, f);
  fclose(f);
  std::string archive = sample + ".zpaq";
  std::remove(archive.c_str());
  std::string cmd = "zpaq a " + archive + " " + sample + " -m4 -t1 >/dev/null 2>&1";
  t0 = std::chrono::steady_clock::now();
  int rc = std::system(cmd.c_str());
  double zpaq_s = seconds_since(t0);
  FILE* z = fopen(archive.c_str(), "rb");
  long zsize = -1;
  if (z) {
    fseek(z, 0, SEEK_END);
    zsize = ftell(z);
    fclose(z);
  }
  std::remove(archive.c_str());
  std::remove(sample.c_str());
  if (rc != 0 || zsize < 0) {
    printf("zpaq: not available (%s)\n", cmd.c_str());
    return 0;
  }
  printf("zpaq -m4 -t1: %.2f s, %.3f MB/s, %ld bytes (%.4f bpc)\n", zpaq_s, n / zpaq_s / 1e6, zsize,
         8.0 * zsize / n);
  printf("model time / zpaq time: %.2f\n", model_s / zpaq_s);
  return 0;
}
