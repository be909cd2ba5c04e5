// The checks of the compression fuzz target, also run by the default suite
// on the target's seeds and on every reproducer it has found.
//
// An input is three setting bytes followed by the text (at least one byte;
// shorter inputs are skipped):
//   byte 0  bits 0-1: the second thread count, 2 + value % 3 (2 to 4)
//           bit 2:    code the text through an alphabet permutation
//           bit 3:    decompress in plain storage (otherwise compact)
//           bit 4:    decompress with the second thread count (otherwise 1)
//           bit 5:    the tuned run in plain storage (otherwise compact)
//           bit 6:    the tuned run with the second thread count (otherwise 1)
//           bit 7:    compress in members of n / 3 + 1 bytes (n: the text's)
//   byte 1  the permutation's key
//   byte 2  the tuned run's sort settings: bits 0-4 a small work area of
//           kMinSortWork + 96 * value entries, bits 5-7 a low shortest
//           recorded run: 2, 3, 4, 6, 8, 16, 64 or 1024
// The text is compressed in compact and plain storage, each with one thread
// and with the second thread count, and once more with the tuned sort
// settings. Every run must succeed with the same bytes, and decompression of
// them must restore the text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace scrimp::fuzz {

// Bytes before the text.
constexpr size_t kCompressSettingBytes = 3;

// Runs every check on one input. Returns an empty string when all agree
// (or the input is skipped), otherwise what differs.
std::string check_compression(const uint8_t* data, size_t size);

}  // namespace scrimp::fuzz
