// Sort benchmark: load (compaction or plain), sort with the FastModel sink
// into a scratch file, and report time, passes, phase shares and peak RSS.
//   sort_bench FILE [-c0|-c1] [-tN] [-mBYTES] [-wWORDS] [-rWEIGHT] [-oORDER] [-sSECONDS]
// -m takes the first BYTES of FILE; -s stops the process after SECONDS (for
// hard cases), printing how far the sort got.
#include <sys/resource.h>

#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/threads.h"
#include "scratch/fast_model.h"
#include "sort/compact_source.h"
#include "sort/raw_source.h"
#include "sort/sort_driver.h"
#include "text/compaction.h"

using namespace scrimp;

namespace {
SuffixSource* g_source = nullptr;
SortStats g_stats;
uint32_t g_n = 0;

long peak_rss_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void on_alarm(int) {
  // Not async-signal-safe in general; good enough for a capped benchmark run.
  std::printf("CAPPED: emitted %u of %u positions, %llu collection passes, %llu overflow splits\n",
              g_source ? g_source->emitted : 0, g_n, (unsigned long long)g_stats.collection_passes,
              (unsigned long long)g_stats.overflow_splits);
  std::fflush(stdout);
  _exit(2);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: %s FILE [-c0|-c1] [-tN] [-mBYTES] [-wWORDS] [-rWEIGHT] [-oORDER] [-sSECONDS]\n",
                 argv[0]);
    return 1;
  }
  bool compact = true;
  uint32_t threads = processor_count(), work = 0, cap_seconds = 0;
  int64_t repeat_weight = -1;  // -rN: the repeat weight above which the sample is ranked (0: always)
  int64_t cover_order = -1;    // -oN: the order of the difference cover (modulus 24 N^2 + 36 N + 13)
  uint64_t max_bytes = UINT64_MAX;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("-c", 0) == 0) compact = std::atoi(a.c_str() + 2) != 0;
    if (a.rfind("-t", 0) == 0) threads = std::atoi(a.c_str() + 2);
    if (a.rfind("-m", 0) == 0) max_bytes = std::strtoull(a.c_str() + 2, nullptr, 10);
    if (a.rfind("-w", 0) == 0) work = std::atoi(a.c_str() + 2);
    if (a.rfind("-s", 0) == 0) cap_seconds = std::atoi(a.c_str() + 2);
    if (a.rfind("-r", 0) == 0) repeat_weight = std::atoll(a.c_str() + 2);
    if (a.rfind("-o", 0) == 0) cover_order = std::atoll(a.c_str() + 2);
  }
  // The input: the first max_bytes of FILE, copied to a temporary file so the
  // loaders read exactly n bytes.
  std::FILE* src = std::fopen(argv[1], "rb");
  if (!src) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  std::FILE* in = std::tmpfile();
  static uint8_t buf[1 << 16];
  uint64_t n64 = 0;
  size_t got;
  while (n64 < max_bytes &&
         (got = std::fread(buf, 1, size_t(std::min<uint64_t>(sizeof buf, max_bytes - n64)), src)) > 0) {
    std::fwrite(buf, 1, got, in);
    n64 += got;
  }
  std::fclose(src);
  std::fflush(in);
  const uint32_t n = uint32_t(n64);
  g_n = n;
  uint8_t identity[256];
  for (int i = 0; i < 256; ++i) identity[i] = uint8_t(i);

  using Clock = std::chrono::steady_clock;
  auto t0 = Clock::now();
  CompactText compact_text;
  TextBuffer text;
  LoadStatus st = compact ? compact_input(in, n, identity, compact_text)
                          : load_plain_input(in, n, identity, text);
  if (compact && st == LoadStatus::ok) text = compact_text.buffer;
  if (st == LoadStatus::too_long) {
    std::fprintf(stderr, "note: compact text too long, using plain mode\n");
    compact = false;
    st = load_plain_input(in, n, identity, text);
  }
  if (st != LoadStatus::ok) {
    std::fprintf(stderr, "read failed\n");
    return 1;
  }
  std::fclose(in);
  auto t1 = Clock::now();

  std::FILE* scratch = std::tmpfile();
  ByteStream stream{&scratch};
  FastModel* model = static_cast<FastModel*>(allocate(sizeof(FastModel)));
  fast_model_reset(*model);
  start_encoding(model->coder, stream);
  RawSource raw;
  CompactSource packed;
  packed.compact = &compact_text;
  SuffixSource& source = compact ? static_cast<SuffixSource&>(packed) : raw;
  g_source = &source;
  uint32_t primary = 0;
  source.init(text.data, n, &primary, model);
  if (repeat_weight >= 0) source.repeat_weight = uint32_t(repeat_weight);
  if (cover_order >= 0) source.cover_order = uint32_t(cover_order);
  source.prepare();
  if (work == 0) work = compact ? n / 20 + 1024 : n / 16 + 1024;
  uint32_t* area = static_cast<uint32_t*>(allocate(size_t(work) * 4 + 36));
  if (cap_seconds) {
    std::signal(SIGALRM, on_alarm);
    alarm(cap_seconds);
  }
  bool ok = sort_suffixes(source, area, work, threads, &g_stats);
  flush(model->coder);
  auto t2 = Clock::now();
  // A hash of the coded output, to check that two builds sort alike.
  const long scratch_bytes = std::ftell(scratch);
  std::rewind(scratch);
  uint64_t hash = 1469598103934665603ull;
  for (int ch; (ch = std::fgetc(scratch)) != EOF;) hash = (hash ^ uint64_t(ch)) * 1099511628211ull;
  double load_s = std::chrono::duration<double>(t1 - t0).count();
  double sort_s = std::chrono::duration<double>(t2 - t1).count();
  double text_bytes = compact ? compact_text.bit_length / 8.0 : double(n) + 8207;
  double implied = text_bytes + 4.0 * work +
                   (compact ? double(sizeof(ContextDecodeTable) * kContextCount) : 0.0);
  std::printf(
      "file=%s n=%u mode=%s threads=%u W=%u ok=%d load_s=%.3f sort_s=%.3f MBps=%.3f passes=%llu "
      "splits=%llu groups=%llu collect_s=%.3f groupsort_s=%.3f emit_s=%.3f setup_s=%.3f rank_s=%.3f "
      "collect_share=%.3f peak_rss_kb=%ld rss_ratio=%.3f implied_ratio=%.3f compact_bits_per_byte=%.3f "
      "long_runs=%llu primary=%u scratch_bytes=%ld output_hash=%016llx\n",
      argv[1], n, compact ? "compact" : "plain", threads, work, ok, load_s, sort_s,
      n / 1e6 / (load_s + sort_s), (unsigned long long)g_stats.collection_passes,
      (unsigned long long)g_stats.overflow_splits, (unsigned long long)g_stats.groups_sorted,
      g_stats.collect_seconds, g_stats.sort_seconds, g_stats.emit_seconds, g_stats.setup_seconds,
      g_stats.rank_seconds,
      g_stats.collect_seconds / std::max(1e-9, g_stats.collect_seconds + g_stats.sort_seconds), peak_rss_kb(),
      peak_rss_kb() * 1024.0 / n, implied / n, compact ? compact_text.bit_length / double(n) : 8.0,
      (unsigned long long)g_stats.long_runs, primary, scratch_bytes, (unsigned long long)hash);
  return ok ? 0 : 1;
}
