// Where the benchmarks find the corpus that shared/bench/get-corpus builds:
// $SCRIMP_CORPUS, else ~/.cache/corpus (the fetcher's default folder).
#pragma once
#include <cstdlib>
#include <string>

namespace scrimp {

inline std::string corpus_file(const char* name) {
  const char* dir = std::getenv("SCRIMP_CORPUS");
  const char* home = std::getenv("HOME");
  std::string base = dir && *dir ? dir : std::string(home ? home : "") + "/.cache/corpus";
  return base + "/" + name;
}

}  // namespace scrimp
