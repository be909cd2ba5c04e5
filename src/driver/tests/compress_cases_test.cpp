// The compression fuzz target's checks (fuzz/compress_checks.h) on its
// committed seeds and on every reproducer it has found, so that a fault
// once found stays fixed in the default suite: both storage modes, one and
// several threads, a small sort work area and a low run threshold give the
// same bytes, and decompression restores the text.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/buffer_compress.h"
#include "driver/fuzz/compress_checks.h"
#include "driver/run_settings.h"
#include "roundtrip_helpers.h"
#include "testing/fixture.h"

namespace scrimp::roundtrip {
namespace {

// Every file of seeds/compress, seeds/compress_large and
// reproducers/compress, as folder/name.
std::vector<std::string> case_files() {
  std::vector<std::string> files;
  for (const char* folder : {"seeds/compress", "seeds/compress_large", "reproducers/compress"}) {
    std::filesystem::path dir = std::filesystem::path(SCRIMP_FUZZ_DIR) / folder;
    if (!std::filesystem::is_directory(dir)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      files.push_back(std::string(folder) + "/" + entry.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

class CompressCase : public ::testing::TestWithParam<std::string> {};

TEST_P(CompressCase, AllRunsAgreeAndRestore) {
  std::string bytes = testing::file_text(std::string(SCRIMP_FUZZ_DIR) + "/" + GetParam());
  ASSERT_GT(bytes.size(), fuzz::kCompressSettingBytes) << "a case needs setting bytes and a text";
  EXPECT_EQ(fuzz::check_compression(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), "");
}

std::string case_name(const std::string& file) {
  std::string name = file.substr(0, file.rfind('/')) + "_" + std::filesystem::path(file).filename().string();
  for (char& ch : name)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Files, CompressCase, ::testing::ValuesIn(case_files()),
                         [](const auto& info) { return case_name(info.param); });

// Settings the seeds might not cover: the smallest work area with the
// lowest run threshold, and the largest threshold, on texts where a group
// overflows the work area and runs are long; and the ranked sample over
// the small covers (flag 0x80, the second byte choosing the cover).
TEST(CompressCase, SmallestAndLargestSortSettings) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += static_cast<char>("abracadabra"[i % 11] + (i % 97 == 0));
  text += std::string(2500, 'a') + "b" + std::string(2400, 'a');
  for (uint8_t tuning : {uint8_t(0x00), uint8_t(0xE0), uint8_t(0x1F)})
    for (uint8_t flags : {uint8_t(0x00), uint8_t(0x7E), uint8_t(0x80), uint8_t(0xDE)}) {
      std::string input = std::string{char(flags), char(flags == 0xDE ? 0xDA : 0x5A), char(tuning)} + text;
      EXPECT_EQ(fuzz::check_compression(reinterpret_cast<const uint8_t*>(input.data()), input.size()), "")
          << "flags " << int(flags) << " tuning " << int(tuning);
    }
}

// The work area reaches the sort: one entry below the sorter's minimum makes
// a run fail on a text where a group can overflow it, and not on one too
// short for that.
TEST(CompressCase, WorkAreaReachesTheSort) {
  RunSettings settings;
  reset_permutation(settings);
  settings.sort_work = 1065;
  for (bool compact : {true, false}) {
    settings.compact = compact;
    std::string out, error;
    std::string long_text(5000, 'q'), short_text(1000, 'q');
    EXPECT_FALSE(compress_buffer(reinterpret_cast<const uint8_t*>(long_text.data()), long_text.size(),
                                 settings, &out, &error))
        << compact;
    EXPECT_NE(error.find("work area is too small"), std::string::npos) << error;
    EXPECT_TRUE(compress_buffer(reinterpret_cast<const uint8_t*>(short_text.data()), short_text.size(),
                                settings, &out, &error))
        << compact << ": " << error;
  }
}

}  // namespace
}  // namespace scrimp::roundtrip
