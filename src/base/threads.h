// A small thread layer over POSIX threads: jobs run on short-lived joinable
// threads, a mutex held by one thread at a time, and an Event whose one signal
// is remembered until exactly one waiter takes it. Operations return status
// codes in the POSIX style (0 on success; 22, 16, 1 or -1 on failure).
#pragma once
#include <pthread.h>

#include <cstdint>

namespace scrimp {

// Every unit of work that runs on a thread. Calling run on a bare Job is a
// fatal error (code 22563525).
struct Job {
  virtual void run();
  virtual ~Job() = default;
};

struct Thread {
  pthread_t handle{};
  bool started = false;  // a thread is running or waiting to be joined
};

constexpr uint32_t kThreadDetached = 7;
constexpr uint32_t kThreadJoinable = 8;

struct ThreadAttr {
  void* security = nullptr;
  uint32_t stack_size = 0;  // a minimum: smaller requests keep the platform default
  uint32_t flags = 0;
  uint32_t detach = kThreadJoinable;
};

int thread_attr_init(ThreadAttr& attr);
int thread_attr_set_detach(ThreadAttr& attr, uint32_t detach);
int thread_attr_set_stack_size(ThreadAttr& attr, uint32_t size);
int thread_attr_destroy(ThreadAttr& attr);
// Starts a thread that calls job->run(); attr may be null.
int thread_create(Thread& thread, const ThreadAttr* attr, Job* job);
int thread_join(Thread& thread);

struct Mutex {
  pthread_mutex_t handle{};
  uint32_t destroyed = 0;
  uint32_t initialized = 0;
  uint32_t locked = 0;
};

int mutex_init(Mutex* m);
int mutex_lock(Mutex* m);
int mutex_unlock(Mutex* m);
int mutex_destroy(Mutex* m);

struct Event {
  pthread_cond_t handle{};
  pthread_mutex_t guard{};
  uint32_t signaled = 0;
};

int event_init(Event* e);
int event_signal(Event* e);
// Releases m, waits for a signal and takes it, then locks m again.
int event_wait(Event* e, Mutex* m);
int event_destroy(Event* e);

// Number of processors this process may run on (its CPU affinity), at least 1.
uint32_t processor_count();

}  // namespace scrimp
