// The text of the progress line.
#include "cli/progress_line.h"

#include <gtest/gtest.h>

#include <string>

namespace scrimp {
namespace {

TEST(ProgressLine, Text) {
  const struct {
    Phase phase;
    uint64_t done, total;
    double seconds;
    const char* text;
  } cases[] = {
      {Phase::sorting, 0, 20000000, 3.0, "scrimp: sorting   0%"},        // no speed before anything is done
      {Phase::reading, 5000000, 20000000, 0.2, "scrimp: reading  25%"},  // nor in the first half second
      {Phase::sorting, 5000000, 20000000, 20.0, "scrimp: sorting  25% at 0.25 MB/s, 1:00 left"},
      {Phase::coding, 19990000, 20000000, 100.0, "scrimp: coding  99% at 0.20 MB/s, 0:00 left"},
      {Phase::reading_back, 1000000, 1000000, 2.0, "scrimp: reading back 100% at 0.50 MB/s, 0:00 left"},
      {Phase::decoding, 1000000, 4000000, 1.0, "scrimp: decoding  25% at 1.00 MB/s, 0:03 left"},
      {Phase::inverting, 1000, 1000000000, 1.0, "scrimp: inverting   0% at 0.00 MB/s, 277:46:39 left"},
      {Phase::coding, 7, 5, 1.0, "scrimp: coding 100% at 0.00 MB/s, 0:00 left"},   // never past the total
      {Phase::reading, 12345678, 0, 2.0, "scrimp: reading 12.3 MB at 6.17 MB/s"},  // a stream: no total
  };
  for (const auto& c : cases) {
    char line[96];
    format_progress(line, sizeof line, c.phase, c.done, c.total, c.seconds);
    EXPECT_EQ(std::string(line), c.text);
  }
  // A phase that reads its data three times names the read.
  char line[96];
  format_progress(line, sizeof line, Phase::reading, 5000000, 20000000, 20.0, 2, 3);
  EXPECT_EQ(std::string(line), "scrimp: reading 2/3  25% at 0.25 MB/s, 1:00 left");
  // A file of members names the member in hand.
  format_progress(line, sizeof line, Phase::coding, 5000000, 20000000, 20.0, 0, 0, 2, 5, 20000000, 90000000);
  EXPECT_EQ(std::string(line), "scrimp: member 2/5 (22% of all), coding  25% at 0.25 MB/s, 1:00 left");
  // A terminal of 20 columns gets 19 characters: the line never wraps.
  format_progress(line, 20, Phase::reading, 5000000, 20000000, 20.0, 2, 3);
  EXPECT_EQ(std::string(line), "scrimp: reading 2/3");
  char tiny[8];
  format_progress(tiny, sizeof tiny, Phase::sorting, 1, 2, 1.0);
  EXPECT_EQ(std::string(tiny), "scrimp:");
}

}  // namespace
}  // namespace scrimp
