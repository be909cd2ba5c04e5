/*
 * Turns the fixed parts of a member file into bytes and back. The prefix can be written first; the
 * index and footer follow as one block once all lengths and checksums are known. Reading takes the
 * prefix and footer, then the index they lead to, and derives offsets by summing compressed
 * lengths. No member is decoded here, so member checksums are passed on without being compared.
 */
#include "driver/member_layout.h"

#include <xxhash.h>

#include <cstring>

#include "driver/file_layout.h"

namespace scrimp {

namespace {

void put64(uint8_t* out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out[i] = uint8_t(v >> (8 * i));
}

uint64_t get64(const uint8_t* in) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | in[i];
  return v;
}

}  // namespace

uint64_t member_checksum(const void* data, size_t size) { return XXH3_64bits(data, size); }

void member_marker(uint8_t out[kMarkerBytes]) {
  uint8_t bytes[kHeaderBufferBytes];
  encode_header_value(kMemberMarkerValue, bytes);
  std::memcpy(out, bytes, kMarkerBytes);
}

bool starts_with_member_marker(const uint8_t* data, size_t size) {
  uint8_t marker[kMarkerBytes];
  member_marker(marker);
  return size >= kMarkerBytes && std::memcmp(data, marker, kMarkerBytes) == 0;
}

void encode_member_prefix(uint64_t member_size, uint8_t out[kPrefixBytes]) {
  member_marker(out);
  out[kMarkerBytes] = kMemberFileVersion;
  put64(out + kMarkerBytes + 1, member_size);
}

std::vector<uint8_t> encode_member_trailer(const std::vector<MemberEntry>& members, uint64_t index_offset) {
  std::vector<uint8_t> out(members.size() * kIndexEntryBytes + kFooterBytes);
  uint8_t* at = out.data();
  for (const MemberEntry& m : members) {
    put64(at, m.compressed);
    put64(at + 8, m.uncompressed);
    put64(at + 16, m.checksum);
    at += kIndexEntryBytes;
  }
  const size_t index_bytes = members.size() * kIndexEntryBytes;
  put64(at, index_offset);
  put64(at + 8, members.size());
  put64(at + 16, member_checksum(out.data(), index_bytes));
  // Covers the index checksum as well, so a footer that verifies also vouches for the value the
  // index is tested against.
  put64(at + 24, member_checksum(at, 24));
  return out;
}

const char* read_member_layout(LayoutRead read, void* context, uint64_t file_length, MemberLayout& layout,
                               bool* read_failed) {
  *read_failed = false;
  if (file_length < kPrefixBytes + kFooterBytes) return "the file is cut short (it ends before its footer)";
  uint8_t prefix[kPrefixBytes], footer[kFooterBytes];
  if (!read(context, 0, kPrefixBytes, prefix) ||
      !read(context, file_length - kFooterBytes, kFooterBytes, footer)) {
    *read_failed = true;
    return nullptr;
  }
  // The marker bytes are not compared here; decompress_input matches them before it comes this
  // way.
  if (prefix[kMarkerBytes] != kMemberFileVersion)
    return "its member format version is not one this program reads";
  layout.member_size = get64(prefix + kMarkerBytes + 1);
  if (layout.member_size == 0 || layout.member_size > kMaxMemberSize)
    return "its member size is not a valid one";
  if (get64(footer + 24) != member_checksum(footer, 24))
    return "its footer is damaged (or the file is cut short, or has bytes after its end)";
  const uint64_t index_offset = get64(footer), count = get64(footer + 8);
  const uint64_t index_end = file_length - kFooterBytes;
  // Dividing the space avoids a product of count that could overflow, and ties the index
  // allocation to the file's length. In a 195-byte file with its index at 115, the index ends at
  // 163, and 48 bytes must mean a count of 2.
  if (index_offset < kPrefixBytes || index_offset > index_end ||
      (index_end - index_offset) / kIndexEntryBytes != count ||
      (index_end - index_offset) % kIndexEntryBytes != 0)
    return "its footer does not locate its index (the file is cut short, or has bytes after its end)";
  std::vector<uint8_t> index(size_t(index_end - index_offset));
  if (!index.empty() && !read(context, index_offset, index.size(), index.data())) {
    *read_failed = true;
    return nullptr;
  }
  if (member_checksum(index.data(), index.size()) != get64(footer + 16)) return "its member index is damaged";
  layout.members.resize(size_t(count));
  layout.offsets.resize(size_t(count));
  uint64_t at = kPrefixBytes;
  for (size_t i = 0; i < count; ++i) {
    MemberEntry& m = layout.members[i];
    const uint8_t* e = index.data() + i * kIndexEntryBytes;
    m.compressed = get64(e);
    m.uncompressed = get64(e + 8);
    m.checksum = get64(e + 16);
    layout.offsets[i] = at;
    // Every member but the last holds the member size; none is empty.
    const bool last = i + 1 == count;
    // The running offset never passes index_offset, so the last subtraction cannot wrap. With a
    // member size of 2000000, lengths 2000000, 2000000, 500000 pass, while 500000 in second place
    // is refused.
    if (m.uncompressed == 0 || m.uncompressed > layout.member_size ||
        (!last && m.uncompressed != layout.member_size) || m.compressed == 0 ||
        m.compressed > index_offset - at)
      return "its member index does not describe the file";
    at += m.compressed;
  }
  // The members must fill the space up to the index exactly; with none, the index has to start
  // right after the prefix, at 15.
  if (at != index_offset) return "its member index does not describe the file";
  return nullptr;
}

}  // namespace scrimp
