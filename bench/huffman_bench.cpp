// Throughput of the fast model (bytes of symbols coded per second, through a
// scratch file as in the pipeline) and of the Huffman symbol decoder
// (symbols per second). Input: the file in SCRIMP_BENCH_TEXT, or the
// Canterbury plrabn12.txt.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/byte_stream.h"
#include "entropy/bit_io.h"
#include "entropy/huffman.h"
#include "scratch/fast_model.h"
#include "store/rank_code.h"
#include "testing/fixture.h"

namespace scrimp {
namespace {

const std::vector<uint8_t>& text() {
  static std::vector<uint8_t> data = [] {
    const char* env = std::getenv("SCRIMP_BENCH_TEXT");
    std::string path = env ? env : testing::large_corpus_file("plrabn12.txt");
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> d(std::istreambuf_iterator<char>(in), {});
    if (d.empty()) std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return d;
  }();
  return data;
}

FastModel model;

void BM_FastModelEncode(benchmark::State& state) {
  const auto& data = text();
  for (auto _ : state) {
    std::FILE* f = std::tmpfile();
    ByteStream s{&f};
    fast_model_reset(model);
    start_encoding(model.coder, s);
    for (uint8_t c : data) {
      ++model.symbol_counts[c];
      fast_model_encode(model, c);
    }
    flush(model.coder);
    std::fclose(f);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_FastModelEncode)->Unit(benchmark::kMillisecond);

void BM_FastModelDecode(benchmark::State& state) {
  const auto& data = text();
  std::FILE* f = std::tmpfile();
  ByteStream s{&f};
  fast_model_reset(model);
  start_encoding(model.coder, s);
  for (uint8_t c : data) fast_model_encode(model, c);
  flush(model.coder);
  uint32_t sum = 0;
  for (auto _ : state) {
    std::rewind(f);
    fast_model_reset(model);
    start_decoding(model.coder, s);
    for (size_t i = 0; i < data.size(); ++i) sum += fast_model_decode(model);
  }
  benchmark::DoNotOptimize(sum);
  std::fclose(f);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_FastModelDecode)->Unit(benchmark::kMillisecond);

// Decodes the text written in a Huffman code. Arg 0: the order-0 code of
// the text (lengths up to 31 limited only by the counts); arg 1: the rank
// code of the text's two-symbol move-to-front ranks, as in the compact BWT.
void BM_HuffmanDecode(benchmark::State& state) {
  const auto& data = text();
  std::vector<uint8_t> symbols = data;
  if (state.range(0) == 1) {
    uint32_t counts[256] = {};
    for (uint8_t c : data) ++counts[c];
    RankCode code;
    choose_front_symbols(code, counts);
    RankState rs{};
    for (size_t k = 0; k < symbols.size(); ++k) {
      if (k % kRankGroup == 0) rank_reset(rs, code);
      symbols[k] = rank_of(rs, data[k]);
    }
  }
  uint32_t counts[256] = {};
  for (uint8_t c : symbols) ++counts[c];
  scale_counts(counts, (1u << 24) - 1);
  CodeTable code;
  build_code_lengths(code, counts, 31);
  DecodeTable table;
  build_decode_table(table, code.length, 256);
  std::vector<uint8_t> buf(symbols.size() * 4 + 64);
  BitWriter w;
  bit_writer_init(w, buf.data(), buf.data() + buf.size());
  for (uint8_t c : symbols) put_bits(w, code.code[c], code.length[c]);
  flush_bits(w);
  uint32_t sum = 0;
  for (auto _ : state) {
    BitReader r;
    bit_reader_seek(r, buf.data(), w.cur, 0);
    for (size_t i = 0; i < symbols.size(); ++i) sum += decode_symbol(r, table);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(symbols.size()));
  state.counters["bits_per_symbol"] = double(8 * (w.cur - buf.data())) / double(symbols.size());
}
BENCHMARK(BM_HuffmanDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace scrimp

BENCHMARK_MAIN();
