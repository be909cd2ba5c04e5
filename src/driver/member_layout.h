// A file of members: an input cut into slices of one size, each compressed
// as a complete stream of its own, with an index that gives every member's
// lengths and a checksum of its original bytes. All integers little-endian:
//
//   prefix   the header value of a length no stream has (6 bytes, so a
//            single-stream decoder refuses the file), the version (1 byte),
//            the member size (8 bytes)
//   members  the streams, one after another
//   index    per member: compressed length, uncompressed length, XXH3-64 of
//            its original bytes (8 bytes each)
//   footer   the index's offset, the member count, the XXH3-64 of the index,
//            the XXH3-64 of those 24 footer bytes (8 bytes each)
//
// The footer has a fixed size and ends the file, so a reader finds the
// index, and with it every member's offset, before it decodes any.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace scrimp {

constexpr uint64_t kMinMemberSize = uint64_t(1) << 20;
constexpr uint64_t kMaxMemberSize = uint64_t(256) << 20;
// Inputs of 2^31 bytes or more are cut into members of this size when no
// size is asked for: the largest, whose ratio is the nearest to one stream's.
constexpr uint64_t kDefaultMemberSize = kMaxMemberSize;
constexpr uint8_t kMemberFileVersion = 1;
constexpr size_t kMarkerBytes = 6;
constexpr size_t kPrefixBytes = kMarkerBytes + 1 + 8;
constexpr size_t kIndexEntryBytes = 24;
constexpr size_t kFooterBytes = 32;

// The header value that starts every member file: L = 2^32 - 1 (so L and L
// modulo 2^32 are both at least 2^31) with K = 63; its varint is 6 bytes.
constexpr uint64_t kMemberMarkerValue = (uint64_t(0xFFFFFFFF) - 1) * 64 + 63;

struct MemberEntry {
  uint64_t compressed = 0;
  uint64_t uncompressed = 0;
  uint64_t checksum = 0;  // XXH3-64 of the member's original bytes
};

uint64_t member_checksum(const void* data, size_t size);

// The six bytes of the marker.
void member_marker(uint8_t out[kMarkerBytes]);
// Whether data starts with the marker (size >= kMarkerBytes).
bool starts_with_member_marker(const uint8_t* data, size_t size);

void encode_member_prefix(uint64_t member_size, uint8_t out[kPrefixBytes]);
// The index and the footer, for a file whose index starts at index_offset.
std::vector<uint8_t> encode_member_trailer(const std::vector<MemberEntry>& members, uint64_t index_offset);

struct MemberLayout {
  uint64_t member_size = 0;
  std::vector<MemberEntry> members;
  std::vector<uint64_t> offsets;  // where each member starts in the file
};

// Reads the prefix, the footer and the index of a member file of
// file_length bytes through read(offset, size, out) (false on a read error).
// Returns null, or why the layout is damaged (for "<file> is damaged: ...");
// *read_failed is set when a read failed instead.
using LayoutRead = bool (*)(void* context, uint64_t offset, size_t size, uint8_t* out);
const char* read_member_layout(LayoutRead read, void* context, uint64_t file_length, MemberLayout& layout,
                               bool* read_failed);

}  // namespace scrimp
