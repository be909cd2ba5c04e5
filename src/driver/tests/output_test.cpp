// The output of the built program: a run that fails or is stopped leaves
// nothing at the output path and keeps the file that was there; a finished
// output takes the input's permission bits; "-" is standard output.
//
// The signal tests run a build of the program that stops at a named point of
// the run (tests/pausing_main.cpp) and send the signal there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "driver/tests/damage_helpers.h"
#include "testing/scratch_files.h"

namespace {

using scrimp::testing::file_or_empty;
using scrimp::testing::names_in;
using scrimp::testing::write_file;

mode_t mode_of(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Text made of a few hundred short words, the same on every call.
std::string words(size_t size) {
  uint32_t state = 12345;
  auto next = [&] { return state = state * 1103515245u + 12345u, state >> 16; };
  std::vector<std::string> vocabulary;
  for (int i = 0; i < 300; ++i) {
    std::string w;
    for (uint32_t n = 2 + next() % 7; n > 0; --n) w += static_cast<char>('a' + next() % 10);
    vocabulary.push_back(w);
  }
  std::string text;
  while (text.size() < size) text += vocabulary[next() % vocabulary.size()] + (next() % 13 ? " " : "\n");
  text.resize(size);
  return text;
}

// Bytes that do not compress.
std::string noise(size_t size) {
  uint64_t state = 88172645463325252ull;
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    c = static_cast<char>(state >> 32);
  }
  return bytes;
}

const char* const kOldFile = "the user's file, which must survive\n";

int shell(const std::string& command) {
  int raw = std::system(command.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Each test works in a fresh folder with an input text "in" (mode 0644), its
// compressed file "in.sc", and an empty folder "out" that receives outputs.
struct Output : ::testing::Test {
  std::string dir;
  std::string text;
  void SetUp() override {
    char name[] = "/tmp/scrimp-output-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
    text = words(3000);
    write_file(path("in"), text);
    chmod(path("in").c_str(), 0644);
    ASSERT_EQ(mkdir(path("out").c_str(), 0755), 0);
    ASSERT_EQ(shell("cd " + dir + " && " + SCRIMP_BINARY + " -t2 e in in.sc >/dev/null 2>&1"), 0);
  }
  void TearDown() override { shell("rm -rf " + dir); }
  std::string path(const std::string& name) const { return dir + "/" + name; }

  // Runs a shell command in dir; "scrimp" in it stands for the program.
  int sh(const std::string& command) {
    std::string expanded = command;
    const std::string program = std::string(SCRIMP_BINARY) + " ";
    for (size_t at = 0; (at = expanded.find("scrimp ", at)) != std::string::npos; at += program.size())
      expanded.replace(at, 7, program);
    return shell("cd " + dir + " && " + expanded);
  }

  // What the folder "out" held before a run, and checks that it holds the
  // same after one that failed: no new name, the old file unchanged.
  void expect_out_as_before(bool had_old_file) {
    if (had_old_file) {
      EXPECT_EQ(names_in(path("out")), std::vector<std::string>{"target"});
      EXPECT_EQ(file_or_empty(path("out/target")), kOldFile);
    } else {
      EXPECT_EQ(names_in(path("out")), std::vector<std::string>{});
    }
  }
  void put_old_file(bool wanted) {
    std::remove(path("out/target").c_str());
    if (wanted) write_file(path("out/target"), kOldFile);
  }
};

// A run of the pausing build, its standard error on a pipe that the test reads.
struct Paused {
  pid_t pid = -1;
  int err = -1;
  std::string seen;  // what it wrote to standard error so far

  Paused(const std::string& dir, const std::vector<std::string>& args, const char* point, bool named_temp) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      // Every stop signal with its default action, as from a shell, and no core file.
      for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ}) signal(s, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      struct rlimit no_core {
        0, 0
      };
      setrlimit(RLIMIT_CORE, &no_core);
      int null = open("/dev/null", O_RDWR);
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      dup2(fds[1], STDERR_FILENO);
      close(fds[0]);
      if (chdir(dir.c_str()) != 0) _exit(126);
      setenv("SCRIMP_PAUSE_AT", point, 1);
      if (named_temp) setenv("SCRIMP_NAMED_TEMP", "1", 1);
      std::vector<char*> argv{const_cast<char*>(SCRIMP_PAUSING_BINARY)};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(SCRIMP_PAUSING_BINARY, argv.data());
      _exit(127);
    }
    close(fds[1]);
    err = fds[0];
  }
  ~Paused() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (err >= 0) close(err);
  }

  // Reads standard error until the run reports the pause; false on its end
  // or after 20 seconds.
  bool reached(const char* point) {
    const std::string line = std::string("paused at ") + point + "\n";
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (seen.find(line) == std::string::npos) {
      pollfd p{err, POLLIN, 0};
      if (poll(&p, 1, 100) < 0 || std::chrono::steady_clock::now() > give_up) return false;
      if (!(p.revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      ssize_t got = read(err, buffer, sizeof buffer);
      if (got <= 0) return false;
      seen.append(buffer, static_cast<size_t>(got));
    }
    return true;
  }

  // Sends the signal and returns the wait status.
  int stop(int signal_number) {
    kill(pid, signal_number);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    return status;
  }
};

// Each of the signals that stop a run, at each point where a run has
// something to lose: before the output exists, once it exists empty, with the
// scratch stream in it (compression) or the first restored bytes
// (decompression), and once it is complete but not yet named. The process
// must end by that signal (so the shell sees it), with the output's folder as
// it was: no partial file, no temporary name, the old file at the path
// intact (and with no old file, nothing at all, checked for one signal).
void stop_at_every_point(Output& t, bool named_temp) {
  const struct {
    int number;
    const char* name;
  } signals[] = {{SIGINT, "INT"},   {SIGTERM, "TERM"}, {SIGHUP, "HUP"},
                 {SIGQUIT, "QUIT"}, {SIGPIPE, "PIPE"}, {SIGXFSZ, "XFSZ"}};
  const struct {
    const char* mode;
    const char* input;
    const char* point;
  } points[] = {
      {"e", "in", "opening"},      {"e", "in", "created"},     {"e", "in", "scratch"},
      {"e", "in", "complete"},     {"d", "in.sc", "opening"},  {"d", "in.sc", "created"},
      {"d", "in.sc", "restoring"}, {"d", "in.sc", "complete"},
  };
  for (const auto& p : points) {
    for (const auto& s : signals) {
      for (bool old_file : {true, false}) {
        if (!old_file && s.number != SIGINT) continue;
        SCOPED_TRACE(std::string(p.mode) + " at " + p.point + ", SIG" + s.name +
                     (old_file ? ", old file" : ""));
        t.put_old_file(old_file);
        Paused run(t.dir, {"-t2", p.mode, p.input, "out/target"}, p.point, named_temp);
        ASSERT_TRUE(run.reached(p.point)) << run.seen;
        if (named_temp && std::string(p.point) != "opening") {
          // The staged file is there under its temporary name while the run waits.
          EXPECT_EQ(names_in(t.path("out")).size(), old_file ? 2u : 1u);
        }
        int status = run.stop(s.number);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == s.number) << std::hex << status;
        t.expect_out_as_before(old_file);
      }
    }
  }
}

