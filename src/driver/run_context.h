// What a pipeline gets from the run driver, and how it reports a failure back.
//
// The driver opens both files, checks them (regular files, not the same file,
// the input's length) and fills a RunContext; the pipeline then does its work
// and returns true, or sets `error` with record_failure and returns false. It never
// exits on such a failure: the driver prints the message, removes an output
// file that this run created (so no partial file is left that looks like a
// result) and ends with a non-zero status. Only the conditions handled by
// fatal (out of memory, failed reopening of the output between passes, a
// failed thread start) still end the process at once.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "base/input_pass.h"
#include "base/run_state.h"
#include "driver/run_settings.h"
#include "store/rank_code.h"

namespace scrimp {

struct SymbolModel;
struct TempNameGuard;

struct RunContext {
  RunSettings* settings = nullptr;
  // A rank code the caller keeps from one run to the next, so that a file
  // with the same code lengths as the last one keeps its tables (the fuzz
  // target decodes some inputs twice); null: the run has its own.
  RankCode* rank_code = nullptr;
  // A model the caller keeps from one run to the next (create_model), whose
  // pages the next run re-uses; null: the run has its own.
  SymbolModel* model = nullptr;
  // Who removes the output's temporary name if the process is cut short
  // (the program's signal guard); null: no one.
  const TempNameGuard* temp_guard = nullptr;
  // Where the run keeps temporary files (a member's scratch stream); null:
  // the folder for temporary files ($TMPDIR or /tmp).
  const char* temp_folder = nullptr;
  // Where notes go (a text too large for compact storage); null: nowhere.
  std::FILE* notes = nullptr;

  std::FILE* input = nullptr;  // open for reading at its first byte
  const char* input_path = nullptr;
  uint64_t input_length = 0;  // at least 1 when a pipeline runs
  // Decompression reads a pipe, a socket or standard input forward to its
  // end, whose length is unknown until then: input_length is 0 when the
  // pipeline starts and the pipeline sets it to the bytes it read. (A stream
  // to compress is first copied into a file; the pipeline reads the copy.)
  bool input_is_stream = false;

  // The output's handle variable. A ByteStream refers to this variable (not to
  // the handle), so the compression pipeline may close and reopen the output
  // between its passes (reopen_output). For compression it is a regular file
  // open for reading and writing, which may have no name yet.
  std::FILE* output = nullptr;
  const char* output_path = nullptr;  // as given, for messages
  bool output_is_regular = false;     // a regular file, so its length can be measured
  // Bytes written by decompression; the report gives this figure when the
  // output is a pipe or device whose length cannot be measured.
  uint64_t output_bytes = 0;
  // Set by reopen_output when closing the output lost buffered data.
  bool write_failed = false;
  // The failure is a damaged compressed input (record_damage), not an
  // environmental one; the driver exits with its own status for it.
  bool input_damaged = false;
  // The run stopped early: out of memory or cancelled (contained_run).
  StopReason stop = StopReason::none;
  // An internal error, by its number (the output could not be opened again
  // between the passes); 0 for none.
  uint32_t internal_code = 0;

  char error[512] = {};  // why the run failed, one line without newline

  // Test builds only: called with the name of each point the run passes
  // (pause_at), so that a test can stop the run there. Null in the program.
  void (*pause)(const char* point) = nullptr;
};

// The named points of a run, in order: "opening" (before the output is
// created), "created" (the output exists, empty), "scratch" (compression: the
// scratch stream is in the output), "restoring" (decompression: the first
// restored bytes are in the output), "complete" (all of it is written, before
// it takes its name). Whatever was written is flushed to the file first.
inline void pause_at(RunContext& run, const char* point) {
  if (!run.pause) return;
  if (run.output) std::fflush(run.output);
  run.pause(point);
}

// Records the failure message (printf-style) and returns false, so a pipeline
// can end with `return record_failure(run, "...", ...);`.
bool record_failure(RunContext& run, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Records that the compressed input is damaged: the message reads
// "<input> is damaged: <reason>". Returns false.
bool record_damage(RunContext& run, const char* reason);

// Reports a failed pass over the input (read error, file grown or shrunk):
// returns true when the pass was clean, otherwise sets the message and
// returns false.
bool check_input_pass(RunContext& run, InputPassStatus status);

// Closes the output and opens it again at its start with mode ("rb" or "wb",
// which empties it), through a second descriptor of the same open file, so
// that a file without a name can be reopened too. Returns false when that
// fails (run.output is then null; the caller stops with record_internal). A
// close that fails sets run.write_failed.
bool reopen_output(RunContext& run, const char* mode);

// Records an internal error by its number (run.internal_code): the message
// reads "error: <code>!". Returns false.
bool record_internal(RunContext& run, uint32_t code);

// Runs one pipeline as a run of `state` (its allocator account, progress,
// processors, cancellation): returns what the pipeline returns, or false
// with run.stop set when the run stopped early (out of memory, cancelled).
// Either way the run has released every block it held.
bool contained_run(RunContext& run, bool compress, RunState& state);

// The rank code a pipeline works with: the caller's (RunContext::rank_code)
// or one of the run's own, released with this object.
class RunRankCode {
 public:
  explicit RunRankCode(RunContext& run);
  ~RunRankCode();
  RunRankCode(const RunRankCode&) = delete;
  RunRankCode& operator=(const RunRankCode&) = delete;
  RankCode& get() { return *code_; }

 private:
  RankCode* owned_ = nullptr;
  RankCode* code_;
};

}  // namespace scrimp
