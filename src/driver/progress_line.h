// One line on a terminal that shows how a run goes: the phase, its
// percentage, the speed and the time left in the phase, redrawn at most four
// times a second from the counters of the run's Progress record, and erased
// before the report. Nothing is shown when the stream is not a terminal, so
// scripts and pipes see exactly what they would without it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "base/progress.h"

namespace scrimp {

// Starts the display thread when stream is a terminal.
void progress_line_start(std::FILE* stream);

// Stops the display and erases its line; nothing when it never started.
void progress_line_stop();

// The text of the line: phase, then "37%" or, with no total, the amount
// done, then the speed and (with a total) the time left at that speed.
// Writes at most size - 1 characters and a terminating zero.
void format_progress(char* out, size_t size, Phase phase, uint64_t done, uint64_t total, double seconds);

}  // namespace scrimp
