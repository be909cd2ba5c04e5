// One line on a terminal that shows how a run goes: the phase (and which of
// its reads, for a phase that reads its data more than once), its
// percentage, the speed and the time left in the phase, redrawn at most four
// times a second from the counters of the run's Progress record, cut to the
// terminal's width, and erased before the report and on every other exit
// (a failure, a fatal error). Nothing is shown when the stream is not a terminal, so
// scripts and pipes see exactly what they would without it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "base/progress.h"

namespace scrimp {

// Starts the display when stream is a terminal: a progress reporter over
// the calling thread's run draws the line.
void progress_line_start(std::FILE* stream);

// Stops the display and erases its line; nothing when it never started.
void progress_line_stop();

// The text of the line: phase (with "2/3" when it is read `passes` times),
// then "37%" or, with no total, the amount done, then the speed and (with a
// total) the time left at that speed. Writes at most size - 1 characters and
// a terminating zero: a terminal of w columns takes size = w, so that the
// line never reaches the last column and wraps.
// A file of members puts "member 2/5 (20% of all), " before the phase: the
// member in hand and the input bytes of the members finished.
void format_progress(char* out, size_t size, Phase phase, uint64_t done, uint64_t total, double seconds,
                     uint32_t pass = 0, uint32_t passes = 0, uint32_t member = 0, uint32_t members = 0,
                     uint64_t members_done_bytes = 0, uint64_t members_bytes = 0);

}  // namespace scrimp
