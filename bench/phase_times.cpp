// Wall time of each phase of one whole run, from the progress reports of
// the public API (every 10 ms): when a phase is first reported to when the
// next one is, the last one to the run's end.
//
//   phase_times e|d in out [-tN] [-c0]
// Prints one line: "phase_times: <op> <in>: total T s; reading A s, sorting
// B s, ..." with the phases the run went through, in order.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <scrimp/scrimp.h>

namespace {

using Clock = std::chrono::steady_clock;

const char* phase_name(scrimp::RunPhase p) {
  switch (p) {
    case scrimp::RunPhase::none:
      return "starting";
    case scrimp::RunPhase::reading:
      return "reading";
    case scrimp::RunPhase::sorting:
      return "sorting";
    case scrimp::RunPhase::reading_back:
      return "reading back";
    case scrimp::RunPhase::coding:
      return "coding";
    case scrimp::RunPhase::decoding:
      return "decoding";
    case scrimp::RunPhase::inverting:
      return "inverting";
  }
  return "?";
}

struct Seen {
  scrimp::RunPhase phase;
  Clock::time_point first;
};

struct Trace {
  std::mutex lock;
  std::vector<Seen> phases;
};

void note(const scrimp::ProgressReport& report, void* context) {
  Trace& t = *static_cast<Trace*>(context);
  std::lock_guard<std::mutex> hold(t.lock);
  if (t.phases.empty() || t.phases.back().phase != report.phase)
    t.phases.push_back({report.phase, Clock::now()});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || (std::strcmp(argv[1], "e") != 0 && std::strcmp(argv[1], "d") != 0)) {
    std::fprintf(stderr, "usage: phase_times e|d in out [-tN] [-c0]\n");
    return 2;
  }
  scrimp::Options options;
  for (int i = 4; i < argc; ++i) {
    if (std::strncmp(argv[i], "-t", 2) == 0)
      options.threads = uint32_t(std::strtoul(argv[i] + 2, nullptr, 10));
    else if (std::strcmp(argv[i], "-c0") == 0)
      options.compact = false;
  }
  Trace trace;
  options.progress = note;
  options.progress_context = &trace;
  options.progress_interval_ms = 10;
  const bool compress = argv[1][0] == 'e';
  const Clock::time_point start = Clock::now();
  scrimp::Result r = compress ? scrimp::compress_file(argv[2], argv[3], options)
                              : scrimp::decompress_file(argv[2], argv[3], options);
  const Clock::time_point end = Clock::now();
  if (!r) {
    std::fprintf(stderr, "phase_times: %s\n", r.message.c_str());
    return 1;
  }
  auto seconds = [](Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
  };
  std::printf("phase_times: %s %s: total %.2f s", argv[1], argv[2], seconds(start, end));
  for (size_t i = 0; i < trace.phases.size(); ++i) {
    const Clock::time_point until = i + 1 < trace.phases.size() ? trace.phases[i + 1].first : end;
    const Clock::time_point from = i ? trace.phases[i].first : start;
    std::printf("%s %s %.2f s", i ? "," : ";", phase_name(trace.phases[i].phase), seconds(from, until));
  }
  std::printf("\n");
  return 0;
}
