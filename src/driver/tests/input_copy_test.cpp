// The copy of a stream input: every byte up to the limit, none past it, and
// nothing left in the folder when the copy is refused.
#include "driver/input_copy.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace scrimp {
namespace {

// Feeds temporary files of chosen lengths through the stream copy into a freshly made folder and
// compares the status, progress counter, bytes and folder contents with what each length should
// give. The helper counts the folder's entries apart from "." and "..", and it must find none even
// while a successful copy is still open, so the copy has no name there. The remaining tests cover
// a folder that does not exist and the folder part of an output path.
int entries_in(const std::string& folder) {
  int n = 0;
  DIR* d = opendir(folder.c_str());
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.' || (e->d_name[1] && e->d_name[1] != '.');
  closedir(d);
  return n;
}

TEST(InputCopy, CopiesUpToTheLimitAndRefusesMore) {
  char name[] = "/tmp/scrimp-copy-XXXXXX";
  ASSERT_NE(mkdtemp(name), nullptr);
  const uint64_t limit = 200000;  // more than one buffer of the copy
  const struct {
    uint64_t length;
    CopyStatus status;
  } cases[] = {
      {0, CopyStatus::ok},
      {1, CopyStatus::ok},
      {65536, CopyStatus::ok},
      {limit, CopyStatus::ok},
      {limit + 1, CopyStatus::too_long},
      {3 * limit, CopyStatus::too_long},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    std::string bytes(c.length, '\0');
    // The pattern repeats only after 2^21 bytes, more than the longest input of 600000, so a block
    // copied twice, dropped or misplaced changes the comparison.
    for (uint64_t i = 0; i < c.length; ++i) bytes[i] = static_cast<char>(i * 2654435761u >> 13);
    std::FILE* from = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), from);
    std::rewind(from);
    std::atomic<uint64_t> progress{0};
    InputCopy copy = copy_input_stream(from, name, limit, &progress);
    std::fclose(from);
    EXPECT_EQ(copy.status, c.status);
    EXPECT_EQ(entries_in(name), 0);
    if (c.status != CopyStatus::ok) {
      EXPECT_EQ(copy.file, nullptr);
      EXPECT_LE(progress, limit);
      continue;
    }
    ASSERT_NE(copy.file, nullptr);
    EXPECT_EQ(copy.length, c.length);
    EXPECT_EQ(progress, c.length);
    // One byte of room beyond the expected length lets the read reveal a copy that is too long.
    std::string back(c.length + 1, '?');
    EXPECT_EQ(std::fread(back.data(), 1, back.size(), copy.file), c.length);  // from its first byte
    back.resize(c.length);
    EXPECT_EQ(back, bytes);
    std::fclose(copy.file);
  }
  rmdir(name);
}

TEST(InputCopy, NoFolderNoCopy) {
  std::FILE* from = std::tmpfile();
  InputCopy copy = copy_input_stream(from, "/nonexistent-scrimp-folder", 100);
  std::fclose(from);
  EXPECT_EQ(copy.status, CopyStatus::no_temp);
  EXPECT_EQ(copy.file, nullptr);
  EXPECT_NE(copy.error, 0);
}

TEST(InputCopy, FolderOfAPath) {
  const struct {
    const char* path;
    const char* folder;
  } cases[] = {{"out.sc", "."}, {"/out.sc", "/"}, {"a/out.sc", "a"}, {"/x/y/out", "/x/y"}, {"./-", "."}};
  for (const auto& c : cases) EXPECT_EQ(folder_of(c.path), c.folder) << c.path;
}

}  // namespace
}  // namespace scrimp
