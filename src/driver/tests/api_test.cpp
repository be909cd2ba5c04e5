// The library's calls: results, failures that return, and a process that
// goes on after them.
#include "scrimp/scrimp.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "testing/fixture.h"
#include "testing/scratch_files.h"

namespace scrimp {
namespace {

std::vector<uint8_t> text() { return testing::fixture_bytes("corpus/canterbury/alice29.txt"); }

// A run that fails returns its status; the next run in the same process
// gives the right bytes.
void expect_next_run_right(const std::vector<uint8_t>& input, const std::vector<uint8_t>& expected) {
  // The run uses the default options, so it also shows that no limit or cancel flag of the failed
  // run stays behind. A failed ASSERT leaves only this helper; the calling test goes on.
  std::vector<uint8_t> again;
  Result r = compress_memory(input.data(), input.size(), &again);
  ASSERT_TRUE(r) << r.message;
  EXPECT_EQ(again, expected);
}

TEST(Api, MemoryRoundTripAndResult) {
  const std::vector<uint8_t> input = text();
  std::vector<uint8_t> packed, restored;
  Result c = compress_memory(input.data(), input.size(), &packed);
  ASSERT_TRUE(c) << c.message;
  EXPECT_EQ(c.input_bytes, input.size());
  EXPECT_EQ(c.output_bytes, packed.size());
  EXPECT_LT(packed.size(), input.size() / 3);
  EXPECT_GT(c.peak_bytes, input.size());
  Result d = decompress_memory(packed.data(), packed.size(), &restored);
  ASSERT_TRUE(d) << d.message;
  EXPECT_EQ(restored, input);
}

TEST(Api, MemoryLimitFailsTheRunCleanly) {
  std::vector<uint8_t> input = text();
  // Short input, because each of the four combinations of direction and storage mode below makes
  // six runs.
  input.resize(30000);
  std::vector<uint8_t> packed;
  ASSERT_TRUE(compress_memory(input.data(), input.size(), &packed));
  for (bool compress : {true, false}) {
    for (bool compact : {true, false}) {
      Options options;
      options.compact = compact;
      options.threads = 2;
      const std::vector<uint8_t>& in = compress ? input : packed;
      std::vector<uint8_t> out;
      // Both options and out are captured by reference: a limit set later takes effect at the next
      // call, and all calls write to the same vector.
      auto run = [&] {
        return compress ? compress_memory(in.data(), in.size(), &out, options)
                        : decompress_memory(in.data(), in.size(), &out, options);
      };
      // Without a limit set here, this run measures the peak that the limits come from: a peak of
      // 400000 gives 1000, 200000 and 399999. The test needs the peak to repeat from run to run,
      // with two threads too.
      const Result full = run();
      ASSERT_TRUE(full) << full.message;
      // Limits below the run's peak: its first allocation fails, one on the
      // way, its last.
      for (uint64_t limit : {uint64_t(1000), full.peak_bytes / 2, full.peak_bytes - 1}) {
        SCOPED_TRACE(::testing::Message() << (compress ? "compress" : "decompress") << ", limit " << limit
                                          << (compact ? ", compact" : ", plain"));
        options.memory_limit = limit;
        Result r = run();
        EXPECT_EQ(r.status, Status::out_of_memory) << r.message;
        // At the first limit, out still holds the bytes of the full run, so the failing call
        // itself must have emptied it.
        EXPECT_TRUE(out.empty());
        // An allocation that is refused must not be counted in the peak, or the peak would pass
        // the limit.
        EXPECT_LE(r.peak_bytes, limit);
      }
      expect_next_run_right(input, packed);
      options.memory_limit = full.peak_bytes;  // exactly enough
      EXPECT_TRUE(run());
    }
  }
}

TEST(Api, WriteFailureInTheMiddleFailsTheRun) {
  // /dev/full takes the restored bytes as they come and refuses every write.
  const std::vector<uint8_t> input = text();
  std::vector<uint8_t> packed;
  ASSERT_TRUE(compress_memory(input.data(), input.size(), &packed));
  testing::ScratchDir dir;
  const std::string path = dir.path() + "/in.sc";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(packed.data(), 1, packed.size(), f);
    // Closing writes out what stdio still buffers, so it has to come before decompress_file opens
    // the path by name.
    std::fclose(f);
  }
  // The device opens without error, so the failure comes from writing and not from opening the
  // output.
  Result r = decompress_file(path.c_str(), "/dev/full");
  EXPECT_EQ(r.status, Status::failed);
  EXPECT_NE(r.message.find("cannot write"), std::string::npos) << r.message;
  // The same file, restored where it can be written.
  const std::string out = dir.path() + "/out";
  Result ok = decompress_file(path.c_str(), out.c_str());
  ASSERT_TRUE(ok) << ok.message;
  EXPECT_EQ(testing::file_bytes(out), input);
  expect_next_run_right(input, packed);
}

TEST(Api, CancelledFromTheProgressCallback) {
  const std::vector<uint8_t> input = text();
  std::vector<uint8_t> packed;
  ASSERT_TRUE(compress_memory(input.data(), input.size(), &packed));
  std::atomic<bool> cancel{false};
  Options options;
  // The same flag is the run's cancel request and the callback's context. The callback captures
  // nothing and sets the flag through its context argument.
  options.cancel = &cancel;
  options.progress_interval_ms = 1;
  options.progress_context = &cancel;
  options.progress = [](const ProgressReport&, void* context) {
    static_cast<std::atomic<bool>*>(context)->store(true);
  };
  std::vector<uint8_t> out;
  Result r = compress_memory(input.data(), input.size(), &out, options);
  // A run quicker than the first report may finish; most are cancelled.
  if (!r) {
    EXPECT_EQ(r.status, Status::cancelled) << r.message;
  }
  // Set before the run starts, so the outcome does not hang on timing and the cancelled status is
  // required here.
  cancel = true;
  options.progress = nullptr;
  r = decompress_memory(packed.data(), packed.size(), &out, options);
  EXPECT_EQ(r.status, Status::cancelled);
  expect_next_run_right(input, packed);
}

TEST(Api, RangeOfAnOpenFile) {
  const std::string path = testing::fixture_path("corpus/canterbury/kennedy.xls");
  const std::vector<uint8_t> whole = testing::file_bytes(path);
  const uint64_t offset = 100000, length = 50000;
  // Bytes 100000 to 149999. The fixture must hold at least 150000 bytes, or the iterators would
  // pass its end.
  const std::vector<uint8_t> slice(whole.begin() + offset, whole.begin() + offset + length);
  std::vector<uint8_t> alone;
  ASSERT_TRUE(compress_memory(slice.data(), slice.size(), &alone));
  int in = open(path.c_str(), O_RDONLY);
  ASSERT_GE(in, 0);
  testing::ScratchDir dir;
  const std::string packed_path = dir.path() + "/slice.sc";
  int out = open(packed_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(out, 0);
  // The descriptor still stands at the start of the file, so the call has to find the slice by
  // offset and not by the file position.
  Result r = compress_range(in, offset, length, out);
  ASSERT_TRUE(r) << r.message;
  close(out);
  close(in);
  EXPECT_EQ(testing::file_bytes(packed_path), alone);  // the slice's stream, byte for byte
}

TEST(Api, DamagedInputIsDamage) {
  const std::vector<uint8_t> input = text();
  std::vector<uint8_t> packed, out;
  ASSERT_TRUE(compress_memory(input.data(), input.size(), &packed));
  Result r = decompress_memory(packed.data(), packed.size() / 2, &out);  // cut in the middle
  EXPECT_EQ(r.status, Status::damaged);
  EXPECT_NE(r.message.find("is damaged"), std::string::npos) << r.message;
  // Half of the stream was there to decode, but no partial text may reach the caller.
  EXPECT_TRUE(out.empty());
}

TEST(Api, InvalidPermutationAndMissingInput) {
  uint8_t table[256] = {};  // all zero: no permutation
  Options options;
  options.permutation = table;
  std::vector<uint8_t> out;
  const uint8_t byte = 'a';
  // The single input byte is valid, which leaves the permutation as the reason for the refusal.
  EXPECT_EQ(compress_memory(&byte, 1, &out, options).status, Status::usage);
  Result r = compress_file("/nonexistent/input", "/nonexistent/output");
  // Neither path can be opened, as their folder does not exist; the status must name the input
  // side.
  EXPECT_EQ(r.status, Status::input);
  EXPECT_NE(r.message.find("cannot open"), std::string::npos);
}

}  // namespace
}  // namespace scrimp
