/*
 * Carries a pipeline's outcome back to its caller through the RunContext. The recording functions
 * write the message into run.error and return false, so that a failing step can record and return
 * in one statement. contained_run wraps the whole pipeline and turns its early stops, which arrive
 * as exceptions, into the same kind of result.
 */
#include "driver/run_context.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "base/memory.h"
#include "driver/member_pipeline.h"

namespace scrimp {

bool record_failure(RunContext& run, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(run.error, sizeof run.error, format, args);
  va_end(args);
  return false;
}

bool record_damage(RunContext& run, const char* reason) {
  run.input_damaged = true;
  return record_failure(run, "%s is damaged: %s", run.input_path, reason);
}

bool check_input_pass(RunContext& run, InputPassStatus status) {
  if (status == INPUT_PASS_OK) return true;
  if (status == INPUT_PASS_CHANGED)
    return record_failure(run, "%s changed while it was being read", run.input_path);
  // A read error that left errno at 0 has no system text to show and falls through to the pass's
  // own description.
  if (status == INPUT_PASS_READ_ERROR && errno != 0)
    return record_failure(run, "cannot read %s: %s", run.input_path, std::strerror(errno));
  return record_failure(run, "cannot read %s: %s", run.input_path, input_pass_problem(status));
}

bool reopen_output(RunContext& run, const char* mode) {
  if (!run.output) return false;
  // The duplicate is made before fclose, because closing the last descriptor of a file without a
  // name would lose the file.
  int fd = fcntl(fileno(run.output), F_DUPFD_CLOEXEC, 0);
  if (std::fclose(run.output) != 0) run.write_failed = true;
  run.output = nullptr;
  if (fd < 0) return false;
  // fdopen does not truncate, even with a "w" mode, so the file is emptied here. The duplicate
  // shares its offset with the old descriptor, hence the seek to the start.
  bool emptied = mode[0] != 'w' || ftruncate(fd, 0) == 0;
  if (emptied && lseek(fd, 0, SEEK_SET) == 0) run.output = fdopen(fd, mode);
  // Once fdopen succeeds the stream owns fd; only a failure leaves it to be closed here.
  if (!run.output) close(fd);
  return run.output != nullptr;
}

bool record_internal(RunContext& run, uint32_t code) {
  run.internal_code = code;
  return record_failure(run, "error: %u!", code);
}

bool contained_run(RunContext& run, bool compress, RunState& state) {
  RunScope scope(state);
  bool ok = false;
  try {
    ok = compress ? compress_input(run) : decompress_input(run);
  } catch (const RunStop& stop) {
    run.stop = stop.reason;
  } catch (const std::bad_alloc&) {
    run.stop = StopReason::out_of_memory;  // a library container that could not grow
  }
  if (run.stop == StopReason::out_of_memory) ok = record_failure(run, "out of memory");
  if (run.stop == StopReason::cancelled) ok = record_failure(run, "cancelled");
  // Placed after the handlers, so that it runs for a normal return and for both kinds of caught
  // exception.
  release_account_blocks(state.memory);
  return ok;
}

// owned_ stays null when the caller supplied a rank code, so the destructor leaves that one alone.
RunRankCode::RunRankCode(RunContext& run) : code_(run.rank_code) {
  if (!code_) code_ = owned_ = new (allocate(sizeof(RankCode))) RankCode;
}

RunRankCode::~RunRankCode() { release(owned_); }

}  // namespace scrimp
