// Running the scrimp executable on files, for the round-trip and golden tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "testing/fixture.h"

namespace scrimp::roundtrip {

// A fresh folder under the temporary directory, removed by the destructor.
struct ScratchDir {
  std::string path;
  ScratchDir();
  ~ScratchDir();
  std::string file(const std::string& name) const { return path + "/" + name; }
};

void write_file(const std::string& path, const std::string& bytes);

// Runs `scrimp args...` with the console output sent to `log` (appended);
// returns the exit status (-1 when it did not exit normally). `prefix` goes
// before the command (for instance "ulimit -f 8;").
int run_scrimp(const std::vector<std::string>& args, const std::string& log, const std::string& prefix = "");

// The text of a file of the test data: plain files as they are, .xz files
// unpacked (into `dir`). Returns the path of the plain file; throws
// testing::MissingFixture when the file is not there.
std::string corpus_file(const std::string& relative, const ScratchDir& dir);

// Compresses `input` with `options` into `output`, EXPECTing status 0.
bool compress(const std::string& input, const std::string& output, const std::vector<std::string>& options,
              const std::string& log);
bool decompress(const std::string& input, const std::string& output, const std::vector<std::string>& options,
                const std::string& log);

std::string hex_prefix_diff(const std::string& a, const std::string& b);

}  // namespace scrimp::roundtrip
