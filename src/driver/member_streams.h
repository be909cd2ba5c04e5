// The streams a run of members works through: a member's slice of a file as
// a stream of its own (it ends where the slice ends, so a decoder's
// look-ahead reads zeros past it, not the next member), and an output that
// takes a checksum of what goes through it; an output that writes at a
// place of a file, so that members restored at the same time each write
// their own part.
#pragma once
#include <cstdint>
#include <cstdio>
#include <mutex>

namespace scrimp {

// Bytes [offset, offset + length) of `file` as a stream open for reading,
// which may be rewound and sought in. Reads with pread where the file has a
// descriptor (its own offset untouched), else by seeking it under `lock`
// (slices of one file read at the same time share one). Null when the
// stream cannot be made.
std::FILE* open_slice(std::FILE* file, uint64_t offset, uint64_t length, std::mutex* lock = nullptr);

// A stream open for reading that gives head[0..size) (at most 16 bytes),
// then the rest of `rest`: a stream whose first bytes were read already.
std::FILE* open_prefixed(const uint8_t* head, size_t size, std::FILE* rest);

// A stream open for writing into the file of descriptor `fd` from `offset`
// on, with pwrite (the descriptor's own offset untouched; it must not be
// open for appending). Closing it leaves the descriptor open. Null when the
// stream cannot be made.
std::FILE* open_placed_output(int fd, uint64_t offset);

// What goes through a checked output: counted, hashed, written to `target`.
struct CheckedOutput {
  std::FILE* target = nullptr;
  uint64_t bytes = 0;
  void* hash = nullptr;  // the XXH3 state
};

// A stream open for writing into `target` through `out`; null on failure.
// checked_output_digest gives the XXH3-64 of what went through.
std::FILE* open_checked_output(CheckedOutput& out);
uint64_t checked_output_digest(const CheckedOutput& out);
void release_checked_output(CheckedOutput& out);

// The XXH3-64 of what remains of `in` to *digest and its length to *bytes,
// read through buffer[0..size); false when it cannot be read.
bool stream_checksum(std::FILE* in, char* buffer, size_t size, uint64_t* bytes, uint64_t* digest);

}  // namespace scrimp
