// scrimp as a library: compression and decompression of one file, a byte
// range of an open file, or bytes in memory, with the same output as the
// command-line program for every thread count and both storage modes.
//
// Every call is one run. A run owns all of its state (its memory, its
// threads, its progress counters), so several runs may go on at the same
// time on different threads of one process. A run that fails returns its
// status and message: it has freed what it held and removed nothing it did
// not create. Out of memory, a read or write error, a damaged compressed
// input and a cancelled run all end the run this way; the process goes on.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// libscrimp.so is built with hidden visibility: what this header declares is
// all it exports.
#pragma GCC visibility push(default)

namespace scrimp {

// How a run ended. The values are the command-line program's exit statuses.
enum class Status : int {
  ok = 0,
  usage = 1,          // invalid options (a permutation that is not one)
  input = 2,          // the input cannot be opened or read at the start, or is too large
  output = 3,         // the output cannot be created, or is the input
  failed = 4,         // a read or write failure once the run started
  damaged = 5,        // decompression: the compressed input is damaged
  out_of_memory = 6,  // an allocation failed or the memory limit was reached
  cancelled = 7,      // Options::cancel was set
  internal = 8,       // an internal error (Result::code holds its number)
};

// The phases a run goes through, in order; a run skips those it does not need.
enum class RunPhase : uint32_t { none, reading, sorting, reading_back, coding, decoding, inverting };

// A snapshot of a run's counters, as handed to the progress callback.
struct ProgressReport {
  RunPhase phase = RunPhase::none;
  uint64_t done = 0;   // units of the phase done
  uint64_t total = 0;  // units of the phase; 0 when not known
  // Where `done` jumps next, when the run moves in steps (a sort places a
  // group of positions at a time): a display may carry `done` forward up to
  // it at the speed so far. 0 when not known.
  uint64_t reach = 0;
  uint32_t pass = 0;     // a phase that reads its data more than once: which read, from 1
  uint32_t passes = 0;   // and how many (both 0 for a phase read once)
  uint32_t member = 0;   // a file of members: the member in hand, from 1
  uint32_t members = 0;  // and how many (both 0 for one stream)
  // A file of members: input bytes of the members finished, and of all.
  uint64_t members_done_bytes = 0;
  uint64_t members_bytes = 0;
};

// Called about `progress_interval_ms` apart, on a thread the run starts for
// it (never on the caller's thread), and not after the run returns.
using ProgressCallback = void (*)(const ProgressReport& report, void* context);

struct Options {
  // Threads the run may use; 0: the processors this process may run on.
  // Several runs at the same time should share the processors out.
  uint32_t threads = 0;
  // Compact storage (the default) or plain memory: faster, more memory.
  // The output is the same either way.
  bool compact = true;
  // Byte b of the input is coded as permutation[b] (256 bytes holding a
  // permutation of 0..255); decompression needs the same table. Null: none.
  const uint8_t* permutation = nullptr;
  // Compression: cut the input into members of this many bytes (1 MiB to
  // 256 MiB), each coded alone and checked by a checksum at decompression.
  // 0: one stream for an input below 2^31 bytes, members of 256 MiB for a
  // larger one. The file never depends on the threads or the storage mode.
  uint64_t member_size = 0;
  // The most bytes the run's allocator hands out at one time; an allocation
  // beyond it fails and the run ends with Status::out_of_memory. 0: no limit.
  uint64_t memory_limit = 0;
  ProgressCallback progress = nullptr;
  void* progress_context = nullptr;
  uint32_t progress_interval_ms = 250;
  // Set from any thread to stop the run; it then ends with Status::cancelled
  // within a fraction of a second (a sort's group in hand is finished first).
  const std::atomic<bool>* cancel = nullptr;
};

struct Result {
  Status status = Status::ok;
  std::string message;        // why the run failed, one line; empty on success
  uint32_t code = 0;          // Status::internal: the error's number
  uint64_t input_bytes = 0;   // bytes read
  uint64_t output_bytes = 0;  // bytes written
  uint64_t peak_bytes = 0;    // the most bytes the run's allocator had handed out at once
  explicit operator bool() const { return status == Status::ok; }
};

// File to file. The output is written under a temporary name beside it and
// takes its name only when complete; an existing file of that name is
// replaced then. "-" is standard input or standard output.
Result compress_file(const char* input_path, const char* output_path, const Options& options = {});
Result decompress_file(const char* input_path, const char* output_path, const Options& options = {});

// Bytes [offset, offset + length) of an open file (a descriptor the caller
// keeps open and owns; the run reads it with pread, so its file offset is not
// used) to a descriptor open for writing at its current offset. Compression
// of a range needs length >= 1.
Result compress_range(int input_fd, uint64_t offset, uint64_t length, int output_fd,
                      const Options& options = {});
Result decompress_range(int input_fd, uint64_t offset, uint64_t length, int output_fd,
                        const Options& options = {});

// Memory to memory: *output is replaced by the result. The run's scratch
// stream lives in an anonymous memory file (memfd), not on disk.
Result compress_memory(const void* data, size_t size, std::vector<uint8_t>* output,
                       const Options& options = {});
Result decompress_memory(const void* data, size_t size, std::vector<uint8_t>* output,
                         const Options& options = {});

// "major.minor".
const char* version();

}  // namespace scrimp

#pragma GCC visibility pop
