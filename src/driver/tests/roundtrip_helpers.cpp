/*
 * Drives the scrimp binary through the shell, so the tests exercise it as a separate process.
 * Compression and decompression differ only in the leading "e" or "d"; both funnel into one
 * runner, which appends output to a log and reduces the result to an exit status. Unpacked inputs
 * live in a scratch folder, so that object must outlive the paths taken from it.
 */
#include "roundtrip_helpers.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace scrimp::roundtrip {

namespace {

// Closes the quotes around each embedded quote, so it's becomes 'it'\''s' and the shell reads one
// word.
std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

}  // namespace

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "scrimp-rt-XXXXXX").string();
  // mkdtemp overwrites the X's in place, hence a writable, null-terminated copy; on failure path
  // stays empty.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data())) path = buffer.data();
}

ScratchDir::~ScratchDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  if (!path.empty()) std::filesystem::remove_all(path, ignored);
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

int run_scrimp(const std::vector<std::string>& args, const std::string& log, const std::string& prefix) {
  std::string command = prefix + " " + quote(SCRIMP_BINARY);
  for (const std::string& a : args) command += " " + quote(a);
  command += " >>" + quote(log) + " 2>&1";
  // Quoted a second time as a whole, because two shells parse it; the unquoted prefix therefore
  // takes effect in the inner one.
  int status = std::system(("sh -c " + quote(command)).c_str());
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::string corpus_file(const std::string& relative, const ScratchDir& dir) {
  std::string path = testing::fixture_path(relative);
  if (!std::filesystem::is_regular_file(path)) throw testing::MissingFixture(path);
  // The length test comes first because size() - 3 would wrap around on a shorter path.
  if (path.size() < 3 || path.compare(path.size() - 3, 3, ".xz") != 0) return path;
  // Only the last extension goes: a.txt.xz unpacks to a.txt.
  std::string name = std::filesystem::path(path).stem().string();
  std::string out = dir.file(name);
  std::string command = "xz -dc " + quote(path) + " > " + quote(out);
  // A failed unpack yields an empty path, not an exception, so callers must check for it.
  if (std::system(command.c_str()) != 0) return "";
  return out;
}

bool compress(const std::string& input, const std::string& output, const std::vector<std::string>& options,
              const std::string& log) {
  std::vector<std::string> args{"e"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(input);
  args.push_back(output);
  return run_scrimp(args, log) == 0;
}

bool decompress(const std::string& input, const std::string& output, const std::vector<std::string>& options,
                const std::string& log) {
  std::vector<std::string> args{"d"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(input);
  args.push_back(output);
  return run_scrimp(args, log) == 0;
}

// When one string is a prefix of the other, the reported offset is the shorter length: "ab"
// against "abc" gives 2.
std::string hex_prefix_diff(const std::string& a, const std::string& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  std::ostringstream out;
  out << "sizes " << a.size() << " and " << b.size() << ", first difference at byte " << i;
  return out.str();
}

}  // namespace scrimp::roundtrip
