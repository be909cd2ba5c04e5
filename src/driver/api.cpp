// The library's entry points: each call is one run on a RunState of its own.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/console.h"
#include "base/memory.h"
#include "base/run_state.h"
#include "base/threads.h"
#include "driver/buffer_compress.h"
#include "driver/buffer_decode.h"
#include "driver/file_layout.h"
#include "driver/member_layout.h"
#include "driver/permutation.h"
#include "driver/progress_reporter.h"
#include "driver/run_context.h"
#include "driver/run_input.h"
#include "driver/run_output.h"
#include "driver/run_settings.h"
#include "scrimp/scrimp.h"

namespace scrimp {

namespace {

// One run's state and, with a callback, its reporter.
class ApiRun {
 public:
  // Limit, thread count and cancel are in the state before the reporter starts on it. The scope
  // here covers only that start; run_file opens its own for the run.
  explicit ApiRun(const Options& options) : options_(options) {
    state_.memory.limit = options.memory_limit;
    state_.processors = options.threads;
    state_.cancel = options.cancel;
    if (options.progress) {
      RunScope scope(state_);
      reporter_.start(state_, options.progress, options.progress_context, options.progress_interval_ms);
    }
  }
  ApiRun(const ApiRun&) = delete;
  ApiRun& operator=(const ApiRun&) = delete;
  RunState& state() { return state_; }
  uint64_t peak() const { return state_.memory.peak; }

