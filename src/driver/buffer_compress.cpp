/*
 * Compresses a buffer by giving the stream-based pipeline streams over memory: a read-only one on
 * the caller's bytes and a read-write one on a memory file. After the run both streams are closed,
 * and the result is read back through a descriptor kept for that. The run uses the caller's state,
 * or a local one when none is given.
 */
#include "driver/buffer_compress.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/compress_pipeline.h"
#include "driver/run_context.h"

namespace scrimp {

namespace {

// The scratch stream and the result live in an anonymous memory file: never
// on a disk, gone with its last descriptor.
int create_memory_file() { return memfd_create("scrimp-output", MFD_CLOEXEC); }

bool read_whole(int fd, std::string* bytes) {
  struct stat info;
  if (fstat(fd, &info) != 0) return false;
  bytes->resize(size_t(info.st_size));
  size_t done = 0;
  while (done < bytes->size()) {
    // Explicit offsets read from byte 0 wherever the writing stream left the shared file offset.
    ssize_t got = pread(fd, bytes->data() + done, bytes->size() - done, off_t(done));
    if (got <= 0) return false;
    done += size_t(got);
  }
  return true;
}

}  // namespace

bool compress_buffer(const uint8_t* data, size_t size, const RunSettings& settings, std::string* compressed,
                     std::string* error, RunState* state, BufferRunDetails* details) {
  RunSettings run_settings = settings;
  if (run_settings.threads == 0) run_settings.threads = 1;
  RunContext run;
  run.settings = &run_settings;
  run.input_path = "<buffer>";
  run.input_length = size;
  compressed->clear();
  if (size == 0) {
    *error = "nothing to compress";
    return false;
  }

  const int fd = create_memory_file();
  if (fd < 0) {
    *error = "cannot create a memory file";
    return false;
  }
  RunState own_state;
  if (details) run.model = details->model;
  run.output_path = "<memory>";
  // fclose closes the stream's descriptor, so the stream gets a duplicate and fd survives for
  // reading the result.
  const int second = dup(fd);
  run.output = second >= 0 ? fdopen(second, "w+b") : nullptr;  // read back between passes
  // A failed fdopen does not take over the descriptor.
  if (!run.output && second >= 0) close(second);
  run.input = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  run.output_is_regular = true;
  bool ok = run.input && run.output;
  if (!ok) {
    *error = "cannot open the streams";
  } else {
    ok = contained_run(run, true, state ? *state : own_state);
    // Errors in buffered writes may surface only at the flush, so it comes before the run counts
    // as good.
    if (ok && (run.write_failed || !run.output || std::fflush(run.output) != 0 || std::ferror(run.output)))
      ok = record_failure(run, "cannot write %s", run.output_path);
    if (!ok) *error = run.error;
  }
  if (details) {
    details->stop = run.stop;
    details->internal_code = run.internal_code;
  }
  if (run.output) std::fclose(run.output);
  if (run.input) std::fclose(run.input);
  if (ok && !read_whole(fd, compressed)) {
    *error = "cannot read the memory file back";
    ok = false;
  }
  close(fd);
  return ok;
}

}  // namespace scrimp
