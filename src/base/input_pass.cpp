/*
 * Runs one checked read of the input from its first byte: start rewinds and resets the record,
 * reads add to it, and finish compares the count with the expected length. The first fault sticks
 * in status until the next start.
 */
#include "base/input_pass.h"

#include <cstring>

namespace scrimp {

void input_pass_start(InputPass& pass, std::FILE* file, uint64_t length) {
  pass.file = file;
  pass.length = length;
  pass.delivered = 0;
  pass.status = INPUT_PASS_OK;
  // An error flag left by an earlier pass would survive the seek and turn a short read into a read
  // error.
  std::clearerr(file);
  if (fseeko(file, 0, SEEK_SET) != 0) pass.status = INPUT_PASS_SEEK_ERROR;
}

void input_pass_read(InputPass& pass, uint8_t* buffer, size_t n) {
  size_t got = pass.status == INPUT_PASS_OK ? std::fread(buffer, 1, n, pass.file) : 0;
  // Counts the zeros too, so finish sees how much the caller asked for, not what the file held.
  pass.delivered += n;
  if (got < n) {
    std::memset(buffer + got, 0, n - got);
    if (pass.status == INPUT_PASS_OK)
      pass.status = std::ferror(pass.file) ? INPUT_PASS_READ_ERROR : INPUT_PASS_SHORT;
  }
}

InputPassStatus input_pass_finish(InputPass& pass) {
  if (pass.status != INPUT_PASS_OK) return pass.status;
  if (pass.delivered < pass.length) {
    pass.status = INPUT_PASS_SHORT;  // the caller stopped early: not a full pass
  } else if (std::getc(pass.file) != EOF) {
    // With length 10 and a 12-byte file, the probe got the eleventh byte.
    pass.status = INPUT_PASS_LONGER;
  } else if (std::ferror(pass.file)) {
    pass.status = INPUT_PASS_READ_ERROR;
  }
  return pass.status;
}

const char* input_pass_problem(InputPassStatus status) {
  switch (status) {
    case INPUT_PASS_OK:
      return "no problem";
    case INPUT_PASS_READ_ERROR:
      return "read error";
    case INPUT_PASS_SHORT:
      return "the file became shorter while it was being compressed";
    case INPUT_PASS_LONGER:
      return "the file became longer while it was being compressed";
    case INPUT_PASS_SEEK_ERROR:
      return "the file cannot be read again from its start";
    case INPUT_PASS_CHANGED:
      return "the file changed while it was being read";
  }
  return "unknown problem";
}

}  // namespace scrimp
