/*
 * Runs the thread, mutex and event layer with real threads and checks its numeric status codes. A
 * test fills in a job's pointers before thread_create and reads its plain results after
 * thread_join, which orders those accesses between the threads. The event tests share a fixture
 * that brings waiters up to the event before the test goes on. Where waiters must stay blocked, an
 * atomic count is read after a fixed pause, so a wrong release has time to show.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/threads.h"

namespace scrimp {
namespace {

// Waits long enough for a thread that would wrongly pass an event to have
// done so; the correct threads are still blocked afterwards.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

// A worker that waits once on an event and counts itself out.
struct WaitJob : Job {
  Event* event = nullptr;
  Mutex* mutex = nullptr;
  std::atomic<int>* passed = nullptr;
  std::atomic<int>* waiting = nullptr;
  void run() override {
    mutex_lock(mutex);
    // Counted while the mutex is held and before the wait begins, so start can see the worker as
    // arrived a moment before it blocks. The settle call in start covers that gap.
    waiting->fetch_add(1);
    event_wait(event, mutex);
    // event_wait has locked the mutex again by now, so the unlock below is still needed.
    passed->fetch_add(1);
    mutex_unlock(mutex);
  }
};

// One mutex and one event shared by a test's workers, with counts of those that reached the wait
// and those that got past it. The threads and jobs belong to the test and must stay alive until
// they are joined.
struct EventFixture : ::testing::Test {
  Mutex mutex{};
  Event event{};
  std::atomic<int> passed{0};
  std::atomic<int> waiting{0};
  void SetUp() override {
    ASSERT_EQ(mutex_init(&mutex), 0);
    ASSERT_EQ(event_init(&event), 0);
  }
  void TearDown() override {
    EXPECT_EQ(event_destroy(&event), 0);
    // mutex_destroy answers 16 while the locked flag is set, so 0 here also shows that the last
    // worker released the mutex.
    EXPECT_EQ(mutex_destroy(&mutex), 0);
  }
  void start(Thread* threads, WaitJob* jobs, int n) {
    for (int i = 0; i < n; ++i) {
      jobs[i].event = &event;
      jobs[i].mutex = &mutex;
      jobs[i].passed = &passed;
      jobs[i].waiting = &waiting;
      ASSERT_EQ(thread_create(threads[i], nullptr, &jobs[i]), 0);
    }
    while (waiting.load() < n) std::this_thread::yield();
    settle();
  }
};

TEST(ThreadAttr, DefaultsAndDetachValues) {
  ThreadAttr attr;
  // Set to values that are not the defaults, so the checks show that thread_attr_init writes these
  // fields.
  attr.detach = 0;
  attr.stack_size = 5;
  EXPECT_EQ(thread_attr_init(attr), 0);
  EXPECT_EQ(attr.security, nullptr);
  EXPECT_EQ(attr.stack_size, 0u);
  EXPECT_EQ(attr.flags, 0u);
  EXPECT_EQ(attr.detach, kThreadJoinable);
  // 9 is neither kThreadDetached (7) nor kThreadJoinable (8): it is refused and the earlier value
  // stays.
  EXPECT_EQ(thread_attr_set_detach(attr, 9), 22);
  EXPECT_EQ(attr.detach, kThreadJoinable);
  EXPECT_EQ(thread_attr_set_detach(attr, kThreadDetached), 0);
  EXPECT_EQ(attr.detach, kThreadDetached);
  EXPECT_EQ(thread_attr_set_stack_size(attr, 1024), 0);
  EXPECT_EQ(attr.stack_size, 1024u);
  EXPECT_EQ(thread_attr_destroy(attr), 0);
}

// Records the usable stack of the thread it runs on.
struct StackJob : Job {
  size_t stack = 0;
  void run() override {
    pthread_attr_t a;
    // Asks about the running thread itself, so the result is the stack it really got, not the one
    // requested. A failure here leaves stack at 0, which the test's comparison with the default
    // then catches.
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &a), 0);
    pthread_attr_getstacksize(&a, &stack);
    pthread_attr_destroy(&a);
  }
};

TEST(Thread, StackRequestIsAMinimum) {
  pthread_attr_t a;
  pthread_attr_init(&a);
  size_t platform_default = 0;
  pthread_attr_getstacksize(&a, &platform_default);
  pthread_attr_destroy(&a);

  // 0 asks for nothing and 1024 is far too small, so both keep the default; 32u << 20 is 32 MiB,
  // which raises the size wherever the default is lower.
  const uint32_t requests[] = {0, 1024, 65536, 32u << 20};
  for (uint32_t request : requests) {
    ThreadAttr attr;
    thread_attr_init(attr);
    thread_attr_set_stack_size(attr, request);
    Thread thread{};
    StackJob job;
    ASSERT_EQ(thread_create(thread, &attr, &job), 0);
    ASSERT_EQ(thread_join(thread), 0);
    EXPECT_GE(job.stack, platform_default) << request;
    EXPECT_GE(job.stack, size_t(request)) << request;
  }
}

// Deep recursion that needs far more than the 1024 bytes the model workers ask for.
struct DeepJob : Job {
  int depth_reached = 0;
  int recurse(int n) {
    // volatile makes the compiler keep the writes to pad, and the addition after the call keeps
    // the frame in use. Depths 1000 down to 0 are 1001 frames of at least 512 bytes, about 500 KB
    // in all.
    volatile char pad[512];
    pad[0] = static_cast<char>(n);
    return n == 0 ? pad[0] : recurse(n - 1) + pad[0];
  }
  void run() override {
    recurse(1000);
    depth_reached = 1000;
  }
};

TEST(Thread, SmallStackRequestStillRunsRealWork) {
  ThreadAttr attr;
  thread_attr_init(attr);
  thread_attr_set_stack_size(attr, 1024);
  Thread thread{};
  DeepJob job;
  ASSERT_EQ(thread_create(thread, &attr, &job), 0);
  EXPECT_EQ(thread_join(thread), 0);
  EXPECT_EQ(job.depth_reached, 1000);
}

TEST(Thread, JoinOfEmptyOrJoinedRecordFails) {
  // started is false in a fresh record, so thread_join returns before it touches the handle. A
  // successful join clears it again, which is why the second join below fails too.
  Thread empty{};
  EXPECT_EQ(thread_join(empty), -1);
  Thread thread{};
  StackJob job;
  ASSERT_EQ(thread_create(thread, nullptr, &job), 0);
  EXPECT_TRUE(thread.started);
  EXPECT_EQ(thread_join(thread), 0);
  EXPECT_FALSE(thread.started);
  EXPECT_EQ(thread_join(thread), -1);
}

// Many threads incrementing one counter under the mutex lose no update.
struct CountJob : Job {
  Mutex* mutex = nullptr;
  long* counter = nullptr;
  void run() override {
    for (int i = 0; i < 10000; ++i) {
      mutex_lock(mutex);
      // A plain long: the increment reads, adds and writes, so two threads without the mutex could
      // store the same value. Eight threads of 10000 rounds must give exactly 80000.
      ++*counter;
      mutex_unlock(mutex);
    }
  }
};

TEST(Mutex, ExcludesOtherThreads) {
  Mutex mutex{};
  ASSERT_EQ(mutex_init(&mutex), 0);
  long counter = 0;
  Thread threads[8]{};
  CountJob jobs[8];
  for (int i = 0; i < 8; ++i) {
    jobs[i].mutex = &mutex;
    jobs[i].counter = &counter;
    ASSERT_EQ(thread_create(threads[i], nullptr, &jobs[i]), 0);
  }
  for (auto& t : threads) EXPECT_EQ(thread_join(t), 0);
  EXPECT_EQ(counter, 80000);
  EXPECT_EQ(mutex_destroy(&mutex), 0);
}

TEST(Mutex, StatusCodes) {
  // A null mutex is accepted by mutex_init alone; the other three calls answer 22.
  EXPECT_EQ(mutex_init(nullptr), 0);
  EXPECT_EQ(mutex_lock(nullptr), 22);
  EXPECT_EQ(mutex_unlock(nullptr), 22);
  EXPECT_EQ(mutex_destroy(nullptr), 22);

  Mutex m{};
  ASSERT_EQ(mutex_init(&m), 0);
  EXPECT_EQ(mutex_init(&m), 16);  // initialised and not destroyed
  ASSERT_EQ(mutex_lock(&m), 0);
  EXPECT_EQ(m.locked, 1u);
  EXPECT_EQ(mutex_destroy(&m), 16);  // locked: refused, still usable
  EXPECT_EQ(mutex_unlock(&m), 0);
  EXPECT_EQ(m.locked, 0u);
  EXPECT_EQ(mutex_lock(&m), 0);
  EXPECT_EQ(mutex_unlock(&m), 0);
  EXPECT_EQ(mutex_destroy(&m), 0);
  EXPECT_EQ(mutex_init(&m), 0);  // a destroyed mutex may be initialised again
  EXPECT_EQ(mutex_destroy(&m), 0);
}

TEST_F(EventFixture, SignalBeforeWaitIsRemembered) {
  // With nobody waiting, the signal stays in the event's flag; the first wait takes it and clears
  // it.
  ASSERT_EQ(event_signal(&event), 0);
  mutex_lock(&mutex);
  EXPECT_EQ(event_wait(&event, &mutex), 0);  // returns at once
  mutex_unlock(&mutex);

  // The second wait blocks until the next signal.
  Thread thread{};
  WaitJob job;
  start(&thread, &job, 1);
  EXPECT_EQ(passed.load(), 0);
  ASSERT_EQ(event_signal(&event), 0);
  EXPECT_EQ(thread_join(thread), 0);
  EXPECT_EQ(passed.load(), 1);
}

// The event holds a flag, not a count, so the second signal changes nothing. One of the two
// waiters passes at once and the other needs the third signal.
TEST_F(EventFixture, TwoSignalsWithoutWaiterCountAsOne) {
  ASSERT_EQ(event_signal(&event), 0);
  ASSERT_EQ(event_signal(&event), 0);
  Thread threads[2]{};
  WaitJob jobs[2];
  start(threads, jobs, 2);
  EXPECT_EQ(passed.load(), 1);
  ASSERT_EQ(event_signal(&event), 0);
  for (auto& t : threads) EXPECT_EQ(thread_join(t), 0);
  EXPECT_EQ(passed.load(), 2);
}

// event_signal wakes all waiters, but the first to see the flag clears it and the others go back
// to waiting.
TEST_F(EventFixture, OneSignalReleasesExactlyOneOfThreeWaiters) {
  Thread threads[3]{};
  WaitJob jobs[3];
  start(threads, jobs, 3);
  EXPECT_EQ(passed.load(), 0);
  for (int released = 1; released <= 3; ++released) {
    ASSERT_EQ(event_signal(&event), 0);
    while (passed.load() < released) std::this_thread::yield();
    // The loop above ends as soon as enough have passed; the pause gives one too many the time to
    // show.
    settle();
    EXPECT_EQ(passed.load(), released);
  }
  for (auto& t : threads) EXPECT_EQ(thread_join(t), 0);
}

// A producer/consumer handshake in the style the sorter uses: the condition is
// re-tested under the mutex after every wait, and no hand-over is lost.
struct ConsumerJob : Job {
  Mutex* mutex = nullptr;
  Event* event = nullptr;
  int* available = nullptr;
  int* consumed = nullptr;
  int total = 0;
  void run() override {
    mutex_lock(mutex);
    while (*consumed < total) {
      while (*available == 0 && *consumed < total) event_wait(event, mutex);
      if (*available > 0) {
        --*available;
        ++*consumed;
        // Signals given close together merge into one, so a consumer that leaves items behind must
        // pass the signal on. If it finds 3 items and takes 1, the 2 left over wake another
        // consumer.
        if (*consumed == total || *available > 0) event_signal(event);
      }
    }
    // Each consumer that leaves wakes the next, which finds the total reached and leaves in turn.
    // Without this chain the others could wait forever after the last item.
    event_signal(event);
    mutex_unlock(mutex);
  }
};

TEST_F(EventFixture, NoHandOverIsLostUnderLoad) {
  constexpr int kItems = 20000;
  int available = 0, consumed = 0;
  Thread threads[4]{};
  ConsumerJob jobs[4];
  for (int i = 0; i < 4; ++i) {
    jobs[i].mutex = &mutex;
    jobs[i].event = &event;
    jobs[i].available = &available;
    jobs[i].consumed = &consumed;
    jobs[i].total = kItems;
    ASSERT_EQ(thread_create(threads[i], nullptr, &jobs[i]), 0);
  }
  for (int i = 0; i < kItems; ++i) {
    mutex_lock(&mutex);
    ++available;
    mutex_unlock(&mutex);
    // Signalled after the unlock. A consumer that found nothing and has released the mutex, but
    // does not wait yet, still finds the flag set.
    event_signal(&event);
  }
  for (auto& t : threads) EXPECT_EQ(thread_join(t), 0);
  EXPECT_EQ(consumed, kItems);
  EXPECT_EQ(available, 0);
}

TEST(ProcessorCount, FollowsAffinityMask) {
  uint32_t all = processor_count();
  EXPECT_GE(all, 1u);
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(all, static_cast<uint32_t>(CPU_COUNT(&saved)));
  // Restricted to one processor (on a thread of its own, so the rest of the
  // test program keeps its mask), the count follows.
  std::thread([&] {
    // Holds the lowest processor of the saved mask, since one outside that mask might not be
    // permitted.
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &saved)) {
        CPU_SET(c, &one);
        break;
      }
    // Process id 0 means the calling thread, so only this thread is restricted.
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(processor_count(), 1u);
  }).join();
}

}  // namespace
}  // namespace scrimp
