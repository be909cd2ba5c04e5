// The test data: the files the repository carries in tests/data (golden
// files, small real files), and the large real files that scripts/get-corpus
// fetches for the long tier and the benchmarks.
//
// A test never passes on missing data: every reader here throws
// MissingFixture, naming the path, when a file cannot be read, and the test
// framework reports that as the test's failure.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace scrimp::testing {

struct MissingFixture : std::runtime_error {
  explicit MissingFixture(const std::string& path, const std::string& hint = "")
      : std::runtime_error("cannot read the test data file " + path +
                           (hint.empty() ? "" : " (" + hint + ")")) {}
};

// The bytes of a file; throws MissingFixture when it cannot be opened or read.
inline std::vector<uint8_t> file_bytes(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw MissingFixture(path);
  std::vector<uint8_t> data;
  uint8_t buffer[1 << 16];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) data.insert(data.end(), buffer, buffer + got);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) throw MissingFixture(path);
  return data;
}

inline std::string file_text(const std::string& path) {
  std::vector<uint8_t> bytes = file_bytes(path);
  return std::string(bytes.begin(), bytes.end());
}

#ifdef SCRIMP_DATA_DIR
// A path inside tests/data, e.g. "golden/expected/sum.sc" or
// "corpus/canterbury/alice29.txt".
inline std::string fixture_path(const std::string& relative) {
  return std::string(SCRIMP_DATA_DIR) + "/" + relative;
}

inline std::vector<uint8_t> fixture_bytes(const std::string& relative) {
  return file_bytes(fixture_path(relative));
}
inline std::string fixture_text(const std::string& relative) { return file_text(fixture_path(relative)); }

// The real files kept in tests/data/corpus: the Canterbury files by name
// (in corpus/canterbury/), and every file by its path inside tests/data
// (the two large ones xz-compressed). The lists are fixed here rather than
// read from the folders, so that a missing file fails its own test instead
// of vanishing from the suite.
inline const std::vector<std::string>& canterbury_files() {
  static const std::vector<std::string> names = {"alice29.txt", "asyoulik.txt", "cp.html",    "fields.c",
                                                 "grammar.lsp", "kennedy.xls",  "lcet10.txt", "plrabn12.txt",
                                                 "ptt5",        "sum",          "xargs.1"};
  return names;
}
inline std::vector<std::string> corpus_fixtures() {
  std::vector<std::string> paths;
  for (const std::string& name : canterbury_files()) paths.push_back("corpus/canterbury/" + name);
  paths.push_back("corpus/large/bible.txt.xz");
  paths.push_back("corpus/large/world192.txt.xz");
  return paths;
}

// One golden file: its input (a path inside tests/data) and its name; the
// compressed file is golden/expected/<name>.sc.
struct GoldenCase {
  std::string input;
  std::string name;
  uint64_t bytes = 0;  // the input's length, as the manifest gives it
};

// The golden files listed in golden/MANIFEST.tsv. Test registration calls
// this, so it never throws: without the manifest it returns one case whose
// input is the manifest itself, and the test of that case fails naming it.
inline std::vector<GoldenCase> golden_cases() {
  std::vector<GoldenCase> cases;
  std::string manifest;
  try {
    manifest = fixture_text("golden/MANIFEST.tsv");
  } catch (const MissingFixture&) {
    return {GoldenCase{"golden/MANIFEST.tsv", "MANIFEST_tsv_missing"}};
  }
  size_t at = manifest.find('\n');  // column names
  while (at != std::string::npos && at + 1 < manifest.size()) {
    const size_t end = manifest.find('\n', at + 1);
    std::string line = manifest.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    at = end;
    const size_t tab = line.find('\t');
    const std::string input = line.substr(0, tab);
    if (input.empty()) continue;
    const uint64_t bytes = tab == std::string::npos ? 0 : std::strtoull(line.c_str() + tab + 1, nullptr, 10);
    cases.push_back({input, input.substr(input.rfind('/') + 1), bytes});
  }
  return cases;
}
#endif

// Where the large real files are: $SCRIMP_CORPUS, else ~/.cache/corpus.
inline std::string large_corpus_folder() {
  if (const char* dir = std::getenv("SCRIMP_CORPUS"); dir && *dir) return dir;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.cache/corpus";
}

// A large real file by name, e.g. "gcide.dict" (the benchmarks' default
// inputs).
inline std::string large_corpus_file(const std::string& name) { return large_corpus_folder() + "/" + name; }

// That folder, or empty when it holds no MANIFEST.tsv (scripts/get-corpus
// writes one last): the long tier skips then.
inline std::string large_corpus_dir() {
  const std::string dir = large_corpus_folder();
  if (std::FILE* f = std::fopen((dir + "/MANIFEST.tsv").c_str(), "rb")) {
    std::fclose(f);
    return dir;
  }
  return "";
}

// What a long-tier test prints when it skips for want of the large files.
inline const char* kFetchLargeCorpus =
    "no large corpus: run scripts/get-corpus ~/.cache/corpus (or set SCRIMP_CORPUS to its folder)";

}  // namespace scrimp::testing
