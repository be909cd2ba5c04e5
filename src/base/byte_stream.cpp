/*
 * Measures an open file by seeking to its end and back, so streams that cannot seek give -1.
 */
#include "base/byte_stream.h"

#include <sys/types.h>

namespace scrimp {

int64_t file_length(std::FILE* f) {
  off_t here = ftello(f);
  if (here < 0) return -1;
  if (fseeko(f, 0, SEEK_END) != 0) return -1;
  off_t end = ftello(f);
  fseeko(f, here, SEEK_SET);
  return end < 0 ? -1 : static_cast<int64_t>(end);
}

}  // namespace scrimp
