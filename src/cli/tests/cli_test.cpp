// The command line of the built program: the argument scan, the messages and
// exit statuses, and the refusals that protect the user's files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "testing/fixture.h"
#include "testing/scratch_files.h"

namespace {

struct Result {
  int status = -1;
  std::string out, err;
};

using scrimp::testing::file_or_empty;
using scrimp::testing::names_in;
using scrimp::testing::write_file;

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Each test runs in a fresh directory holding a small input file "in": a
// compressed file (of the single byte "A"), so that both modes have an input
// they accept.
struct Cli : ::testing::Test {
  std::string dir;
  void SetUp() override {
    char name[] = "/tmp/scrimp-cli-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
    write_file(path("in"), scrimp::testing::fixture_text("golden/expected/one-byte.sc"));
    ASSERT_EQ(file_or_empty(path("in")).size(), 12u);
  }
  void TearDown() override { std::system(("rm -rf " + dir).c_str()); }
  std::string path(const std::string& name) const { return dir + "/" + name; }

  // Runs the program from dir with the arguments (shell words) and optional
  // redirections, its standard input fed by the shell command feed when one
  // is given; a time limit turns a hang into a failure.
  Result run(const std::string& args, const std::string& redirect = "", const std::string& feed = "") {
    std::string cmd = "cd " + dir + " && " + (feed.empty() ? "" : feed + " | ") + "timeout 60 " +
                      SCRIMP_BINARY + " " + args + " 2>" + path(".err") + " " +
                      (redirect.empty() ? ">" + path(".out") : redirect);
    int raw = std::system(cmd.c_str());
    Result r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = file_or_empty(path(".out"));
    r.err = file_or_empty(path(".err"));
    return r;
  }
};

const char* const kBanner = "scrimp " SCRIMP_VERSION;

TEST_F(Cli, BannerGoesToStandardErrorWhateverTheArguments) {
  for (const char* args : {"", "e in out", "x in out", "e missing out"}) {
    Result r = run(args);
    EXPECT_EQ(r.err.rfind(kBanner, 0), 0u) << args << ": " << r.err;
    EXPECT_EQ(r.out.find(kBanner), std::string::npos);
  }
}

struct ArgumentCase {
  const char* args;
  int status;
  const char* start;  // expected start message, or null when no run starts
};

// Every argument but the last two is an option; options and mode come in any
// order, later ones override earlier ones, and only the first character of a
// mode word counts.
TEST_F(Cli, ArgumentScan) {
  const std::string single = "Using single-threaded mode, optimizing for 1 core, ";
  const std::string four = "Using multi-threaded mode, optimizing for 4 cores, ";
  const std::string eight = "Using multi-threaded mode, optimizing for 8 cores, ";
  const struct {
    std::string args;
    int status;
    std::string start;
  } cases[] = {
      {"", 1, ""},
      {"in out", 1, ""},  // two arguments: no room for a mode
      {"e in", 1, ""},
      {"x in out", 1, ""},
      {"-t4 in out", 1, ""},  // options but no mode
      {"-x e in out", 1, ""},
      {"e -q in out", 1, ""},
      {"'' e in out", 1, ""},
      {"e -t4 -c0 in out", 0, four + "compressing..."},
      {"-t4 e in out", 0, four + "compressing..."},
      {"-t4 -c0 e in out", 0, four + "compressing..."},
      {"-t1 -t4 e in out", 0, four + "compressing..."},  // the later option wins
      {"extra -t4 in out", 0, four + "compressing..."},
      {"decompress -t4 in out", 0, four + "decompressing..."},
      {"e d -t4 in out", 0, four + "decompressing..."},
      {"d e -t4 in out", 0, four + "compressing..."},
      {"-t e in out", 0, single + "compressing..."},
      {"-t0 e in out", 0, single + "compressing..."},
      {"-t1 e in out", 0, single + "compressing..."},
      {"-t8 e in out", 0, eight + "compressing..."},
      {"-t8x e in out", 0, eight + "compressing..."},  // digits stop at the first non-digit
      // Values do not wrap: above the maximum they are a usage error.
      {"-t4096 e in out", 0, "Using multi-threaded mode, optimizing for 4096 cores, compressing..."},
      {"-t4097 e in out", 1, ""},
      {"-t4294967297 e in out", 1, ""},
      {"-t99999999999999999999 e in out", 1, ""},
      {"-c4294967295 -t4 d in out", 0, four + "decompressing..."},
      {"-c4294967296 -t4 d in out", 1, ""},  // would wrap to 0, plain storage
      {"-tfour e in out", 0, single + "compressing..."},
      {"-c -t4 e in out", 0, four + "compressing..."},
      {"-c7 -t4 d in out", 0, four + "decompressing..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    std::remove(path("out").c_str());
    Result r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 1) {
      EXPECT_EQ(r.out, std::string("Usage: ") + SCRIMP_BINARY + " e|d in out\n");
      EXPECT_FALSE(exists(path("out")));
      if (std::regex_search(c.args, std::regex("-[tc][0-9]{4}"))) {
        EXPECT_NE(r.err.find("the value of this option is at most"), std::string::npos) << r.err;
      }
    } else {
      EXPECT_EQ(r.out.substr(0, r.out.find('\n')), c.start);
      EXPECT_TRUE(exists(path("out")));
    }
  }
}

// Without -t the thread count is the number of processors this process may
// run on, not the machine's.
TEST_F(Cli, DefaultThreadCountFollowsTheAffinityMask) {
  if (std::system("taskset -c 0 true 2>/dev/null") != 0) GTEST_SKIP() << "no taskset";
  std::string cmd = "cd " + dir + " && taskset -c 0 " + SCRIMP_BINARY + " e in out >" + path(".out") +
                    " 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(file_or_empty(path(".out"))
                .rfind("Using single-threaded mode, optimizing for 1 core, compressing...\n", 0),
            0u);
}

