// The built program on inputs too big for the default suite.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "testing/fixture.h"

namespace {

// An input of more than 2^31 bytes is compressed in members of 256 MiB and
// restored, from a pipe and in both storage modes. Real data would take
// hours: the input is 2^31 zero bytes (eight members of one repeated byte,
// which the sort and the model pass quickly) and then two real files, the
// ninth member, read at offsets past 2^31 in the input. The pipe's copy and
// the restored file take about 2 GiB each on a disk.
TEST(CliLong, InputOverTwoGibibytesRoundTripsInMembers) {
  char name[] = "/var/tmp/scrimp-cli-long-XXXXXX";
  ASSERT_NE(mkdtemp(name), nullptr);
  const std::string dir = name;
  const std::string first = scrimp::testing::fixture_path("corpus/canterbury/kennedy.xls");
  const std::string last = scrimp::testing::fixture_path("corpus/canterbury/alice29.txt");
  const std::string source = "{ head -c 2147483648 /dev/zero; cat " + first + " " + last + "; }";
  for (const char* mode : {"", "-c0"}) {
    SCOPED_TRACE(mode);
    // A script, so that the pipes and the comparison need no quoting here.
    const std::string timed = "/usr/bin/time -f '%e s, %M KB' -a -o times timeout 3000 " +
                              std::string(SCRIMP_BINARY) + " -t2 " + mode;
    {
      std::ofstream script(dir + "/run.sh");
      script << "set -eo pipefail\ncd " << dir << "\n"
             << source << " | " << timed << " e - big.sc >/dev/null\n"
             << timed << " d big.sc - | cmp - <(" << source << ")\n";
    }
    int raw = std::system(("bash " + dir + "/run.sh").c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 0);
    std::ifstream times(dir + "/times");
    std::cout << mode << ": " << std::string(std::istreambuf_iterator<char>(times), {});
    std::system(("rm -f " + dir + "/big.sc " + dir + "/times").c_str());
  }
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
