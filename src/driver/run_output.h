// Where a run writes, and how its output is delivered or discarded.
//
// A regular output path (or a new one) is staged (staged_output.h): written
// without a name and put in place only when the run has succeeded. "-", or a
// path that is standard output itself, is standard output: decompression
// writes there directly; compression, which reads its output back between
// passes, writes an unnamed temporary file in $TMPDIR (else /tmp) and copies
// it out at the end. Any other path (a pipe, a FIFO, a device) is opened and
// written directly by decompression and refused by compression.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "driver/run_context.h"
#include "driver/staged_output.h"

namespace scrimp {

enum class OutputKind { staged, standard_output, direct };

struct RunOutput {
  OutputKind kind = OutputKind::direct;
  StagedOutput staged;      // kind staged
  std::string temp_folder;  // where the run keeps temporary files (a stream input's copy)
  uint64_t length = 0;      // bytes delivered, for the report
};

// The kind the output path asks for. The path must not be the input (the
// caller has checked).
OutputKind output_kind(const char* path);

enum class OutputOpen {
  ok,
  cannot_open,  // the path cannot be created or written
  refused,      // compression to a path that is neither a regular file nor new; run.error says so
};

// Opens run.output for its kind, and sends the console messages to standard
// error when the output is standard output. named_temp_only stages under a
// temporary name even where O_TMPFILE works (tests).
OutputOpen open_run_output(RunContext& run, RunOutput& out, bool compress, bool named_temp_only);

// Delivers the finished output: a staged file gets mode and its name, a
// temporary file is copied to standard output, a direct output is flushed.
// Sets out.length. Returns false with run.error set.
bool deliver_run_output(RunContext& run, RunOutput& out, mode_t mode);

// Leaves nothing of a failed run: closes the output, and a staged file goes
// with its temporary name if it has one. A direct output keeps what it got.
void discard_run_output(RunContext& run, RunOutput& out);

// The folder for temporary files: $TMPDIR when set, else /tmp.
std::string temp_folder();

}  // namespace scrimp
