// One forward pass over the input file of a compression. The compressor reads
// its input several times and relies on every pass seeing the same n bytes;
// a read error, an input that ends early or one that has grown since its
// length was taken would otherwise be coded silently as wrong data. A pass
// delivers zeros after any such fault and records it; input_pass_finish tells
// the caller, who reports it and stops.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace scrimp {

enum InputPassStatus : uint32_t {
  INPUT_PASS_OK = 0,
  INPUT_PASS_READ_ERROR,  // the library reported an error while reading
  INPUT_PASS_SHORT,       // the file ended before the length taken at the start
  INPUT_PASS_LONGER,      // the file holds more bytes than that length
  INPUT_PASS_SEEK_ERROR,  // the file could not be read again from its start
  INPUT_PASS_CHANGED,     // same length, but the bytes differ from an earlier pass's
};

struct InputPass {
  std::FILE* file = nullptr;
  uint64_t length = 0;     // bytes the pass must deliver
  uint64_t delivered = 0;  // bytes delivered so far (including zeros after a fault)
  InputPassStatus status = INPUT_PASS_OK;
};

// Starts a pass at the first byte of file, which must hold length bytes.
void input_pass_start(InputPass& pass, std::FILE* file, uint64_t length);

// The next byte of the pass; 0 (and a recorded fault) when it cannot be read.
inline uint8_t input_pass_byte(InputPass& pass) {
  int c = getc_unlocked(pass.file);
  ++pass.delivered;
  if (c == EOF) {
    if (pass.status == INPUT_PASS_OK)
      pass.status = std::ferror(pass.file) ? INPUT_PASS_READ_ERROR : INPUT_PASS_SHORT;
    return 0;
  }
  return static_cast<uint8_t>(c);
}

// Reads n bytes into buffer in one call; a shortfall is zero-filled and recorded.
void input_pass_read(InputPass& pass, uint8_t* buffer, size_t n);

// Ends the pass: checks that exactly length bytes were there to be read, no
// more and no fewer, and that no read failed. Returns the pass's status.
InputPassStatus input_pass_finish(InputPass& pass);

// A short description of a status, for messages ("read error", ...).
const char* input_pass_problem(InputPassStatus status);

}  // namespace scrimp