// The output staged without a name (O_TMPFILE).
TEST_F(Output, StoppedRunLeavesTheFolderAsItWas) { stop_at_every_point(*this, false); }

// The output staged under a temporary name (a file system without
// O_TMPFILE): only the signal handler can remove that name.
TEST_F(Output, StoppedRunRemovesItsTemporaryName) { stop_at_every_point(*this, true); }

// A run that has nothing to lose is not held up: a pause point it does not
// reach, and the output is in place as usual.
TEST_F(Output, PausingBuildRunsThroughWithoutAPausePoint) {
  Paused run(dir, {"-t2", "e", "in", "out/target"}, "nowhere", true);
  EXPECT_FALSE(run.reached("nowhere"));
  int status = 0;
  waitpid(run.pid, &status, 0);
  run.pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(file_or_empty(path("out/target")), file_or_empty(path("in.sc")));
  EXPECT_EQ(names_in(path("out")), std::vector<std::string>{"target"});
}

// A write that fails for a file-size limit: by default the limit's signal
// ends the run, and with that signal ignored the write error does (status 4,
// with the reason). Either way the folder is as it was.
TEST_F(Output, FileSizeLimitLeavesTheFolderAsItWas) {
  write_file(path("big"), words(30000));
  ASSERT_EQ(sh("scrimp -t2 e big big.sc >/dev/null 2>&1"), 0);
  ASSERT_GT(file_or_empty(path("big.sc")).size(), 5000u);
  for (const char* args : {"-t2 e big out/target", "-t2 -c0 e big out/target", "-t2 d big.sc out/target"}) {
    SCOPED_TRACE(args);
    put_old_file(true);
    // 4 blocks (2 or 4 KB, as the shell counts them): less than the scratch
    // stream, the archive and the restored text.
    std::string limited = "ulimit -f 4; exec scrimp " + std::string(args) + " >/dev/null 2>.err";
    EXPECT_EQ(sh("trap - XFSZ; (" + limited + "); echo $? >.status"), 0);
    EXPECT_EQ(file_or_empty(path(".status")), std::to_string(128 + SIGXFSZ) + "\n")
        << file_or_empty(path(".err"));
    expect_out_as_before(true);

    EXPECT_EQ(sh("(trap '' XFSZ; " + limited + ")"), 4);
    EXPECT_NE(file_or_empty(path(".err")).find("cannot write out/target: File too large"), std::string::npos)
        << file_or_empty(path(".err"));
    expect_out_as_before(true);
  }
}

