// The sections at the start of the golden files, read one by one with the
// container's decoders, against a reference transform of their inputs.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "driver/file_layout.h"
#include "entropy/tables.h"
#include "model/code_length_table.h"
#include "testing/fixture.h"
#include "testing/reference_bwt.h"

namespace scrimp {
namespace {

// The code-length table read from the golden files equals the rank code of the
// input's BWT: header, primary index and counts come first in the stream.
TEST(CodeLengthTable, MatchesTheGoldenFiles) {
  build_tables();
  int files = 0;
  for (const testing::GoldenCase& c : testing::golden_cases()) {
    const std::string& name = c.name;
    std::vector<uint8_t> text = testing::fixture_bytes(c.input);
    ASSERT_FALSE(text.empty()) << c.input;
    testing::ReferenceBwt bwt = testing::reference_bwt(text);
    testing::install_rank_code(bwt.last);

    std::string golden = testing::fixture_path("golden/expected/" + name + ".sc");
    std::FILE* file = std::fopen(golden.c_str(), "rb");
    ASSERT_NE(file, nullptr) << golden;
    ByteStream stream{&file};
    Header header;
    ASSERT_EQ(read_header(stream, header), HEADER_OK) << name;
    ASSERT_EQ(header.symbol_count, text.size()) << name;
    RangeCoder coder;
    start_decoding(coder, stream);
    uint32_t n = uint32_t(header.symbol_count);
    EXPECT_EQ(decode_primary_index(coder, n), bwt.primary) << name;
    uint32_t counts[256];
    ASSERT_EQ(decode_symbol_counts(coder, n, counts), COUNTS_OK) << name;
    for (int c = 0; c < 256; ++c) ASSERT_EQ(counts[c], bwt.counts[c]) << name;
    uint8_t lengths[256];
    code_length_table(coder, counts, lengths, TableDirection::decode);
    std::fclose(file);
    for (int r = 0; r < 256; ++r)
      EXPECT_EQ(lengths[r], testing::installed_rank_code().lengths[r]) << name << " rank " << r;
    ++files;
  }
  EXPECT_GT(files, 10);
}

}  // namespace
}  // namespace scrimp
