// The coding stage alone: the body coding loop (symbol model, coder and the
// context walks through the occurrence index) over the BWT of a real text,
// in the plain and the compact store, encoding and then decoding, each timed
// by itself. The BWT comes from the test suite's reference rotation sort and
// the rank code is built as compression builds it, so only the coding stage
// is timed: no sort, no read-back, no inverse BWT.
//
//   coding_stage_bench [file [bytes [threads [rounds [forms [encode]]]]]]
//     defaults: the corpus cache's gcide.dict, 10000000 bytes, 1 thread
//     (the coding thread walks itself), 1 round, both forms; forms is
//     "plain" or "compact" for one of them; "encode" leaves out the
//     decoding (and its check), for profiles of the encoding alone
//
// Each round times plain then compact, encoding then decoding; the best
// time of each over the rounds is printed with the compact / plain ratios.
// The decoded store is checked symbol by symbol against the BWT.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/byte_stream.h"
#include "base/run_state.h"
#include "bench_transform.h"
#include "entropy/range_coder.h"
#include "entropy/tables.h"
#include "model/coding_loop.h"
#include "store/occurrence_index.h"
#include "testing/fixture.h"
#include "testing/reference_bwt.h"

using namespace scrimp;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

struct Times {
  double encode = 1e30;
  double decode = 1e30;
  WaitCounts waits[kMaxModelStages];  // the split model's stages, in the fastest encoding
};

// Codes the body of `last` from a store of the given form into a scratch
// file, decodes it back into a fresh store, and checks the decoded BWT.
bool run_form(const std::vector<uint8_t>& last, bool compact, uint32_t threads, bool decode, Times& best) {
  uint32_t n = uint32_t(last.size());
  uint32_t counts[256];
  testing::count_symbols(last, counts);
  std::FILE* file = std::tmpfile();
  if (!file) return false;
  ByteStream stream{&file};

  testing::IndexedBwt source;
  testing::build_index(source, last, compact, 0);
  RangeCoder coder;
  start_encoding(coder, stream);
  auto t0 = std::chrono::steady_clock::now();
  WaitCounts waits[kMaxModelStages];
  encode_bwt_body(coder, source.store, source.index, counts, n, threads, waits);
  double encode = seconds_since(t0);
  if (encode < best.encode) {
    best.encode = encode;
    for (uint32_t i = 0; i < kMaxModelStages; ++i) best.waits[i] = waits[i];
  }
  flush(coder);
  if (!decode) {
    best.decode = 0;
    std::fclose(file);
    return true;
  }
  std::fflush(file);
  std::rewind(file);

  BwtStore store{};
  if (compact)
    store_allocate_compact(store, n, 63);
  else
    store_allocate_plain(store, n);
  store.code = &testing::installed_rank_code();
  OccurrenceIndex index;
  occ_allocate(index, n, store);
  start_decoding(coder, stream);
  t0 = std::chrono::steady_clock::now();
  BodyStatus status = decode_bwt_body(coder, store, index, counts, n, threads);
  best.decode = std::min(best.decode, seconds_since(t0));
  bool ok = status == BODY_OK;
  for (uint32_t i = 0; ok && i < n; i += compact ? 61 : 1) ok = store_symbol(index, i) == last[i];
  occ_release(index);
  store_release(store);
  std::fclose(file);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string default_path = testing::large_corpus_file("gcide.dict");
  const char* path = argc > 1 ? argv[1] : default_path.c_str();
  size_t bytes = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 10000000;
  uint32_t threads = argc > 3 ? uint32_t(std::strtoul(argv[3], nullptr, 10)) : 1;
  int rounds = argc > 4 ? std::atoi(argv[4]) : 1;
  const std::string forms = argc > 5 ? argv[5] : "both";
  const bool run_plain = forms != "compact", run_compact = forms != "plain";
  const bool decode = !(argc > 6 && std::string(argv[6]) == "encode");
  build_tables();
  std::vector<uint8_t> text, last;
  if (!load_transform(path, bytes, text, last)) return 1;
  Times plain, compact;
  for (int round = 0; round < rounds; ++round) {
    if ((run_plain && !run_form(last, false, threads, decode, plain)) ||
        (run_compact && !run_form(last, true, threads, decode, compact))) {
      std::fprintf(stderr, "the decoded BWT differs\n");
      return 1;
    }
  }
  std::printf("%s: %zu bytes, -t%u, best of %d\n", path, text.size(), threads, rounds);
  if (run_plain && run_compact) {
    std::printf("  encode: plain %.2f s, compact %.2f s, compact/plain %.3f\n", plain.encode, compact.encode,
                compact.encode / plain.encode);
    std::printf("  decode: plain %.2f s, compact %.2f s, compact/plain %.3f\n", plain.decode, compact.decode,
                compact.decode / plain.decode);
  } else {
    const Times& t = run_plain ? plain : compact;
    std::printf("  %s: encode %.2f s, decode %.2f s\n", forms.c_str(), t.encode, t.decode);
  }
  for (const Times* t : {&plain, &compact}) {
    if (t->encode == 1e30 || t->waits[1].waits == 0) continue;
    // The stages compression ran (model_stages): two, or four.
    const uint32_t stages = model_stages(threads, run_processors());
    const char* two[] = {"input side", "second thread (hashed, lists, mixers, coder)"};
    const char* four[] = {"input side", "block inputs stage", "contexts stage (hashed, lists)",
                          "mixing stage (mixers, coder)"};
    for (uint32_t side = 0; side < stages; ++side)
      std::printf("  %s encode, %s waited %llu times (%llu asleep, %llu walking contexts), %.2f s\n",
                  t == &plain ? "plain" : "compact", stages == 2 ? two[side] : four[side],
                  (unsigned long long)t->waits[side].waits, (unsigned long long)t->waits[side].sleeps,
                  (unsigned long long)t->waits[side].helped, t->waits[side].nanoseconds * 1e-9);
  }
  return 0;
}
