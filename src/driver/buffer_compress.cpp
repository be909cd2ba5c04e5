#include "driver/buffer_compress.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/compress_pipeline.h"
#include "driver/run_context.h"

namespace scrimp {

namespace {

// A temporary file without a name: `fd` keeps it open, `path` reaches it
// through /proc, to open the pipeline's stream over it.
struct AnonymousFile {
  int fd = -1;
  char path[64] = {};
};

bool create_anonymous_file(AnonymousFile& file) {
  const char* dir = std::getenv("TMPDIR");
  std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/scrimp-buffer-XXXXXX";
  file.fd = mkstemp(pattern.data());
  if (file.fd < 0) return false;
  unlink(pattern.c_str());
  std::snprintf(file.path, sizeof file.path, "/proc/self/fd/%d", file.fd);
  return true;
}

bool read_whole(int fd, std::string* bytes) {
  struct stat info;
  if (fstat(fd, &info) != 0) return false;
  bytes->resize(size_t(info.st_size));
  size_t done = 0;
  while (done < bytes->size()) {
    ssize_t got = pread(fd, bytes->data() + done, bytes->size() - done, off_t(done));
    if (got <= 0) return false;
    done += size_t(got);
  }
  return true;
}

}  // namespace

bool compress_buffer(const uint8_t* data, size_t size, const RunSettings& settings, std::string* compressed,
                     std::string* error) {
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

  AnonymousFile file;
  if (!create_anonymous_file(file)) {
    *error = "cannot create a temporary file";
    return false;
  }
  run.output_path = file.path;
  run.output = std::fopen(file.path, "w+b");  // read back between passes
  run.input = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  run.output_is_regular = true;
  bool ok = run.input && run.output;
  if (!ok) {
    *error = "cannot open the streams";
  } else {
    ok = compress_file(run);
    if (ok && (run.write_failed || std::fflush(run.output) != 0 || std::ferror(run.output)))
      ok = record_failure(run, "cannot write %s", run.output_path);
    if (!ok) *error = run.error;
  }
  if (run.output) std::fclose(run.output);
  if (run.input) std::fclose(run.input);
  if (ok && !read_whole(file.fd, compressed)) {
    *error = "cannot read the temporary file back";
    ok = false;
  }
  close(file.fd);
  return ok;
}

}  // namespace scrimp
