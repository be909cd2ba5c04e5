// Inverse BWT throughput over the occurrence index, in both store forms, for
// one real text (SCRIMP_BENCH_TEXT, default gcide.dict of the corpus;
// SCRIMP_BENCH_BYTES limits how much of it is used). The BWT comes from the
// test suite's reference rotation sort, computed once.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "entropy/tables.h"
#include "store/occurrence_index.h"
#include "testing/fixture.h"
#include "testing/reference_bwt.h"

namespace {

using namespace scrimp;

struct Corpus {
  std::vector<uint8_t> text;
  testing::ReferenceBwt bwt;
};

const Corpus& corpus() {
  static Corpus* c = [] {
    auto* k = new Corpus;
    const char* path = std::getenv("SCRIMP_BENCH_TEXT");
    k->text = testing::file_bytes(path ? path : testing::large_corpus_file("gcide.dict"));
    if (const char* limit = std::getenv("SCRIMP_BENCH_BYTES"))
      if (k->text.size() > std::strtoull(limit, nullptr, 10))
        k->text.resize(std::strtoull(limit, nullptr, 10));
    if (k->text.empty()) {
      std::fprintf(stderr, "no benchmark text\n");
      std::exit(1);
    }
    k->bwt = testing::reference_bwt(k->text);
    return k;
  }();
  return *c;
}

struct Discard {
  uint64_t bytes = 0;
  uint32_t check = 0;
};

bool discard(void* context, const uint8_t* bytes, size_t count) {
  auto* d = static_cast<Discard*>(context);
  d->bytes += count;
  for (size_t i = 0; i < count; i += 4096) d->check += bytes[i];
  return true;
}

void invert(benchmark::State& state, bool compact) {
  const Corpus& c = corpus();
  uint32_t n = uint32_t(c.text.size());
  if (compact) testing::install_rank_code(c.bwt.last);
  testing::IndexedBwt b;
  testing::build_index(b, c.bwt.last, compact, n);
  for (auto _ : state) {
    Discard d;
    bool ok = invert_bwt(b.index, c.bwt.primary, n, discard, &d);
    if (!ok || d.bytes != n) state.SkipWithError("inversion failed");
    benchmark::DoNotOptimize(d.check);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * n);
  state.counters["n"] = n;
  if (compact) {
    // Bytes per symbol of the compact store: the rank codes as written plus
    // the samples and the bit offsets, beside the report's model-space
    // figure from the space code.
    uint64_t bits = b.bit_offsets.empty() ? 0 : b.bit_offsets.back();
    uint64_t last_len = testing::installed_rank_code().table.length[0];  // at most 31 bits more
    uint64_t code_bytes = (bits + last_len + 7) / 8;
    uint64_t eighth = n / 8;
    uint64_t k = 64 * (code_bytes - eighth) / (n - eighth);
    if (k > 63) k = 63;
    double figure = (4.0 * (n / 16) + (n / 64.0) * double(k + 1) + 4.0 * ((uint64_t(n) + 127) / 128)) / n;
    // Per group of 128 rows: 2.25 bytes of bit offsets and a 4-byte class word.
    double actual = (double(code_bytes) + 4.0 * b.index.sample_entries + 6.25 * b.index.group_count) / n;
    state.counters["codes_B_per_sym"] = double(code_bytes) / n;
    state.counters["store_B_per_sym"] = actual;
    state.counters["space_code"] = double(k);
    state.counters["model_space"] = figure;
  }
}

void BM_InvertPlain(benchmark::State& state) { invert(state, false); }
void BM_InvertCompact(benchmark::State& state) { invert(state, true); }

BENCHMARK(BM_InvertPlain)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_InvertCompact)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  build_tables();
  benchmark::Initialize(&argc, argv);
  corpus();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
