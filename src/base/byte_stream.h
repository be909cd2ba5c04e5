// Single-byte file I/O through a reference to the variable that holds the
// open handle, so the handle can be closed and reopened between passes while
// every coder that refers to the stream stays valid.
#pragma once
#include <cstdint>
#include <cstdio>

namespace scrimp {

struct ByteStream {
  std::FILE** file;
  // Bytes asked for after the end of the data (each read as 0). A range
  // decoder reads a few bytes ahead; more than that means truncated input.
  uint64_t past_end = 0;
  // Bytes read from the data, for inputs such as pipes whose length is only
  // known once they have been read.
  uint64_t bytes_read = 0;
};

// One byte from the stream; 0 when nothing can be read (end of file or error).
inline uint8_t read_byte(ByteStream& s) {
  int c = getc_unlocked(*s.file);
  if (c == EOF) {
    ++s.past_end;
    return 0;
  }
  ++s.bytes_read;
  return static_cast<uint8_t>(c);
}

// One byte to the stream. Failures are sticky in the handle and are checked
// where output is flushed or closed.
inline void write_byte(ByteStream& s, uint8_t b) { putc_unlocked(b, *s.file); }

// Length of an open file in bytes, 64-bit; -1 when it cannot be told. The
// current position is unchanged afterwards.
int64_t file_length(std::FILE* f);

}  // namespace scrimp