// A disk that fills up: a 64 KB memory file system mounted in a private
// namespace (skipped where unshare cannot make one), and /dev/full for an
// output that is written directly.
TEST_F(Output, FullDiskLeavesTheFolderAsItWas) {
  write_file(path("noise"), noise(80000));
  ASSERT_EQ(sh("scrimp -t2 e noise noise.sc >/dev/null 2>&1"), 0);
  if (sh("unshare -rm sh -c 'mount -t tmpfs -o size=64k tmpfs out' 2>/dev/null") != 0)
    GTEST_SKIP() << "no private mount namespace";
  write_file(path("old"), kOldFile);
  for (const char* args : {"-t2 e noise small/target", "-t2 d noise.sc small/target"}) {
    SCOPED_TRACE(args);
    mkdir(path("small").c_str(), 0755);
    // The file system goes with the namespace: the script looks at it inside.
    write_file(path("full.sh"),
               std::string("mount -t tmpfs -o size=64k tmpfs small && cp old small/target || exit 1\n") +
                   SCRIMP_BINARY + " " + args + " >/dev/null 2>.err; echo $? >.status\n" +
                   "ls -A small >.names; cat small/target >.target\n");
    ASSERT_EQ(sh("unshare -rm sh full.sh"), 0);
    EXPECT_EQ(file_or_empty(path(".status")), "4\n");
    EXPECT_NE(file_or_empty(path(".err")).find("No space left on device"), std::string::npos)
        << file_or_empty(path(".err"));
    EXPECT_EQ(file_or_empty(path(".names")), "target\n");
    EXPECT_EQ(file_or_empty(path(".target")), kOldFile);
  }
  EXPECT_EQ(sh("scrimp -t2 d noise.sc /dev/full >/dev/null 2>.err"), 4);
  EXPECT_NE(file_or_empty(path(".err")).find("cannot write /dev/full: No space left on device"),
            std::string::npos)
      << file_or_empty(path(".err"));
}

// Out of memory ends a run at once ("out of mem", status 255) wherever the
// allocation fails: under each of a range of address-space limits the run
// either completes or leaves the folder as it was, and at least one limit
// stops it. The temporary name of the other way of staging goes too (the
// exit removes it). Decompression of a valid file whose declared length
// cannot be allocated stops the same way.
TEST_F(Output, OutOfMemoryLeavesTheFolderAsItWas) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "address-space limits do not apply under AddressSanitizer";
#endif
  write_file(path("huge.sc"), scrimp::damage::repeated_zero_file(0x7FFFFFFF));
  for (const char* env : {"", "export SCRIMP_NAMED_TEMP=1; "}) {
    int stopped = 0;
    for (int limit = 12000; limit <= 48000; limit += 4000) {
      SCOPED_TRACE(std::string(env) + "ulimit -v " + std::to_string(limit));
      put_old_file(true);
      int status = sh("(ulimit -v " + std::to_string(limit) + "; " + env + "exec " + SCRIMP_PAUSING_BINARY +
                      " -t1 e in out/target >.out 2>.err)");
      if (status == 0) {
        EXPECT_EQ(file_or_empty(path("out/target")), file_or_empty(path("in.sc")));
        EXPECT_EQ(names_in(path("out")), std::vector<std::string>{"target"});
        continue;
      }
      if (status == 255) {
        ++stopped;
        EXPECT_NE((file_or_empty(path(".out")) + file_or_empty(path(".err"))).find("out of mem\n"),
                  std::string::npos);
      }
      expect_out_as_before(true);
    }
    EXPECT_GT(stopped, 0) << "no limit was low enough to stop a run";
    for (bool old_file : {true, false}) {
      // Plain storage: the restored bytes alone take more than the limit (the
      // compact store of this repetitive file would fit in it).
      SCOPED_TRACE(std::string(env) + "declared length 2^31 - 1" + (old_file ? ", old file" : ""));
      put_old_file(old_file);
      EXPECT_EQ(sh("(ulimit -v 1500000; " + std::string(env) + "exec " + SCRIMP_PAUSING_BINARY +
                   " -t1 -c0 d huge.sc out/target >.out 2>&1)"),
                255);
      EXPECT_NE(file_or_empty(path(".out")).find("out of mem\n"), std::string::npos)
          << file_or_empty(path(".out"));
      expect_out_as_before(old_file);
    }
  }
}

