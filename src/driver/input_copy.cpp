/*
 * Passes a stream through one 64 KiB buffer into a new temporary file, testing the limit before
 * each write, and returns the file open and rewound. Failures leave through one helper that closes
 * it, so the caller owns a file only on success.
 */
#include "driver/input_copy.h"

#include <cerrno>
#include <cstring>

#include "base/memory.h"
#include "base/temp_file.h"

namespace scrimp {

namespace {

InputCopy failed(InputCopy copy, CopyStatus status, int error) {
  if (copy.file) std::fclose(copy.file);
  copy.file = nullptr;
  copy.status = status;
  copy.error = error;
  return copy;
}

}  // namespace

InputCopy copy_input_stream(std::FILE* from, const char* folder, uint64_t limit,
                            std::atomic<uint64_t>* copied) {
  InputCopy copy;
  copy.file = open_unnamed_temp(folder);
  if (!copy.file) return failed(copy, CopyStatus::no_temp, errno);
  constexpr size_t kChunk = 1 << 16;
  HeldBlock held(kChunk);
  char* buffer = held.as<char>();
  for (;;) {
    errno = 0;
    size_t got = std::fread(buffer, 1, kChunk, from);
    if (got == 0) {
      if (std::ferror(from)) return failed(copy, CopyStatus::read_error, errno);
      break;
    }
    // The length never passes the limit, so this subtraction cannot wrap. With a limit of 100000
    // and 65536 copied, 34464 more bytes fit.
    if (got > limit - copy.length) return failed(copy, CopyStatus::too_long, 0);
    errno = 0;
    if (std::fwrite(buffer, 1, got, copy.file) != got) return failed(copy, CopyStatus::write_error, errno);
    copy.length += got;
    if (copied) copied->store(copy.length, std::memory_order_relaxed);
  }
  errno = 0;
  // Buffered bytes may reach the disk only now, so a full disk can first show here.
  if (std::fflush(copy.file) != 0 || std::ferror(copy.file))
    return failed(copy, CopyStatus::write_error, errno);
  std::rewind(copy.file);
  return copy;
}

std::string folder_of(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (!slash) return ".";
  if (slash == path) return "/";
  return std::string(path, slash);
}

}  // namespace scrimp
