/*
 * Both openers get a bare close-on-exec descriptor and hand it to stream_over, which wraps it in a
 * stdio stream.
 */
#include "base/temp_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace scrimp {

namespace {

std::FILE* stream_over(int fd) {
  std::FILE* f = fdopen(fd, "w+b");
  if (!f) {
    // close may overwrite errno, so fdopen's reason is kept across it for the caller to read.
    int error = errno;
    close(fd);
    errno = error;
  }
  return f;
}

}  // namespace

std::FILE* open_unnamed_temp(const char* folder) {
#ifdef O_TMPFILE
  int fd = open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return stream_over(fd);
#endif
  return open_unlinked_temp(folder);
}

std::FILE* open_unlinked_temp(const char* folder) {
  std::string name = std::string(folder) + "/.scrimp-XXXXXX";
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return nullptr;
  unlink(name.c_str());
  return stream_over(fd);
}

}  // namespace scrimp
