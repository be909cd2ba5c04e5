// The checks every run of a file makes before it writes anything: the input
// is a regular file or a stream, can be opened, tells its length, and is not
// the output under another name.
#pragma once
#include <sys/stat.h>

#include "driver/run_context.h"

namespace scrimp {

// Why a run was refused before it started; the message is in run.error.
struct RunRefusal {
  int status = 0;           // 0: the run may start; else the program's exit status (2 or 3)
  bool on_console = false;  // the program prints the message on the console, not as a complaint
};

// Opens run.input_path ("-": standard input) into run.input and sets
// run.input_is_stream and run.input_length; checks that run.output_path is
// not the same file. On a refusal the input is closed again. input_info
// receives the input's status, for the output's permission bits.
RunRefusal open_run_input(RunContext& run, bool compress, struct stat& input_info);

// A pipe or a socket.
bool is_stream(const struct stat& info);

// Compression reads its input more than once: a stream is copied into an
// unnamed file in `folder` first, which then stands for it (run.input and
// run.input_length are the copy's). Returns 0, or 4 with run.error set when
// the copy fails.
int take_stream_copy(RunContext& run, const char* folder);

// The finished output's permission bits: the input's, without setuid, setgid
// and sticky; for a stream, those a new file gets (0666 less the umask).
mode_t output_mode(const struct stat& input_info, bool input_is_stream);

// After a pipeline that succeeded: a read error on the input or a write
// error on the output still fails the run. Returns whether it stands.
bool run_streams_clean(RunContext& run);

}  // namespace scrimp
