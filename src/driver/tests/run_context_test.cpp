#include "driver/run_context.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "base/byte_stream.h"

namespace scrimp {
namespace {

TEST(RunContext, FailuresCarryAClearMessage) {
  RunContext run;
  run.input_path = "book.txt";
  EXPECT_FALSE(record_failure(run, "%s: %d", "x", 7));
  EXPECT_STREQ(run.error, "x: 7");

  EXPECT_TRUE(check_input_pass(run, INPUT_PASS_OK));
  errno = 0;
  EXPECT_FALSE(check_input_pass(run, INPUT_PASS_SHORT));
  EXPECT_EQ(std::string(run.error),
            "cannot read book.txt: the file became shorter while it was being compressed");
  EXPECT_FALSE(check_input_pass(run, INPUT_PASS_LONGER));
  EXPECT_NE(std::string(run.error).find("longer"), std::string::npos);
  errno = ENOTTY;  // a stale error left by an earlier call: not shown for a changed file
  EXPECT_FALSE(check_input_pass(run, INPUT_PASS_CHANGED));
  EXPECT_EQ(std::string(run.error), "book.txt changed while it was being read");
  errno = EIO;
  EXPECT_FALSE(check_input_pass(run, INPUT_PASS_READ_ERROR));
  EXPECT_NE(std::string(run.error).find("book.txt"), std::string::npos);
}

// The output can be closed and reopened under a stream that refers to the
// handle variable, also when the file has no name any more.
TEST(RunContext, ReopenOutputKeepsTheHandleVariable) {
  char name[] = "/tmp/scrimp-reopen-XXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);
  RunContext run;
  run.output_path = name;
  run.output = std::fopen(name, "w+b");
  std::remove(name);
  ByteStream stream{&run.output};
  write_byte(stream, 'z');
  write_byte(stream, 'y');
  ASSERT_TRUE(reopen_output(run, "rb"));
  EXPECT_EQ(read_byte(stream), 'z');
  ASSERT_TRUE(reopen_output(run, "rb"));  // from the start again
  EXPECT_EQ(read_byte(stream), 'z');
  EXPECT_EQ(read_byte(stream), 'y');
  ASSERT_TRUE(reopen_output(run, "wb"));  // truncates
  EXPECT_EQ(file_length(run.output), 0);
  write_byte(stream, 'x');
  ASSERT_TRUE(reopen_output(run, "rb"));
  EXPECT_EQ(file_length(run.output), 1);
  EXPECT_EQ(read_byte(stream), 'x');
  EXPECT_FALSE(run.write_failed);
  std::fclose(run.output);
  run.output = nullptr;
  EXPECT_FALSE(reopen_output(run, "rb"));
  EXPECT_EQ(run.output, nullptr);
}

}  // namespace
}  // namespace scrimp
