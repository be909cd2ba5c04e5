#include "base/byte_stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/input_pass.h"

namespace scrimp {
namespace {

std::FILE* file_with(const std::string& bytes) {
  std::FILE* f = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  return f;
}

TEST(ByteStream, ReadsBytesThenZerosPastTheEnd) {
  std::FILE* f = file_with("\x01\xFE");
  ByteStream s{&f};
  EXPECT_EQ(read_byte(s), 0x01);
  EXPECT_EQ(read_byte(s), 0xFE);
  EXPECT_EQ(s.past_end, 0u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(read_byte(s), 0);
  EXPECT_EQ(s.past_end, 5u);
  EXPECT_EQ(s.bytes_read, 2u);  // the zeros past the end are not data
  std::fclose(f);
}

// The stream follows whatever handle its variable holds, so a file can be
// closed and reopened under a coder that keeps its stream.
TEST(ByteStream, FollowsTheHandleVariable) {
  std::FILE* f = file_with("a");
  ByteStream s{&f};
  EXPECT_EQ(read_byte(s), 'a');
  std::fclose(f);
  f = file_with("b");
  EXPECT_EQ(read_byte(s), 'b');
  write_byte(s, 'c');
  std::fclose(f);
}

TEST(FileLength, SmallFilesKeepThePosition) {
  for (std::string bytes : {std::string(), std::string("x"), std::string(1000, 'y')}) {
    std::FILE* f = file_with(bytes);
    if (!bytes.empty()) std::fgetc(f);
    long before = std::ftell(f);
    EXPECT_EQ(file_length(f), static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(std::ftell(f), before);
    std::fclose(f);
  }
}

// Lengths are 64-bit: a file of 2^32 + 10 bytes is not taken for 10 bytes, nor
// one of 2^31 bytes for a negative length (sparse files, so nothing is written).
TEST(FileLength, LargeSparseFiles) {
  for (int64_t size : {int64_t(1) << 31, (int64_t(1) << 32) + 10}) {
    std::FILE* f = std::tmpfile();
    ASSERT_EQ(ftruncate(fileno(f), size), 0);
    EXPECT_EQ(file_length(f), size);
    std::fclose(f);
  }
}

TEST(FileLength, UnmeasurableStreamIsNegative) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::FILE* f = fdopen(fds[0], "rb");
  EXPECT_LT(file_length(f), 0);
  std::fclose(f);
  close(fds[1]);
}

std::string read_pass(InputPass& pass, std::FILE* f, uint64_t length) {
  input_pass_start(pass, f, length);
  std::string got;
  for (uint64_t i = 0; i < length; ++i) got.push_back(static_cast<char>(input_pass_byte(pass)));
  input_pass_finish(pass);
  return got;
}

TEST(InputPass, RepeatedPassesSeeTheSameBytes) {
  std::FILE* f = file_with("hello");
  InputPass pass;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(read_pass(pass, f, 5), "hello");
    EXPECT_EQ(pass.status, INPUT_PASS_OK);
  }
  uint8_t buffer[5];
  input_pass_start(pass, f, 5);
  input_pass_read(pass, buffer, 5);
  EXPECT_EQ(input_pass_finish(pass), INPUT_PASS_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), "hello");
  std::fclose(f);
}

TEST(InputPass, FileThatShrankOrGrewIsReported) {
  std::FILE* f = file_with("hello");
  InputPass pass;
  EXPECT_EQ(read_pass(pass, f, 7), std::string("hello\0\0", 7));  // zeros, not silence
  EXPECT_EQ(pass.status, INPUT_PASS_SHORT);
  read_pass(pass, f, 4);
  EXPECT_EQ(pass.status, INPUT_PASS_LONGER);

  uint8_t buffer[8];
  input_pass_start(pass, f, 8);
  input_pass_read(pass, buffer, 8);
  EXPECT_EQ(input_pass_finish(pass), INPUT_PASS_SHORT);
  EXPECT_EQ(buffer[5], 0);
  std::fclose(f);
}

TEST(InputPass, ReadErrorIsReported) {
  // A handle open for writing only cannot be read: the library reports an error.
  std::FILE* f = std::fopen("/dev/null", "wb");
  ASSERT_NE(f, nullptr);
  InputPass pass;
  read_pass(pass, f, 3);
  EXPECT_EQ(pass.status, INPUT_PASS_READ_ERROR);
  std::fclose(f);
}

}  // namespace
}  // namespace scrimp
