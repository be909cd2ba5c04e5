// The built program on inputs too big for the default suite.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// A stream of more than 2^31 - 1 bytes (generated, never stored) is refused
// with status 2 as soon as its copy passes that length; neither the output
// nor the copy is left in the folder.
TEST(CliLong, PipeOverTheLengthLimitIsRefused) {
  char name[] = "/var/tmp/scrimp-cli-long-XXXXXX";  // a disk, not memory: the copy takes 2 GiB
  ASSERT_NE(mkdtemp(name), nullptr);
  const std::string dir = name;
  std::string cmd = "cd " + dir + " && head -c 2147483648 /dev/zero | timeout 600 " + SCRIMP_BINARY +
                    " e - out.sc >/dev/null 2>err";
  int raw = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 2);
  std::ifstream in(dir + "/err");
  std::string err(std::istreambuf_iterator<char>(in), {});
  EXPECT_NE(err.find("- is too large"), std::string::npos) << err;
  int names = 0;
  DIR* d = opendir(dir.c_str());
  while (dirent* e = readdir(d)) names += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
  closedir(d);
  EXPECT_EQ(names, 1);  // err alone
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
