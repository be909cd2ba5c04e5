// Compression reads its input more than once, so an input that arrives as a
// stream (a pipe, a socket, standard input) is first copied into an unnamed
// temporary file in the output's folder (on the same disk as the result,
// where /tmp may be memory), and compressed from there. The copy stops as
// soon as the stream holds more bytes than compression takes.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

namespace scrimp {

enum class CopyStatus {
  ok,
  too_long,     // the stream holds more than the limit
  read_error,   // reading the stream failed
  no_temp,      // no temporary file could be created in the folder
  write_error,  // writing the temporary file failed
};

struct InputCopy {
  std::FILE* file = nullptr;  // the copy, at its first byte (null unless ok)
  uint64_t length = 0;        // bytes copied
  CopyStatus status = CopyStatus::ok;
  int error = 0;  // errno of the failure, 0 when there is none
};

// Copies from (read to its end) into a new unnamed file in folder. On any
// status but ok the copy is closed, so nothing of it remains. copied, when
// given, is updated as the copy goes on (for a progress display).
InputCopy copy_input_stream(std::FILE* from, const char* folder, uint64_t limit,
                            std::atomic<uint64_t>* copied = nullptr);

// The folder that holds path: "." for a bare name, "/" for a name in the root.
std::string folder_of(const char* path);

}  // namespace scrimp