TEST_F(Cli, EmptyInputGivesEmptyOutputAndBothReportLines) {
  write_file(path("empty"), "");
  for (const char* mode : {"e", "d"}) {
    Result r = run(std::string(mode) + " -t1 empty out");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(std::regex_match(
        r.out, std::regex("Using single-threaded mode, optimizing for 1 core, (de)?compressing...\n"
                          "Compressed model space: -?nann\n"
                          "0 -> 0, [0-9]+ sec\n")))
        << r.out;
    EXPECT_EQ(file_or_empty(path("out")), "");
  }
}

TEST_F(Cli, OpenFailures) {
  Result r = run("e missing out");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "cannot open missing\n");
  EXPECT_FALSE(exists(path("out")));

  r = run("e in nodir/out");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "cannot open nodir/out\n");
}

// A table that is short or not a permutation could never be inverted, so an
// archive made with it could not be restored: refused before any file opens
// (status 1). A file that cannot be opened or read is refused the same way,
// with status 2: a run without it would make an archive that the same -p
// could not restore. Its message gives the system's reason.
TEST_F(Cli, UnusablePermutationFilesAreRefused) {
  std::string reversed, repeated(256, 'a');
  for (int b = 255; b >= 0; --b) reversed.push_back(static_cast<char>(b));
  write_file(path("short"), reversed.substr(0, 255));
  write_file(path("repeat"), repeated);
  write_file(path("good"), reversed);
  write_file(path("longer"), reversed + "trailing bytes are ignored");
  ASSERT_EQ(mkdir(path("folder").c_str(), 0755), 0);
  const struct {
    const char* file;
    int status;
    const char* message;  // on standard error, or for status 2 on standard output
  } cases[] = {
      {"short", 1, "shorter than 256 bytes"},
      {"repeat", 1, "not a permutation"},
      {"none", 2, "cannot open none: No such file or directory\n"},
      {"folder", 2, "cannot open folder: Is a directory\n"},
      {"good", 0, nullptr},
      {"longer", 0, nullptr},
  };
  for (const auto& c : cases) {
    for (const char* mode : {"e", "d"}) {
      SCOPED_TRACE(std::string(c.file) + " " + mode);
      std::remove(path("out").c_str());
      Result r = run(std::string("-p") + c.file + " " + mode + " in out");
      EXPECT_EQ(r.status, c.status);
      if (c.status == 2) {
        EXPECT_EQ(r.out, c.message);
        EXPECT_FALSE(exists(path("out")));
      } else if (c.message) {
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.file), std::string::npos);
        EXPECT_FALSE(exists(path("out")));
      }
    }
  }
  // A usage error later on the line is still a usage error: no file is opened.
  EXPECT_EQ(run("-pnone -x e in out").status, 1);
}