 private:
  const Options& options_;
  RunState state_;
  ProgressReporter reporter_;  // declared after the state: stopped before it goes
};

// Turns the caller's options into settings and refuses bad ones before the run's state is created.
// On false, result already holds the status and message, and callers return it as it stands.
bool settings_from(const Options& options, RunSettings& settings, Result& result) {
  settings.threads = options.threads ? options.threads : processor_count();
  settings.compact = options.compact ? 1 : 0;
  reset_permutation(settings);
  // A size of 0 skips the range check and is passed on as 0.
  if (options.member_size && (options.member_size < kMinMemberSize || options.member_size > kMaxMemberSize)) {
    result.status = Status::usage;
    result.message = "the member size is 1 MiB to 256 MiB";
    return false;
  }
  settings.member_size = options.member_size;
  if (!options.permutation) return true;
  // 256 entries over 256 possible values without a repeat must use each value once, so looking for
  // duplicates is enough. With options.permutation[0] = 65, permutation[0] becomes 65 and
  // inverse_permutation[65] becomes 0.
  bool seen[256] = {};
  for (uint32_t b = 0; b < 256; ++b) {
    if (seen[options.permutation[b]]) {
      result.status = Status::usage;
      result.message = "the permutation is not a permutation of the byte values 0..255";
      return false;
    }
    seen[options.permutation[b]] = true;
    settings.permutation[b] = options.permutation[b];
    settings.inverse_permutation[options.permutation[b]] = uint8_t(b);
  }
  return true;
}

// The first matching cause wins: a run that was cancelled and also found damage reports cancelled.
// Damage shows only when there was neither such a stop nor an internal code.
Status status_of(StopReason stop, uint32_t internal_code, bool damaged) {
  if (stop == StopReason::out_of_memory) return Status::out_of_memory;
  if (stop == StopReason::cancelled) return Status::cancelled;
  if (internal_code) return Status::internal;
  return damaged ? Status::damaged : Status::failed;
}

Result failed(Status status, std::string message) {
  Result result;
  result.status = status;
  result.message = std::move(message);
  return result;
}

// Works in stages: settings, input, output, a copy of a stream to compress, coding, delivery.
// Exits before the coding stage undo by hand what is already open; from there on a failure only
// clears ok and runs into the common cleanup at the end.
Result run_file(bool compress, const char* input_path, const char* output_path, const Options& options) {
  Result result;
  RunSettings settings;
  if (!settings_from(options, settings, result)) return result;
  ApiRun api(options);
  RunScope scope(api.state());
  RunContext run;
  run.settings = &settings;
  run.input_path = input_path;
  run.output_path = output_path;
  struct stat input_info;
  RunRefusal refusal = open_run_input(run, compress, input_info);
  if (refusal.status) return failed(Status(refusal.status), run.error);
  // Taken while input_is_stream still describes the input as it was opened; the stream copy below
  // clears that flag.
  const mode_t output_bits = output_mode(input_info, run.input_is_stream);
  RunOutput out;
  switch (open_run_output(run, out, compress, false)) {
    case OutputOpen::ok:
      break;
    case OutputOpen::cannot_open:
      // The message takes errno before closing the input can change it. A refused open skips this
      // line and returns run.error as it stands.
      record_failure(run, "cannot open %s: %s", run.output_path, std::strerror(errno));
      [[fallthrough]];
    case OutputOpen::refused:
      if (run.input != stdin) std::fclose(run.input);
      return failed(Status::output, run.error);
  }
  // Borrows out's string, so the pointer holds only while out lives and its temp_folder is not
  // changed.
  run.temp_folder = out.temp_folder.c_str();

  bool ok = true;
  if (compress && run.input_is_stream) {
    // Only compression swaps a stream for a copy; decompression goes on with the stream itself.
    // Status 2 is reported as an input failure, any other nonzero status as a general one.
    int status = take_stream_copy(run, out.temp_folder.c_str());
    if (status) {
      discard_run_output(run, out);
      if (run.input != stdin) std::fclose(run.input);
      return failed(status == 2 ? Status::input : Status::failed, run.error);
    }
    run.input_is_stream = false;
  }
  // An empty input that is not a stream skips the coder and goes straight to delivery. A stream is
  // coded whatever input_length says.
  if (run.input_length > 0 || run.input_is_stream) {
    ok = contained_run(run, compress, api.state());
    if (ok) ok = run_streams_clean(run);
  }
  // Reached with ok set only after the coding and the stream check passed; a failed run goes to
  // discard_run_output instead.
  if (ok && !deliver_run_output(run, out, output_bits)) ok = false;
  if (ok && run.output && std::fclose(run.output) != 0 && out.kind != OutputKind::staged)
    ok = record_failure(run, "cannot write %s", run.output_path);
  else if (ok)
    run.output = nullptr;
  if (!ok) {
    result.status = status_of(run.stop, run.internal_code, run.input_damaged);
    result.code = run.internal_code;
    result.message = run.error;
    discard_run_output(run, out);
  }
  result.input_bytes = run.input_length;
  result.output_bytes = ok ? out.length : 0;
  result.peak_bytes = api.peak();
  // stdin belongs to the process and stays open; any other input is closed here after success and
  // failure alike.
  if (run.input && run.input != stdin) std::fclose(run.input);
  return result;
}

Result run_memory(bool compress, const void* data, size_t size, std::vector<uint8_t>* output,
                  const Options& options) {
  Result result;
  RunSettings settings;
  if (!settings_from(options, settings, result)) return result;
  // Cleared only once the options pass: a usage error leaves the caller's vector as it was, a
  // later failure leaves it empty.
  output->clear();
  ApiRun api(options);
  std::string bytes;
  const auto* in = static_cast<const uint8_t*>(data);
  bool ok;
  StopReason stop;
  uint32_t code = 0;
  bool damaged = false;
  if (compress) {
    if (size == 0) return result;  // nothing in, nothing out, as for an empty file
    BufferRunDetails details;
    ok = compress_buffer(in, size, settings, &bytes, &result.message, &api.state(), &details);
    stop = details.stop;
    code = details.internal_code;
  } else {
    // The permutation is passed only when the caller gave one; otherwise the decoder gets null,
    // not the table that reset_permutation left in the settings.
    BufferDecode decoded = decompress_buffer(in, size, settings.threads, settings.compact != 0, &bytes,
                                             nullptr, &api.state(), nullptr,
                                             options.permutation ? settings.permutation : nullptr);
    ok = decoded.ok;
    stop = decoded.stop;
    damaged = decoded.damaged;
    result.message = decoded.error;
  }
  result.input_bytes = size;
  result.peak_bytes = api.peak();
  if (!ok) {
    result.status = status_of(stop, code, damaged);
    result.code = code;
    return result;
  }
  // Success drops any message. peak_bytes was read earlier, so the copy into the caller's vector
  // is not part of it.
  result.message.clear();
  output->assign(bytes.begin(), bytes.end());
  result.output_bytes = output->size();
  return result;
}

// Reads [offset, offset + length) of fd without moving its offset.
bool read_range(int fd, uint64_t offset, uint64_t length, std::vector<uint8_t>& bytes) {
  bytes.resize(length);
  uint64_t done = 0;
  while (done < length) {
    // A short read continues from done: if 4 of 10 bytes arrive, the next call asks for 6 at
    // offset + 4. pread needs a seekable descriptor, so a pipe fails here.
    ssize_t got = pread(fd, bytes.data() + done, length - done, off_t(offset + done));
    if (got < 0 && errno == EINTR) continue;
    // Zero means that the file ended inside the range, which counts as a failure like a read
    // error.
    if (got <= 0) return false;
    done += uint64_t(got);
  }
  return true;
}

// Writes at fd's current offset and advances it, going on after a short write. On false, part of
// the data may already be written.
bool write_all(int fd, const uint8_t* data, size_t size) {
  while (size) {
    ssize_t put = write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    size -= size_t(put);
  }
  return true;
}

// Holds the whole range and the whole result in memory. Output is written only after the run
// succeeded, so a failed run leaves output_fd untouched; a failed write can leave part of the
// result there, although output_bytes is then 0.
Result run_range(bool compress, int input_fd, uint64_t offset, uint64_t length, int output_fd,
                 const Options& options) {
  // Only compression refuses an empty range; an empty range to decompress goes on to the decoder.
  if (compress && length == 0) return failed(Status::input, "a range to compress holds at least 1 byte");
  std::vector<uint8_t> input;
  if (!read_range(input_fd, offset, length, input))
    return failed(Status::input, std::string("cannot read the range: ") +
                                     (errno ? std::strerror(errno) : "it ends before its length"));
  std::vector<uint8_t> output;
  Result result = run_memory(compress, input.data(), input.size(), &output, options);
  if (result && !write_all(output_fd, output.data(), output.size())) {
    result.status = Status::failed;
    result.message = std::string("cannot write the output: ") + std::strerror(errno);
    result.output_bytes = 0;
  }
  return result;
}

}  // namespace

Result compress_file(const char* input_path, const char* output_path, const Options& options) {
  return run_file(true, input_path, output_path, options);
}

Result decompress_file(const char* input_path, const char* output_path, const Options& options) {
  return run_file(false, input_path, output_path, options);
}

Result compress_range(int input_fd, uint64_t offset, uint64_t length, int output_fd, const Options& options) {
  return run_range(true, input_fd, offset, length, output_fd, options);
}

Result decompress_range(int input_fd, uint64_t offset, uint64_t length, int output_fd,
                        const Options& options) {
  return run_range(false, input_fd, offset, length, output_fd, options);
}

// Unlike compress_range, this does not refuse empty data: *output is left empty. output must not
// be null.
Result compress_memory(const void* data, size_t size, std::vector<uint8_t>* output, const Options& options) {
  return run_memory(true, data, size, output, options);
}

Result decompress_memory(const void* data, size_t size, std::vector<uint8_t>* output,
                         const Options& options) {
  return run_memory(false, data, size, output, options);
}

const char* version() { return SCRIMP_VERSION_STRING; }

}  // namespace scrimp
