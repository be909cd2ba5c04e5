#include "driver/run_input.h"

#include <cstdio>
#include <cstring>

#include "base/byte_stream.h"
#include "base/progress.h"
#include "driver/file_layout.h"
#include "driver/input_copy.h"

namespace scrimp {

namespace {

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

RunRefusal refuse(RunContext& run, int status, bool on_console = false) {
  if (run.input && run.input != stdin) std::fclose(run.input);
  run.input = nullptr;
  return RunRefusal{status, on_console};
}

}  // namespace

bool is_stream(const struct stat& info) { return S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode); }

int take_stream_copy(RunContext& run, const char* folder) {
  progress_phase(Phase::reading, 0);
  InputCopy copy = copy_input_stream(run.input, folder, UINT64_MAX, &run_progress().done);
  const char* why = copy.error ? std::strerror(copy.error) : "I/O error";
  switch (copy.status) {
    case CopyStatus::ok:
      std::fclose(run.input);
      run.input = copy.file;
      run.input_length = copy.length;
      return 0;
    case CopyStatus::too_long:
      record_failure(run, "%s is too large: scrimp compresses inputs of up to 2147483647 bytes",
                     run.input_path);
      return 2;
    case CopyStatus::read_error:
      record_failure(run, "cannot read %s: %s", run.input_path, why);
      break;
    case CopyStatus::no_temp:
      record_failure(run, "cannot create a temporary copy of %s in %s: %s", run.input_path, folder, why);
      break;
    case CopyStatus::write_error:
      record_failure(run, "cannot write the temporary copy of %s in %s: %s", run.input_path, folder, why);
      break;
  }
  return 4;
}

mode_t output_mode(const struct stat& input_info, bool input_is_stream) {
  if (!input_is_stream && S_ISREG(input_info.st_mode)) return input_info.st_mode & 0777;
  // The umask is read from /proc, so that no other thread's file is ever
  // created under a umask changed for a moment; umask() only where /proc
  // does not tell.
  mode_t mask = 022;
  bool known = false;
  if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    unsigned value;
    while (std::fgets(line, sizeof line, status))
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        mask = mode_t(value);
        known = true;
        break;
      }
    std::fclose(status);
  }
  if (!known) {
    mask = umask(0);
    umask(mask);
  }
  return 0666 & ~mask;
}

bool run_streams_clean(RunContext& run) {
  if (std::ferror(run.input)) return record_failure(run, "cannot read %s", run.input_path);
  if (run.write_failed || !run.output || std::fflush(run.output) != 0 || std::ferror(run.output))
    return record_failure(run, "cannot write %s", run.output_path);
  return true;
}

RunRefusal open_run_input(RunContext& run, bool, struct stat& input_info) {
  constexpr int kInput = 2, kOutput = 3;
  // The input is a regular file, or a stream (a pipe or a socket; "-" is
  // standard input, "./-" a file of that name). A directory or a device would
  // give an empty or wrong result. The type is checked before opening, so
  // that a device is never opened; opening a FIFO waits for its writer.
  const char* not_input = "%s is not a regular file or a pipe";
  const bool standard_input = std::strcmp(run.input_path, "-") == 0;
  if (!standard_input && stat(run.input_path, &input_info) == 0 && !S_ISREG(input_info.st_mode) &&
      !is_stream(input_info)) {
    record_failure(run, not_input, run.input_path);
    return refuse(run, kInput);
  }
  run.input = standard_input ? stdin : std::fopen(run.input_path, "rb");
  if (!run.input) {
    record_failure(run, "cannot open %s", run.input_path);
    return refuse(run, kInput, true);
  }
  if (fstat(fileno(run.input), &input_info) != 0 || !(S_ISREG(input_info.st_mode) || is_stream(input_info))) {
    record_failure(run, not_input, run.input_path);
    return refuse(run, kInput);
  }
  run.input_is_stream = is_stream(input_info);

  // Lengths are taken in 64 bits (an input of 2^31 bytes or more is
  // compressed in members). A stream's length is known only once it has
  // been read.
  int64_t length = run.input_is_stream ? 0 : file_length(run.input);
  if (!run.input_is_stream) {
    if (length == 0 && std::fgetc(run.input) != EOF) length = -1;  // a size that does not tell
    std::rewind(run.input);
    if (length < 0) {
      record_failure(run, "cannot tell the length of %s", run.input_path);
      return refuse(run, kInput);
    }
  }
  run.input_length = static_cast<uint64_t>(length);

  // The output must not be the input under another name (a hard or symbolic
  // link, another spelling): replacing it would lose the input.
  struct stat output_info;
  if (stat(run.output_path, &output_info) == 0 && same_file(input_info, output_info)) {
    record_failure(run, "%s and %s are the same file", run.input_path, run.output_path);
    return refuse(run, kOutput);
  }
  return RunRefusal{};
}

}  // namespace scrimp
