// Speed of the binary arithmetic coder: nanoseconds per encoded and per
// decoded bit, over bits drawn from their own probabilities (as a model's
// predictions would be), through a buffered file like every stream of the
// compressor.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <vector>

#include "entropy/range_coder.h"

namespace {

using namespace scrimp;

constexpr size_t kBits = 1 << 22;

struct BitSource {
  std::vector<uint16_t> probs;
  std::vector<uint8_t> bits;
  explicit BitSource(bool skewed) {
    std::mt19937 rng(42);
    for (size_t i = 0; i < kBits; ++i) {
      // Skewed: the predictions of a good model, mostly confident.
      uint32_t p = skewed ? (rng() % 2 ? 4000 + rng() % 96 : rng() % 4096) : rng() % 4096;
      probs.push_back(static_cast<uint16_t>(p));
      bits.push_back((rng() % 4096) < p);
    }
  }
};

const BitSource& source(bool skewed) {
  static BitSource even(false), sharp(true);
  return skewed ? sharp : even;
}

void per_bit(benchmark::State& state) {
  // Seconds per bit, shown with an SI prefix (n = nanoseconds).
  state.counters["per_bit"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBits,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_EncodeBit(benchmark::State& state) {
  const BitSource& s = source(state.range(0));
  std::FILE* f = std::tmpfile();
  ByteStream stream{&f};
  for (auto _ : state) {
    std::rewind(f);
    RangeCoder rc;
    start_encoding(rc, stream);
    for (size_t i = 0; i < kBits; ++i) encode_bit(rc, s.bits[i], s.probs[i]);
    flush(rc);
    benchmark::DoNotOptimize(rc.low);
  }
  per_bit(state);
  state.counters["bytes"] = static_cast<double>(std::ftell(f));
  std::fclose(f);
}

void BM_DecodeBit(benchmark::State& state) {
  const BitSource& s = source(state.range(0));
  std::FILE* f = std::tmpfile();
  ByteStream stream{&f};
  RangeCoder rc;
  start_encoding(rc, stream);
  for (size_t i = 0; i < kBits; ++i) encode_bit(rc, s.bits[i], s.probs[i]);
  flush(rc);
  std::fflush(f);
  for (auto _ : state) {
    std::rewind(f);
    start_decoding(rc, stream);
    int errors = 0;
    for (size_t i = 0; i < kBits; ++i) errors += decode_bit(rc, s.probs[i]) != s.bits[i];
    if (errors) state.SkipWithError("decoded bits differ");
    benchmark::DoNotOptimize(errors);
  }
  per_bit(state);
  std::fclose(f);
}

BENCHMARK(BM_EncodeBit)->Arg(0)->Arg(1)->ArgName("skewed")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeBit)->Arg(0)->Arg(1)->ArgName("skewed")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
