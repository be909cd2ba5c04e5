// Unnamed scratch files: usable for reading and writing, private to the
// owner, and never visible under a name in their folder.
#include "base/temp_file.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace scrimp {
namespace {

// Leaves out "." and ".." but keeps other dot names, so a leftover ".scrimp-" file would show. A
// folder that cannot be opened gives an empty list.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = opendir(folder.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
  closedir(d);
  return names;
}

TEST(TempFile, HasNoNameIsPrivateAndHoldsWhatWasWritten) {
  char name[] = "/tmp/scrimp-temp-XXXXXX";
  ASSERT_NE(mkdtemp(name), nullptr);
  const std::string folder = name;
  // The folder was just created, so an entry found in it can only come from the opener under test.
  for (auto open : {open_unnamed_temp, open_unlinked_temp}) {
    std::FILE* f = open(folder.c_str());
    ASSERT_NE(f, nullptr) << std::strerror(errno);
    EXPECT_TRUE(names_in(folder).empty());
    struct stat st;
    ASSERT_EQ(fstat(fileno(f), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_nlink, 0u);  // no name now, so none can outlive the process
    const std::string bytes = "scratch\n\0data";
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    // A stream must be repositioned between writing and reading; this also goes back to the first
    // byte.
    std::rewind(f);
    // The '?' filling makes bytes that fread did not deliver differ from what was written.
    std::string back(bytes.size(), '?');
    ASSERT_EQ(std::fread(back.data(), 1, back.size(), f), bytes.size());
    EXPECT_EQ(back, bytes);
    std::fclose(f);
  }
  EXPECT_TRUE(names_in(folder).empty());
  rmdir(folder.c_str());
}

TEST(TempFile, MissingFolderGivesNullWithTheReason) {
  for (auto open : {open_unnamed_temp, open_unlinked_temp}) {
    // Cleared on each turn, so the ENOENT below cannot be left over from the opener tried before.
    errno = 0;
    EXPECT_EQ(open("/nonexistent-scrimp-folder"), nullptr);
    EXPECT_EQ(errno, ENOENT);
  }
}

}  // namespace
}  // namespace scrimp
