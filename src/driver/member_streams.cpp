/*
 * Wraps file ranges, already-read bytes and hashed output as ordinary stdio streams through
 * fopencookie, so code that takes a FILE* can use them unchanged. Each opener fills a cookie, and
 * the callbacks keep their own position in it. Slice, prefixed and placed cookies are malloc'ed
 * and freed on close, while the checked output uses the caller's struct, which must outlive the
 * stream. Closing any of these streams leaves the underlying file or descriptor open.
 */
#include "driver/member_streams.h"

#include <sys/types.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace scrimp {

namespace {

struct Slice {
  std::FILE* file;
  int fd;
  uint64_t offset, length, at;
  std::mutex* lock;  // held while seeking and reading `file` (no descriptor)
};

ssize_t slice_read(void* cookie, char* out, size_t size) {
  Slice& s = *static_cast<Slice*>(cookie);
  // Checking this first keeps the subtraction below from wrapping, since a seek may put `at`
  // beyond the end. With length 100 and at 90, a request for 4096 bytes is cut to 10.
  if (s.at >= s.length) return 0;
  if (size > s.length - s.at) size = size_t(s.length - s.at);
  ssize_t got;
  // fileno gives -1 for a stream without a descriptor, such as a memory stream, which then takes
  // the seeking branch.
  if (s.fd >= 0) {
    do got = pread(s.fd, out, size, off_t(s.offset + s.at));
    while (got < 0 && errno == EINTR);
  } else {
    std::unique_lock<std::mutex> hold;
    // The lock spans both seek and read: another slice moving the shared position in between would
    // make this one read the wrong bytes.
    if (s.lock) hold = std::unique_lock<std::mutex>(*s.lock);
    if (fseeko(s.file, off_t(s.offset + s.at), SEEK_SET) != 0) return -1;
    got = ssize_t(std::fread(out, 1, size, s.file));
    if (got == 0 && std::ferror(s.file)) return -1;
  }
  if (got > 0) s.at += uint64_t(got);
  return got;
}

int slice_seek(void* cookie, off64_t* position, int whence) {
  Slice& s = *static_cast<Slice*>(cookie);
  // Positions are relative to the slice, so SEEK_END counts from its length and not from the end
  // of the file.
  int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(s.at) : int64_t(s.length);
  int64_t to = base + *position;
  if (to < 0) return -1;
  s.at = uint64_t(to);
  *position = to;
  return 0;
}

int slice_close(void* cookie) {
  std::free(cookie);
  return 0;
}

struct Prefixed {
  uint8_t head[16];
  size_t size, at;
  std::FILE* rest;
};

ssize_t prefixed_read(void* cookie, char* out, size_t size) {
  Prefixed& p = *static_cast<Prefixed*>(cookie);
  if (p.at < p.size) {
    // Gives only what is left of the head, even if more was asked for; the short count makes stdio
    // call again, and `rest` takes over.
    size_t n = std::min(size, p.size - p.at);
    std::memcpy(out, p.head + p.at, n);
    p.at += n;
    return ssize_t(n);
  }
  size_t got = std::fread(out, 1, size, p.rest);
  return got == 0 && std::ferror(p.rest) ? -1 : ssize_t(got);
}

struct Placed {
  int fd;
  uint64_t at;
};

// Writes all of data at the placed offset, or fails with errno set.
ssize_t placed_write(void* cookie, const char* data, size_t size) {
  Placed& p = *static_cast<Placed*>(cookie);
  size_t done = 0;
  while (done < size) {
    ssize_t wrote = pwrite(p.fd, data + done, size - done, off_t(p.at));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      // A pwrite that returns 0 sets no errno, so one is supplied here for the caller to report.
      if (wrote == 0) errno = EIO;
      return done ? ssize_t(done) : -1;
    }
    done += size_t(wrote);
    p.at += uint64_t(wrote);
  }
  return ssize_t(size);
}

ssize_t checked_write(void* cookie, const char* data, size_t size) {
  CheckedOutput& out = *static_cast<CheckedOutput*>(cookie);
  // Hash and count follow a full write, so a chunk the target did not take whole enters neither.
  if (std::fwrite(data, 1, size, out.target) != size) return -1;
  XXH3_64bits_update(static_cast<XXH3_state_t*>(out.hash), data, size);
  out.bytes += size;
  return ssize_t(size);
}

// A stream over `cookie` (malloc'ed, freed by its close, or here when the
// stream cannot be made).
std::FILE* open_cookie(void* cookie, const char* mode, cookie_io_functions_t io) {
  std::FILE* stream = fopencookie(cookie, mode, io);
  if (!stream) std::free(cookie);
  return stream;
}

}  // namespace

std::FILE* open_slice(std::FILE* file, uint64_t offset, uint64_t length, std::mutex* lock) {
  auto* s = static_cast<Slice*>(std::malloc(sizeof(Slice)));
  if (!s) return nullptr;
  *s = Slice{file, fileno(file), offset, length, 0, lock};
  cookie_io_functions_t io{};
  io.read = slice_read;
  io.seek = slice_seek;
  io.close = slice_close;
  return open_cookie(s, "rb", io);
}

std::FILE* open_prefixed(const uint8_t* head, size_t size, std::FILE* rest) {
  if (size > sizeof(Prefixed::head)) return nullptr;
  auto* p = static_cast<Prefixed*>(std::malloc(sizeof(Prefixed)));
  if (!p) return nullptr;
  std::memcpy(p->head, head, size);
  p->size = size;
  p->at = 0;
  p->rest = rest;
  cookie_io_functions_t io{};
  io.read = prefixed_read;
  io.close = slice_close;
  return open_cookie(p, "rb", io);
}

std::FILE* open_placed_output(int fd, uint64_t offset) {
  auto* p = static_cast<Placed*>(std::malloc(sizeof(Placed)));
  if (!p) return nullptr;
  *p = Placed{fd, offset};
  cookie_io_functions_t io{};
  io.write = placed_write;
  io.close = slice_close;
  return open_cookie(p, "wb", io);
}

std::FILE* open_checked_output(CheckedOutput& out) {
  XXH3_state_t* state = XXH3_createState();
  if (!state) return nullptr;
  XXH3_64bits_reset(state);
  out.hash = state;
  out.bytes = 0;
  cookie_io_functions_t io{};
  io.write = checked_write;
  // No close callback and no open_cookie here, as `out` was not malloc'ed. The hash state survives
  // fclose, so the digest can be read afterwards, until release_checked_output.
  std::FILE* stream = fopencookie(&out, "wb", io);
  if (!stream) release_checked_output(out);
  return stream;
}

// Bytes still in the stream's buffer are not hashed yet, so flush or close the stream first.
uint64_t checked_output_digest(const CheckedOutput& out) {
  return XXH3_64bits_digest(static_cast<XXH3_state_t*>(out.hash));
}

bool stream_checksum(std::FILE* in, char* buffer, size_t size, uint64_t* bytes, uint64_t* digest) {
  XXH3_state_t* state = XXH3_createState();
  if (!state) return false;
  XXH3_64bits_reset(state);
  *bytes = 0;
  size_t got;
  while ((got = std::fread(buffer, 1, size, in)) > 0) {
    XXH3_64bits_update(state, buffer, got);
    *bytes += got;
  }
  *digest = XXH3_64bits_digest(state);
  XXH3_freeState(state);
  // fread returns 0 both at the end and on an error; only ferror tells them apart.
  return !std::ferror(in);
}

void release_checked_output(CheckedOutput& out) {
  XXH3_freeState(static_cast<XXH3_state_t*>(out.hash));
  out.hash = nullptr;
}

}  // namespace scrimp
