// What a run leaves behind when it is cut short: nothing.
//
// A run's output has no name until it is complete (staged_output.h), except
// on a file system that cannot create a file without one: there it is
// written under a temporary name in the output's folder, and that name is
// kept here, so that whatever ends the run removes it. The signals that stop
// a process when a user, a terminal, a pipe or a file-size limit ends it
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ) are caught: the
// handler removes the temporary name, erases the progress line, and raises
// the signal again with its default action, so that the parent sees the
// process end by that signal. An exit (a fatal error included) removes the
// name too. The handler only calls unlink, write, sigaction and raise.
#pragma once
#include <signal.h>

#include "driver/staged_output.h"

namespace scrimp {

// Installs the handlers and the exit hook; the first call only. A signal the
// process started with ignored stays ignored (nohup keeps working).
void guard_run();

// Whether the progress line may be on the terminal (standard error), so that
// a signal erases it.
void guard_progress_line(bool shown);

// The guard of the staged output's temporary names (staged_output.h):
// records a name for the handler, holds the six signals off the calling
// thread. Used only while no other thread of the run writes files.
const TempNameGuard& program_temp_guard();

}  // namespace scrimp