// The finished output takes the input's permission bits, without setuid,
// setgid and sticky, in both directions and whatever file was at the path
// before (so a private input never gives a readable output); from a pipe it
// gets those of a new file, 0666 less the umask.
TEST_F(Output, PermissionBitsFollowTheInput) {
  for (mode_t mode : {0600, 0640, 0755, 04755, 02640, 01600}) {
    SCOPED_TRACE(std::to_string(mode));
    ASSERT_EQ(chmod(path("in").c_str(), mode), 0);
    write_file(path("out/in.sc"), "an older, readable archive");
    chmod(path("out/in.sc").c_str(), 0666);
    ASSERT_EQ(sh("scrimp -t2 e in out/in.sc >/dev/null 2>&1"), 0);
    EXPECT_EQ(mode_of(path("out/in.sc")), mode & 0777);
    ASSERT_EQ(sh("scrimp -t2 d out/in.sc out/back >/dev/null 2>&1"), 0);
    EXPECT_EQ(mode_of(path("out/back")), mode & 0777);
    EXPECT_EQ(file_or_empty(path("out/back")), text);
    std::remove(path("out/back").c_str());
  }
  for (const char* mask : {"022", "077"}) {
    SCOPED_TRACE(std::string("umask ") + mask);
    const mode_t expected = 0666 & ~static_cast<mode_t>(std::strtol(mask, nullptr, 8));
    ASSERT_EQ(sh(std::string("cat in | (umask ") + mask + "; scrimp -t2 e - out/pipe.sc) >/dev/null 2>&1"),
              0);
    EXPECT_EQ(mode_of(path("out/pipe.sc")), expected);
    ASSERT_EQ(sh(std::string("cat in.sc | (umask ") + mask + "; scrimp -t2 d - out/pipe) >/dev/null 2>&1"),
              0);
    EXPECT_EQ(mode_of(path("out/pipe")), expected);
    EXPECT_EQ(file_or_empty(path("out/pipe")), text);
    std::remove(path("out/pipe.sc").c_str());
    std::remove(path("out/pipe").c_str());
  }
}

