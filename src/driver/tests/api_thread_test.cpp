// Several runs at the same time in one process: each gives the bytes it
// gives alone. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "scrimp/scrimp.h"
#include "testing/fixture.h"

namespace scrimp {
namespace {

struct Case {
  std::string file;
  uint32_t threads;
  bool compact;
};

std::vector<uint8_t> slice(const std::string& file, size_t bytes) {
  std::vector<uint8_t> data = testing::fixture_bytes("corpus/canterbury/" + file);
  if (data.size() > bytes) data.resize(bytes);
  return data;
}

Options options_for(const Case& job) {
  Options options;
  options.threads = job.threads;
  options.compact = job.compact;
  return options;
}

TEST(Api, ConcurrentRunsGiveTheBytesOfRunsAlone) {
  // Two compressions and two decompressions at once: different inputs, both
  // storage modes, one and three threads.
  const std::vector<Case> jobs = {
      {"alice29.txt", 1, true}, {"fields.c", 3, false}, {"kennedy.xls", 3, true}, {"xargs.1", 1, false}};
  std::vector<std::vector<uint8_t>> inputs, alone(jobs.size());
  for (size_t i = 0; i < jobs.size(); ++i) {
    inputs.push_back(slice(jobs[i].file, 40000));
    Result r = compress_memory(inputs[i].data(), inputs[i].size(), &alone[i], options_for(jobs[i]));
    ASSERT_TRUE(r) << r.message;
  }
  std::vector<std::vector<uint8_t>> results(jobs.size());
  std::vector<Result> statuses(jobs.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < jobs.size(); ++i) {
    threads.emplace_back([&, i] {
      const Options options = options_for(jobs[i]);
      if (i % 2 == 0)
        statuses[i] = compress_memory(inputs[i].data(), inputs[i].size(), &results[i], options);
      else
        statuses[i] = decompress_memory(alone[i].data(), alone[i].size(), &results[i], options);
    });
  }
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < jobs.size(); ++i) {
    SCOPED_TRACE(jobs[i].file);
    ASSERT_TRUE(statuses[i]) << statuses[i].message;
    EXPECT_EQ(results[i], i % 2 == 0 ? alone[i] : inputs[i]);
    EXPECT_GT(statuses[i].peak_bytes, 0u);
  }
}

}  // namespace
}  // namespace scrimp
