// The file format, checked against compressed files written by independent
// implementations: a round trip alone cannot show that the bytes are right.
// Every golden file must be reproduced byte for byte (with -t2, and for the
// inputs below 200 KB also with -c0 -t1) and restored by the decompressor.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "roundtrip_helpers.h"
#include "testing/fixture.h"

namespace scrimp::roundtrip {
namespace {

using testing::golden_cases;
using testing::GoldenCase;

// Files on which scrimp, reading the text, disagrees with the golden file;
// each entry says which sentence decides it. Empty: every file matches.
const std::map<std::string, std::string> kDisputed = {};

class Golden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(Golden, ReproducedAndRestored) {
  const GoldenCase& c = GetParam();
  ScratchDir dir;
  std::string log = dir.file("log");
  std::string input = testing::fixture_path(c.input);
  const std::string expected_path = testing::fixture_path("golden/expected/" + c.name + ".sc");
  std::string expected = testing::file_text(expected_path);
  std::string original = testing::file_text(input);
  ASSERT_EQ(original.size(), c.bytes);

  std::vector<std::vector<std::string>> option_sets{{"-t2"}};
  if (c.bytes < 200000) option_sets.push_back({"-c0", "-t1"});
  auto disputed = kDisputed.find(c.input);
  for (const auto& options : option_sets) {
    std::string out = dir.file("out.sc");
    ASSERT_TRUE(compress(input, out, options, log)) << options[0];
    std::string produced = testing::file_text(out);
    if (disputed != kDisputed.end()) {
      RecordProperty("disputed", disputed->second);
      std::cout << "[ DISPUTED ] " << c.input << ": " << disputed->second << "\n";
    } else {
      EXPECT_TRUE(produced == expected)
          << c.input << " with " << options[0] << ": " << hex_prefix_diff(produced, expected);
    }
  }
  for (const char* mode : {"-c1", "-c0"}) {
    std::string restored_path = dir.file("restored");
    ASSERT_TRUE(decompress(expected_path, restored_path, {mode, "-t2"}, log));
    std::string restored = testing::file_text(restored_path);
    EXPECT_TRUE(restored == original)
        << c.input << " " << mode << ": " << hex_prefix_diff(restored, original);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, Golden, ::testing::ValuesIn(golden_cases()),
                         [](const ::testing::TestParamInfo<GoldenCase>& info) {
                           std::string name = std::filesystem::path(info.param.input).filename();
                           for (char& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

}  // namespace
}  // namespace scrimp::roundtrip