// "-" as the output is standard output in both directions, and so is a path
// that names standard output itself. Only the data goes there; the messages
// and the report go to standard error. Compression passes through a
// temporary file that is gone afterwards, so the bytes are those of a file.
TEST_F(Output, DashIsStandardOutput) {
  EXPECT_EQ(sh("cat in | scrimp -t2 e - - 2>/dev/null | scrimp -t2 d - - 2>/dev/null | cmp - in"), 0);
  const std::string archive = file_or_empty(path("in.sc"));
  const struct {
    const char* command;
    const std::string* expected;
  } cases[] = {
      {"scrimp -t2 e in - >.data 2>.err", &archive},
      {"cat in | scrimp -t1 -c0 e - - >.data 2>.err", &archive},
      {"scrimp -t2 e in /dev/stdout >.data 2>.err", &archive},
      {"scrimp -t2 e in - 2>.err | cat >.data", &archive},
      {"scrimp -t2 d in.sc - >.data 2>.err", &text},
      {"cat in.sc | scrimp -t2 d - - 2>.err | cat >.data", &text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    ASSERT_EQ(sh(std::string("mkdir -p tmp && export TMPDIR=$PWD/tmp && ") + c.command), 0)
        << file_or_empty(path(".err"));
    EXPECT_TRUE(file_or_empty(path(".data")) == *c.expected);
    const std::string err = file_or_empty(path(".err"));
    EXPECT_NE(err.find("compressing...\n"), std::string::npos) << err;
    EXPECT_NE(err.find(" -> " + std::to_string(c.expected->size()) + ", "), std::string::npos) << err;
    if (std::string(c.command).find("-pnone") != std::string::npos) {
      EXPECT_NE(err.find("cannot open none\n"), std::string::npos) << err;
    }
    EXPECT_EQ(names_in(path("tmp")), std::vector<std::string>{});
    EXPECT_EQ(mode_of(path("-")), 0u) << "no file named -";
  }
  // "./-" is still a file of that name.
  ASSERT_EQ(sh("scrimp -t2 d in.sc ./- >/dev/null 2>&1"), 0);
  EXPECT_EQ(file_or_empty(path("-")), text);
}

// Compression to standard output that is closed before the run writes to
// it: with SIGPIPE as the shell leaves it the run ends by that signal, with
// it ignored by a write error (status 4); nothing is left in the folder for
// temporary files.
TEST_F(Output, StandardOutputClosedEarly) {
  EXPECT_EQ(
      sh("mkdir -p tmp && export TMPDIR=$PWD/tmp && (scrimp -t2 e in - 2>.err; echo $? >.status) | true"), 0);
  EXPECT_EQ(file_or_empty(path(".status")), std::to_string(128 + SIGPIPE) + "\n");
  EXPECT_EQ(sh("export TMPDIR=$PWD/tmp && (trap '' PIPE; scrimp -t2 e in - 2>.err; echo $? >.status) | true"),
            0);
  EXPECT_EQ(file_or_empty(path(".status")), "4\n");
  EXPECT_NE(file_or_empty(path(".err")).find("cannot write standard output: Broken pipe"), std::string::npos)
      << file_or_empty(path(".err"));
  EXPECT_EQ(names_in(path("tmp")), std::vector<std::string>{});
}

// The output path is replaced as a whole: a symbolic link keeps pointing
// where it did and its target gets the new file; a file with another hard
// link is replaced at this path only, the other name keeping the old data.
TEST_F(Output, LinksAtTheOutputPath) {
  const std::string archive = file_or_empty(path("in.sc"));
  write_file(path("out/old"), kOldFile);
  ASSERT_EQ(symlink("old", path("out/soft").c_str()), 0);
  ASSERT_EQ(sh("scrimp -t2 e in out/soft >/dev/null 2>&1"), 0);
  struct stat st;
  ASSERT_EQ(lstat(path("out/soft").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_TRUE(file_or_empty(path("out/old")) == archive);

  ASSERT_EQ(symlink("../out/new", path("out/dangling").c_str()), 0);  // through a link, to a new path
  ASSERT_EQ(sh("scrimp -t2 e in out/dangling >/dev/null 2>&1"), 0);
  EXPECT_TRUE(file_or_empty(path("out/new")) == archive);

  write_file(path("out/first"), kOldFile);
  ASSERT_EQ(link(path("out/first").c_str(), path("out/second").c_str()), 0);
  ASSERT_EQ(sh("scrimp -t2 e in out/second >/dev/null 2>&1"), 0);
  EXPECT_TRUE(file_or_empty(path("out/second")) == archive);
  EXPECT_EQ(file_or_empty(path("out/first")), kOldFile);
  EXPECT_EQ(names_in(path("out")),
            (std::vector<std::string>{"dangling", "first", "new", "old", "second", "soft"}));
}

// A file at the output path that the user may not write is kept, as opening
// it for writing would refuse, though the folder would let the run replace it.
TEST_F(Output, FileTheUserMayNotWriteIsKept) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
  write_file(path("out/locked"), kOldFile);
  chmod(path("out/locked").c_str(), 0444);
  EXPECT_EQ(sh("scrimp -t2 e in out/locked >.out 2>/dev/null"), 3);
  EXPECT_EQ(file_or_empty(path(".out")), "cannot open out/locked\n");
  EXPECT_EQ(file_or_empty(path("out/locked")), kOldFile);
}

}  // namespace