// When the output is standard output, however it is named, no message goes
// into the data: standard output carries the restored bytes or nothing.
TEST_F(Cli, MessagesNeverGoIntoTheData) {
  write_file(path("cut"), file_or_empty(path("in")).substr(0, 6));
  const struct {
    const char* args;
    int status;
    const char* data;     // what standard output must hold
    const char* message;  // a part of standard error
  } cases[] = {
      {"-t1 d in /dev/stdout", 0, "A", "\n12 -> 1, "},
      {"-t1 d in /dev/fd/1", 0, "A", "decompressing..."},
      {"-pnosuch d in /dev/stdout", 2, "", "cannot open nosuch: No such file or directory\n"},
      {"d nosuch /dev/stdout", 2, "", "cannot open nosuch\n"},
      {"x in /dev/stdout", 1, "", "Usage: "},
      {"-t5000 d in /dev/stdout", 1, "", "Usage: "},
      {"d cut /dev/stdout", 5, "", "is damaged"},
      {"e nosuch /dev/stdout", 2, "", "cannot open nosuch\n"},
      {"-pnosuch e in -", 2, "", "cannot open nosuch: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    Result r = run(c.args, "| cat >" + path(".out"));
    EXPECT_EQ(r.out, c.data);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The status of scrimp, not of cat.
    std::string cmd = "cd " + dir + " && " + SCRIMP_BINARY + " " + c.args + " >/dev/null 2>&1";
    int raw = std::system(cmd.c_str());
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, c.status);
  }
  // Standard output redirected to the regular file that is also the output.
  Result r = run("-pnosuch d in same", ">" + path("same"));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(file_or_empty(path("same")), "");
  EXPECT_NE(r.err.find("cannot open nosuch"), std::string::npos);
}

// --help prints the usage and the options on standard output, --version the
// version the build defines; both exit 0, alone or among the options.
TEST_F(Cli, HelpAndVersion) {
  for (const char* args : {"--help", "-t2 --help e in out"}) {
    SCOPED_TRACE(args);
    Result r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind(std::string("Usage: ") + SCRIMP_BINARY + " e|d in out\n", 0), 0u) << r.out;
    for (const char* option : {"-tN", "-cN", "-pFILE", "--help", "--version", "4096"})
      EXPECT_NE(r.out.find(option), std::string::npos) << option;
    EXPECT_EQ(r.err.rfind(kBanner, 0), 0u);
  }
  for (const char* args : {"--version", "--version e in out"}) {
    SCOPED_TRACE(args);
    Result r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("scrimp ") + SCRIMP_VERSION + "\n");
  }
  EXPECT_FALSE(exists(path("out")));
}

// An output that names the input would be truncated before the input is
// read: refused, whatever the spelling, with the input untouched.
TEST_F(Cli, OutputThatIsTheInputIsRefused) {
  const std::string original = file_or_empty(path("in"));
  ASSERT_EQ(link(path("in").c_str(), path("hard").c_str()), 0);
  ASSERT_EQ(symlink("in", path("soft").c_str()), 0);
  mkdir(path("sub").c_str(), 0755);
  for (const char* out : {"in", "./in", "sub/../in", "hard", "soft"}) {
    for (const char* mode : {"e", "d"}) {
      SCOPED_TRACE(std::string(mode) + " " + out);
      Result r = run(std::string(mode) + " in " + out);
      EXPECT_EQ(r.status, 3);
      EXPECT_NE(r.err.find("same file"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(out), std::string::npos);
      EXPECT_EQ(file_or_empty(path("in")), original);
    }
  }
  // The input given through a link, the output by its real name.
  Result r = run("e soft in");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(file_or_empty(path("in")), original);
}

// Inputs must be regular files or streams; a directory or a device is
// refused without being opened.
TEST_F(Cli, InputThatIsNotARegularFileOrAPipeIsRefused) {
  mkdir(path("folder").c_str(), 0755);
  for (const char* in : {"folder", "/dev/null", "/dev/zero"}) {
    for (const char* mode : {"e", "d"}) {
      SCOPED_TRACE(std::string(mode) + " " + in);
      Result r = run(std::string(mode) + " " + in + " out");
      EXPECT_EQ(r.status, 2);
      EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
      EXPECT_FALSE(exists(path("out")));
    }
  }
  // Standard input that is a device is refused too (it never waits on a terminal).
  for (const char* mode : {"e", "d"}) {
    Result r = run(std::string(mode) + " - out", ">" + path(".out") + " </dev/null");
    EXPECT_EQ(r.status, 2) << mode;
    EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(path("out")));
  }
}

