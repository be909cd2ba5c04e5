/*
 * Shows a run's progress as one terminal line that is redrawn in place. progress_line_start hands
 * draw_line to the reporter, and each report then goes through draw, which smooths the count in
 * measure, has format_progress build the text and writes it over the old line. The line, its
 * reporter and the showing flag are single objects of the program, so one line can be shown at a
 * time. progress_line_stop also serves as the run's fatal hook.
 */
#include "cli/progress_line.h"

#include <atomic>
#include <chrono>

#include "base/console.h"
#include "base/memory.h"
#include "base/run_state.h"
#include "base/threads.h"
#include "driver/progress_reporter.h"

namespace scrimp {

namespace {

using Clock = std::chrono::steady_clock;

const char* phase_name(Phase phase) {
  switch (phase) {
    case Phase::none:
      return "";
    case Phase::reading:
      return "reading";
    case Phase::sorting:
      return "sorting";
    case Phase::reading_back:
      return "reading back";
    case Phase::coding:
      return "coding";
    case Phase::decoding:
      return "decoding";
    case Phase::inverting:
      return "inverting";
  }
  return "";
}

// The line as the reporter's callback draws it, every 250 ms.
struct ProgressLine {
  std::FILE* stream = nullptr;
  bool drawn = false;

  // The phase and read in hand, as the line has seen them.
  RunPhase phase = RunPhase::none;
  uint32_t pass = 0;
  Clock::time_point phase_start, last_change;
  // last_raw is the count last reported; shown is the highest value given out in this phase and
  // pass.
  uint64_t last_raw = 0, shown = 0;

  // How far the phase is. Within a sort's group the count moves only when
  // the group is emitted, so between those steps it is carried forward at
  // the speed so far, never past the group's end.
  uint64_t measure(const ProgressReport& r, Clock::time_point now) {
    const uint64_t raw = r.done;
    if (raw != last_raw) {
      last_raw = raw;
      last_change = now;
    }
    uint64_t value = raw;
    double before = std::chrono::duration<double>(last_change - phase_start).count();
    // With 40 MB reached after 4 s and a reach of 60 MB, the speed is 10 MB/s: 1 s later the value
    // is 50 MB, and from 2 s on it stays at 60 MB.
    if (r.reach > raw && raw > 0 && before > 0) {
      double since = std::chrono::duration<double>(now - last_change).count();
      uint64_t ahead = static_cast<uint64_t>(raw / before * since);
      value = raw + (ahead < r.reach - raw ? ahead : r.reach - raw);
    }
    // A new count may lie below the estimate already shown; the line then holds still until the
    // count catches up.
    if (value < shown) value = shown;
    shown = value;
    return value;
  }

  void draw(const ProgressReport& r) {
    Clock::time_point now = Clock::now();
    // A new phase or pass counts from zero again, so the clock, the speed and the never-backwards
    // rule start afresh.
    if (r.phase != phase || r.pass != pass) {
      phase = r.phase;
      pass = r.pass;
      phase_start = last_change = now;
      last_raw = shown = 0;
    }
    if (phase == RunPhase::none) return;
    uint64_t done = measure(r, now);
    char line[96];
    size_t width = terminal_width(stream);
    // The cast needs RunPhase and Phase to number their phases alike. The text is kept shorter
    // than the terminal's width, because a wrapped line could not be overwritten from its start.
    format_progress(line, width < sizeof line ? width : sizeof line, static_cast<Phase>(phase), done, r.total,
                    std::chrono::duration<double>(now - phase_start).count(), pass, r.passes, r.member,
                    r.members, r.members_done_bytes, r.members_bytes);
    // Returns to the first column, then clears what a longer earlier line left at the right.
    std::fprintf(stream, "\r%s\033[K", line);
    std::fflush(stream);
    drawn = true;
  }
};

void draw_line(const ProgressReport& report, void* line) { static_cast<ProgressLine*>(line)->draw(report); }

// The program's one line and its reporter, while it is shown.
ProgressLine the_line;
ProgressReporter reporter;
bool showing = false;

void format_duration(char* out, size_t size, double seconds) {
  // Rounds to whole seconds before splitting, so 3599.6 gives 1:00:00 and not 59:60.
  uint64_t s = static_cast<uint64_t>(seconds + 0.5);
  if (s >= 3600)
    std::snprintf(out, size, "%llu:%02llu:%02llu", static_cast<unsigned long long>(s / 3600),
                  static_cast<unsigned long long>(s / 60 % 60), static_cast<unsigned long long>(s % 60));
  else
    std::snprintf(out, size, "%llu:%02llu", static_cast<unsigned long long>(s / 60),
                  static_cast<unsigned long long>(s % 60));
}

}  // namespace

void format_progress(char* out, size_t size, Phase phase, uint64_t done, uint64_t total, double seconds,
                     uint32_t pass, uint32_t passes, uint32_t member, uint32_t members,
                     uint64_t members_done_bytes, uint64_t members_bytes) {
  const double mb = 1e6;
  char name[80], read[24] = "", part[56] = "";
  if (passes > 0) std::snprintf(read, sizeof read, " %u/%u", pass, passes);
  if (members > 0 && members_bytes > 0)
    std::snprintf(part, sizeof part, "member %u/%u (%u%% of all), ", member, members,
                  static_cast<unsigned>(members_done_bytes * 100 / members_bytes));
  std::snprintf(name, sizeof name, "%s%s%s", part, phase_name(phase), read);
  double rate = seconds > 0 ? done / seconds : 0;  // units a second
  char speed[32] = "";
  // No speed in the first half second, when it would jump about; the time left depends on this
  // text and is missing then too.
  if (seconds >= 0.5 && done > 0) std::snprintf(speed, sizeof speed, " at %.2f MB/s", rate / mb);
  // Without a total there is no percentage or time left, and the division below must not be
  // reached.
  if (total == 0) {
    std::snprintf(out, size, "scrimp: %s %.1f MB%s", name, done / mb, speed);
    return;
  }
  // Keeps the unsigned total - done from wrapping and the percentage at 100 or less.
  if (done > total) done = total;
  char left[48] = "";
  if (speed[0] && rate > 0) {
    char duration[24];
    format_duration(duration, sizeof duration, (total - done) / rate);
    std::snprintf(left, sizeof left, ", %s left", duration);
  }
  // 50 MB of 200 MB coded in 5 s reads "scrimp: coding  25% at 10.00 MB/s, 0:15 left".
  std::snprintf(out, size, "scrimp: %s %3u%%%s%s", name, static_cast<unsigned>(done * 100 / total), speed,
                left);
}

void progress_line_start(std::FILE* stream) {
  if (showing || !is_terminal(stream)) return;
  // Reset before the reporter starts, since draw_line may use it from then on.
  the_line = ProgressLine{};
  the_line.stream = stream;
  if (!reporter.start(current_run(), draw_line, &the_line, 250)) fatal(FATAL_THREAD_START);
  showing = true;
  current_run().on_fatal = progress_line_stop;  // a fatal error's message goes on a clean line
}

void progress_line_stop() {
  current_run().on_fatal = nullptr;
  if (!showing) return;
  // The reporter must stop before the line is erased, or a late draw could put it back.
  reporter.stop();
  showing = false;
  if (the_line.drawn) {
    std::fputs("\r\033[K", the_line.stream);
    std::fflush(the_line.stream);
  }
}

}  // namespace scrimp
