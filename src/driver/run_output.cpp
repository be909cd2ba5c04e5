/*
 * Picks where a run's output goes, opens it, and at the end delivers or discards it. The kind that
 * open_run_output stores in RunOutput steers the later calls, so it has to come before
 * deliver_run_output or discard_run_output with the same two objects. The pipeline writes to
 * run.output in between, which may be a staged file, an unnamed temporary file, stdout itself or a
 * directly opened path. Failures to deliver are reported through run.error, under the name that
 * shown_name chooses.
 */
#include "driver/run_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/byte_stream.h"
#include "base/console.h"
#include "base/memory.h"
#include "base/run_state.h"
#include "base/temp_file.h"

namespace scrimp {

namespace {

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// An error of 0 means that no call left a reason, and strerror would then describe a success.
const char* why(int error) { return error ? std::strerror(error) : "write error"; }

const char* shown_name(const RunContext& run, const RunOutput& out) {
  return out.kind == OutputKind::standard_output ? "standard output" : run.output_path;
}

// Copies the whole of file (from its start) to standard output.
bool copy_to_standard_output(std::FILE* file, uint64_t& copied) {
  HeldBlock block(1 << 16);
  char* buffer = block.as<char>();
  const int fd = fileno(file);
  copied = 0;
  for (;;) {
    // pread takes its offset from copied and ignores the descriptor's own position, so the copy
    // begins at byte 0 wherever the last write or read left the file.
    ssize_t got = pread(fd, buffer, sizeof buffer, static_cast<off_t>(copied));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    // A pipe or terminal may take less than it is offered: if 4 of 6 bytes are written, the next
    // turn offers the remaining 2.
    for (ssize_t done = 0; done < got;) {
      ssize_t put = write(STDOUT_FILENO, buffer + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      done += put;
    }
    copied += static_cast<uint64_t>(got);
  }
}

}  // namespace

std::string temp_folder() {
  const char* dir = std::getenv("TMPDIR");
  // A TMPDIR that is set but empty counts as unset.
  return dir && *dir ? dir : "/tmp";
}

OutputKind output_kind(const char* path) {
  if (std::strcmp(path, "-") == 0) return OutputKind::standard_output;
  struct stat named, standard;
  if (stat(path, &named) != 0) return OutputKind::staged;  // a new path
  // stat follows links, so a path such as /dev/stdout, or the name of the file that standard
  // output is redirected to, is recognized by its device and inode. This test comes before the one
  // for a regular file, which would otherwise stage such a redirected file.
  if (fstat(STDOUT_FILENO, &standard) == 0 && same_file(named, standard)) return OutputKind::standard_output;
  return S_ISREG(named.st_mode) ? OutputKind::staged : OutputKind::direct;
}

OutputOpen open_run_output(RunContext& run, RunOutput& out, bool compress, bool named_temp_only) {
  out.kind = output_kind(run.output_path);
  out.temp_folder = temp_folder();
  switch (out.kind) {
    case OutputKind::standard_output: {
      // The data goes there: the messages must not.
      std::fflush(stdout);
      current_run().console = stderr;
      struct stat info;
      if (compress) {
        run.output = open_unnamed_temp(out.temp_folder.c_str());
        if (!run.output) {
          record_failure(run, "cannot create a temporary file in %s: %s", out.temp_folder.c_str(),
                         std::strerror(errno));
          return OutputOpen::refused;
        }
        run.output_is_regular = true;
      } else {
        run.output = stdout;
        // Standard output may be redirected to a regular file, whose length can be measured at
        // delivery; for a pipe or terminal the count in run.output_bytes is used.
        run.output_is_regular = fstat(STDOUT_FILENO, &info) == 0 && S_ISREG(info.st_mode);
      }
      return OutputOpen::ok;
    }
    case OutputKind::direct:
      if (compress) {
        record_failure(run, "%s is not a regular file: compression writes its output to a regular file",
                       run.output_path);
        return OutputOpen::refused;
      }
      run.output = std::fopen(run.output_path, "wb");
      run.output_is_regular = false;
      return run.output ? OutputOpen::ok : OutputOpen::cannot_open;
    case OutputKind::staged: {
      // A file there that this user may not write is kept, as opening it
      // for writing would refuse.
      std::string target = follow_links(run.output_path);
      struct stat info;
      // AT_EACCESS checks with the effective user and group, as opening the file would; plain
      // access rules use the real ones. When stat fails there is no file to protect, and staging
      // goes ahead.
      if (stat(target.c_str(), &info) == 0 && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        return OutputOpen::cannot_open;
      out.staged.guard = run.temp_guard;
      run.output = stage_output(out.staged, run.output_path, !named_temp_only);
      run.output_is_regular = true;
      out.temp_folder = out.staged.folder;
      return run.output ? OutputOpen::ok : OutputOpen::cannot_open;
    }
  }
  return OutputOpen::cannot_open;
}

bool deliver_run_output(RunContext& run, RunOutput& out, mode_t mode) {
  // ferror can report an earlier write's failure without setting errno, so a leftover value would
  // otherwise give a misleading reason.
  errno = 0;
  if (std::fflush(run.output) != 0 || std::ferror(run.output))
    return record_failure(run, "cannot write %s: %s", shown_name(run, out), why(errno));
  if (out.kind == OutputKind::staged) {
    int64_t length = file_length(run.output);
    out.length = length > 0 ? static_cast<uint64_t>(length) : 0;
    if (!put_in_place(out.staged, run.output, mode))
      return record_failure(run, "cannot write %s: %s", shown_name(run, out), why(errno));
    return true;
  }
  // Only compression gets here with a stream other than stdout: its temporary file still has to be
  // copied out. Decompression wrote to stdout directly, and the flush above completed it.
  if (out.kind == OutputKind::standard_output && run.output != stdout) {
    if (!copy_to_standard_output(run.output, out.length))
      return record_failure(run, "cannot write %s: %s", shown_name(run, out), why(errno));
    return true;
  }
  int64_t length = run.output_is_regular ? file_length(run.output) : -1;
  // A length that cannot be measured is -1, and the pipeline's own byte count stands in for it.
  out.length = length >= 0 ? static_cast<uint64_t>(length) : run.output_bytes;
  return true;
}

void discard_run_output(RunContext& run, RunOutput& out) {
  if (run.output) std::fclose(run.output);
  // Clearing the pointer keeps a repeated call from closing the stream twice; it is already null
  // when opening or reopening the output failed.
  run.output = nullptr;
  if (out.kind == OutputKind::staged) discard_staged(out.staged);
}

}  // namespace scrimp