// A file whose size does not tell its length (procfs reports 0 bytes) would
// otherwise be taken for an empty input.
TEST_F(Cli, InputWhoseLengthCannotBeToldIsRefused) {
  Result r = run("e /proc/self/status out");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("cannot tell the length"), std::string::npos) << r.err;
}

// Compression reads its output back between passes: it must be a regular file
// or a new path. A FIFO is refused before it is opened (opening one for
// writing blocks), a device too.
TEST_F(Cli, CompressionOutputMustBeARegularFile) {
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
  mkdir(path("folder").c_str(), 0755);
  for (const char* out : {"fifo", "/dev/null", "folder"}) {
    SCOPED_TRACE(out);
    Result r = run(std::string("e in ") + out);
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
  }
  ASSERT_EQ(symlink("new", path("dangling").c_str()), 0);  // a new path through a link
  EXPECT_EQ(run("e in dangling").status, 0);
}

// Decompression writes its output once, forward: a pipe or device is fine.
// When the output is standard output itself the messages go to standard
// error, so they do not mix with the data.
TEST_F(Cli, DecompressionOutputMayBeAPipeOrDevice) {
  Result r = run("-t1 d in /dev/null");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("decompressing..."), std::string::npos);

  r = run("-t1 d in /dev/stdout", "| cat >" + path(".out"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("Using"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("Using single-threaded mode, optimizing for 1 core, decompressing...\n"),
            std::string::npos);
  // A pipe has no length to measure: the report gives the bytes written.
  std::smatch sizes;
  ASSERT_TRUE(std::regex_search(r.err, sizes, std::regex("\n12 -> ([0-9]+), [0-9]+ sec\n"))) << r.err;
  EXPECT_EQ(sizes[1].str(), std::to_string(r.out.size()));

  // Standard output redirected to a regular file that is also the output.
  r = run("-t1 d in /dev/stdout");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("Using"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("decompressing..."), std::string::npos);
}

// Lengths are taken in 64 bits: decompression does not refuse a compressed
// file for its length (a sparse file stands in for a big one). Compression
// of inputs of 2^31 bytes and more is in the long tier (members).
TEST_F(Cli, LargeInputs) {
  ASSERT_EQ(std::system(("truncate -s 2147483648 " + path("bigz")).c_str()), 0);
  Result r = run("-t1 d bigz out");
  EXPECT_NE(r.status, 2);
  EXPECT_EQ(r.err.find("too large"), std::string::npos) << r.err;
  if (r.status == 0) {
    EXPECT_NE(r.out.find("2147483648 -> "), std::string::npos) << r.out;
  }
}

// A sysfs file reports 4096 bytes but holds a few: every pass of the
// compression ends early. That is a failure with a clear message and a
// non-zero status, never zeros coded as data, and the output that this run
// created is removed. (Active once the compression pipeline writes output.)
TEST_F(Cli, InputThatEndsEarlyIsAFailure) {
  const char* sysfs = "/sys/devices/system/cpu/online";
  struct stat st;
  if (stat(sysfs, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 64) GTEST_SKIP() << "no sysfs";
  if (run("e in probe").status != 0 || file_or_empty(path("probe")).empty())
    GTEST_SKIP() << "compression writes no output yet";
  Result r = run(std::string("e ") + sysfs + " out");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("cannot read"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(sysfs), std::string::npos);
  EXPECT_FALSE(exists(path("out")));
}

// A stream to compress (standard input as "-" or /dev/stdin, a FIFO) is
// copied into an unnamed file in the output's folder first: the result is
// the file's own, the report gives the stream's length, and no copy is left
// in the folder afterwards. "./-" is a file of that name, not standard input.
TEST_F(Cli, CompressionTakesAPipeAsItTakesAFile) {
  const std::string text = scrimp::testing::fixture_text("corpus/canterbury/alice29.txt").substr(0, 30000);
  ASSERT_EQ(text.size(), 30000u);
  write_file(path("text"), text);
  write_file(path("-"), text);
  mkdir(path("sub").c_str(), 0755);
  ASSERT_EQ(run("-t2 e text ref.sc").status, 0);
  const std::string ref = file_or_empty(path("ref.sc"));
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
  const struct {
    const char* args;
    const char* feed;
    const char* redirect;
  } cases[] = {
      {"-t2 e - sub/out.sc", "cat text", ""},      {"-t2 e /dev/stdin sub/out.sc", "cat text", ""},
      {"-t2 e - sub/out.sc", "", " <text"},  // standard input that is a file
      {"-t2 e ./- sub/out.sc", "", " </dev/null"}, {"-c0 -t1 e fifo sub/out.sc", "(cat text >fifo &)", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.feed) + " | " + c.args + c.redirect);
    std::remove(path("sub/out.sc").c_str());
    Result r = run(c.args, ">" + path(".out") + c.redirect, c.feed);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(file_or_empty(path("sub/out.sc")) == ref);
    EXPECT_NE(r.out.find("\n30000 -> " + std::to_string(ref.size()) + ", "), std::string::npos) << r.out;
    EXPECT_EQ(names_in(path("sub")), std::vector<std::string>{"out.sc"});
  }
  // An empty stream gives an empty output, as an empty file does.
  Result r = run("e - sub/out.sc", "", "true");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(file_or_empty(path("sub/out.sc")), "");
  EXPECT_NE(r.out.find("\n0 -> 0, "), std::string::npos) << r.out;
}

// Decompression reads a stream forward to its end: the checks at the end of
// the coded stream are those a file gets, with the same result, and the
// report gives the bytes read.
TEST_F(Cli, DecompressionReadsAPipeToItsEnd) {
  const std::string text = scrimp::testing::fixture_text("corpus/canterbury/alice29.txt").substr(0, 30000);
  write_file(path("text"), text);
  ASSERT_EQ(run("-t2 e text ref.sc").status, 0);
  const std::string ref = file_or_empty(path("ref.sc"));
  const struct {
    const char* name;
    std::string bytes;
    int status;
  } cases[] = {
      {"whole.sc", ref, 0},
      {"trailing.sc", ref + "xyz", 5},
      {"cut.sc", ref.substr(0, ref.size() - 20), 5},
      {"empty.sc", "", 0},
  };
  auto message = [](const std::string& err) { return err.substr(err.find("is damaged")); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path(c.name), c.bytes);
    std::remove(path("back").c_str());
    Result file = run(std::string("-t2 d ") + c.name + " back");
    const std::string from_file = file_or_empty(path("back"));
    std::remove(path("back").c_str());
    Result pipe = run("-t2 d - back", "", std::string("cat ") + c.name);
    EXPECT_EQ(file.status, c.status);
    EXPECT_EQ(pipe.status, c.status);
    if (c.status == 0) {
      EXPECT_TRUE(file_or_empty(path("back")) == from_file);
      EXPECT_EQ(pipe.out, file.out.substr(0, file.out.rfind(", ")) + pipe.out.substr(pipe.out.rfind(", ")));
    } else {
      EXPECT_EQ(message(pipe.err), message(file.err));
      EXPECT_FALSE(exists(path("back")));
    }
  }
  Result r = run("-t2 d - back", "", "cat whole.sc");
  EXPECT_TRUE(file_or_empty(path("back")) == text);
  EXPECT_NE(r.out.find("\n" + std::to_string(ref.size()) + " -> 30000, "), std::string::npos) << r.out;
  r = run("-t2 d - back", "", "cat trailing.sc");
  EXPECT_NE(r.err.find("bytes follow the end of its coded stream (3)"), std::string::npos) << r.err;
}

