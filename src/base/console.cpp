/*
 * Resolves the calling thread's message stream and wraps the terminal, offset and sleep calls. The
 * terminal queries go through descriptor_of, so a null stream counts as no terminal, 80 columns
 * wide.
 */
#include "base/console.h"

#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include "base/run_state.h"

#include "base/run_state.h"

namespace scrimp {

std::FILE* console() {
  std::FILE* stream = current_run().console;
  return stream ? stream : stdout;
}

bool is_terminal(std::FILE* stream) {
  int fd = descriptor_of(stream);
  return fd >= 0 && isatty(fd) == 1;
}

uint32_t terminal_width(std::FILE* stream) {
  int fd = descriptor_of(stream);
  winsize size{};
  if (fd >= 0 && ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

int descriptor_of(std::FILE* stream) { return stream ? fileno(stream) : -1; }

int64_t descriptor_offset(int fd) {
  if (fd < 0) return -1;
  off_t at = lseek(fd, 0, SEEK_CUR);
  return at < 0 ? -1 : static_cast<int64_t>(at);
}

void pause_milliseconds(uint32_t milliseconds) {
  timespec t{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  // An interrupted nanosleep leaves the remaining time in t, so the loop sleeps only what is left.
  while (nanosleep(&t, &t) != 0) {
  }
}

}  // namespace scrimp