// A compression killed while it copies its input leaves no copy behind: the
// copy has no name in the folder at any time.
TEST_F(Cli, KilledRunLeavesNoCopyOfItsInput) {
  mkdir(path("sub").c_str(), 0755);
  std::string cmd = "cd " + dir + " && (head -c 300000 /dev/urandom; sleep 3) | timeout -s KILL 1 " +
                    SCRIMP_BINARY + " e - sub/out.sc >/dev/null 2>&1";
  int raw = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 137);  // killed, while the stream was still open
  for (const auto& name : names_in(path("sub"))) EXPECT_EQ(name, "out.sc");
}

// On a terminal a progress line on standard error shows the phases and is
// erased before the report; the compressed bytes are the same as without it.
// When standard error is not a terminal (standard output still is) nothing
// of it is written. The terminal is a pseudo-terminal made by script(1).
TEST_F(Cli, ProgressLineOnlyOnATerminal) {
  if (std::system("script -qc true /dev/null >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1)";
  write_file(path("text"), scrimp::testing::fixture_text("corpus/canterbury/plrabn12.txt"));
  ASSERT_EQ(run("-t2 e text plain.sc").status, 0);
  auto under_pty = [&](const std::string& args, const std::string& log, const std::string& before = "") {
    std::string cmd = "cd " + dir + " && timeout 120 script -qc '" + before + SCRIMP_BINARY + " " + args +
                      "' " + log + " >/dev/null 2>&1";
    return std::system(cmd.c_str());
  };
  ASSERT_EQ(under_pty("-t2 e text tty.sc", "tty.log"), 0);
  EXPECT_TRUE(file_or_empty(path("tty.sc")) == file_or_empty(path("plain.sc")));
  const std::string screen = file_or_empty(path("tty.log"));
  for (const char* phase : {"\rscrimp: sorting ", "\rscrimp: coding "})
    EXPECT_NE(screen.find(phase), std::string::npos) << phase;
  EXPECT_TRUE(std::regex_search(
      screen, std::regex("\rscrimp: [a-z ]+ +[0-9]+% at [0-9.]+ MB/s, [0-9:]+ left\x1b\\[K")));
  // The last drawing is erased before the report begins.
  size_t report = screen.find("Compressed model space");
  ASSERT_NE(report, std::string::npos);
  EXPECT_EQ(screen.substr(report - 4, 4), "\r\x1b[K");
  EXPECT_EQ(screen.find("scrimp: ", report), std::string::npos);

  ASSERT_EQ(under_pty("-t2 d tty.sc back", "d.log"), 0);
  EXPECT_TRUE(file_or_empty(path("back")) == file_or_empty(path("text")));
  EXPECT_NE(file_or_empty(path("d.log")).find("\rscrimp: decoding "), std::string::npos);

  // A terminal of 30 columns: every drawing fits in 29, so none wraps; the
  // three reads of the input are named, not shown as one read at 100%.
  ASSERT_EQ(under_pty("-t2 e text narrow.sc", "narrow.log", "stty cols 30; "), 0);
  const std::string narrow = file_or_empty(path("narrow.log"));
  int drawings = 0;
  for (size_t at = narrow.find("\rscrimp: "); at != std::string::npos;
       at = narrow.find("\rscrimp: ", at + 1)) {
    size_t end = narrow.find("\x1b[K", at);
    ASSERT_NE(end, std::string::npos);
    EXPECT_LE(end - at - 1, 29u) << narrow.substr(at + 1, end - at - 1);
    ++drawings;
  }
  EXPECT_GT(drawings, 0);
  EXPECT_EQ(narrow.find("reading 100%"), std::string::npos);

  // Standard error redirected to a file: no line, there or on the terminal.
  ASSERT_EQ(under_pty("-t2 e text quiet.sc 2>quiet.err", "quiet.log"), 0);
  EXPECT_TRUE(file_or_empty(path("quiet.sc")) == file_or_empty(path("plain.sc")));
  EXPECT_EQ(file_or_empty(path("quiet.err")),
            std::string(kBanner) + ", a Burrows-Wheeler and context-mixing file compressor\n");
  EXPECT_EQ(file_or_empty(path("quiet.log")).find("\rscrimp"), std::string::npos);
  EXPECT_EQ(file_or_empty(path("quiet.log")).find("\x1b["), std::string::npos);
}

// -b takes 1M to 256M with an optional k, M or G; anything else is a usage
// error that opens no file. A member file restores, and its member size
// never depends on -t.
// Three members of 1 MiB restored at the same time: each written at its
// place of a regular output (also one already holding bytes, through
// standard output), in order through scratch files to one open for
// appending or to a pipe; a damaged member among them fails the run with
// status 5 and leaves no output.
TEST_F(Cli, MembersInFlightRestoreEachInItsPlace) {
  std::string text;
  for (const char* name : {"kennedy.xls", "ptt5", "plrabn12.txt", "lcet10.txt"})
    text += scrimp::testing::fixture_text(std::string("corpus/canterbury/") + name);
  text.resize((2 << 20) + 100000);
  write_file(path("text"), text);
  ASSERT_EQ(run("-b1M -t3 e text packed").status, 0);
  ASSERT_EQ(run("-t3 d packed back").status, 0);
  EXPECT_TRUE(file_or_empty(path("back")) == text);
  const struct {
    const char* redirect;
    const char* head;  // what the output held before
  } outputs[] = {{">>back2", "before"}, {"| cat >back2", ""}};
  for (const auto& o : outputs) {
    SCOPED_TRACE(o.redirect);
    write_file(path("back2"), o.head);
    ASSERT_EQ(run("-t3 d packed -", o.redirect).status, 0);
    EXPECT_TRUE(file_or_empty(path("back2")) == o.head + text);
  }
  // Standard output open at an offset past the start of its file.
  const std::string after_head = "cd " + dir +
                                 " && { printf before; " SCRIMP_BINARY
                                 " -t3 d packed - 2>/dev/null; } >back2";
  ASSERT_EQ(std::system(after_head.c_str()), 0);
  EXPECT_TRUE(file_or_empty(path("back2")) == "before" + text);

  std::string damaged = file_or_empty(path("packed"));
  damaged[damaged.size() / 2] ^= 0x20;  // the second member
  write_file(path("bad"), damaged);
  const std::vector<std::string> before = names_in(dir);
  Result r = run("-t3 d bad restored");
  EXPECT_EQ(r.status, 5);
  EXPECT_NE(r.err.find("bad is damaged: member 2 of 3"), std::string::npos) << r.err;
  EXPECT_FALSE(exists(path("restored")));
  EXPECT_EQ(names_in(dir), before);
}

TEST_F(Cli, MemberSizes) {
  write_file(path("in"), scrimp::testing::fixture_text("corpus/canterbury/fields.c"));
  for (const char* bad : {"-b", "-b0", "-b1023k", "-b257M", "-b1G", "-b1X", "-bM", "-b1M2"}) {
    SCOPED_TRACE(bad);
    Result r = run(std::string(bad) + " e in out");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("member size"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(path("out")));
  }
  for (const char* good : {"-b1M", "-b1024k", "-b256M", "-b1048576"}) {
    SCOPED_TRACE(good);
    ASSERT_EQ(run(std::string(good) + " -t1 e in a").status, 0);
    ASSERT_EQ(run(std::string(good) + " -t3 -c0 e in b").status, 0);
    EXPECT_EQ(file_or_empty(path("a")), file_or_empty(path("b")));
    ASSERT_EQ(run("d a back").status, 0);
    EXPECT_EQ(file_or_empty(path("back")), file_or_empty(path("in")));
  }
  // -m bounds the members in flight, never the file.
  for (const char* bad : {"-m", "-m0", "-m1023k", "-m2048G", "-m5X"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(run(std::string(bad) + " -b1M e in out").status, 1);
  }
  ASSERT_EQ(run("-b1M -m1M -t4 e in m1").status, 0);
  ASSERT_EQ(run("-b1M -m1G -t4 e in m2").status, 0);
  EXPECT_EQ(file_or_empty(path("m1")), file_or_empty(path("a")));
  EXPECT_EQ(file_or_empty(path("m2")), file_or_empty(path("a")));
  // A damaged member: status 5, the member named, no output left.
  std::string damaged = file_or_empty(path("a"));
  damaged[damaged.size() / 3] ^= 0x20;
  write_file(path("bad"), damaged);
  Result r = run("d bad restored");
  EXPECT_EQ(r.status, 5);
  EXPECT_NE(r.err.find("bad is damaged: member 1 of 1 (at offset 15)"), std::string::npos) << r.err;
  EXPECT_FALSE(exists(path("restored")));
}

}  // namespace
