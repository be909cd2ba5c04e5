#include "base/threads.h"

#include <sched.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "base/memory.h"
#include "base/run_state.h"

namespace scrimp {

void Job::run() { fatal(FATAL_ABSTRACT_CALL); }

namespace {

constexpr int kInvalid = 22;  // EINVAL in the POSIX numbering
constexpr int kBusy = 16;     // EBUSY
constexpr int kNotOwner = 1;  // EPERM

// What a new thread needs: its job, and the run and member it works for
// (its creator's).
struct ThreadStart {
  Job* job;
  RunState* run;
  MemberShare member;
};

// Every thread starts here: it runs its job and ends by returning. A job
// that stops its run (out of memory) records why, for the thread that
// joins it.
void* thread_entry(void* argument) {
  ThreadStart start = *static_cast<ThreadStart*>(argument);
  std::free(argument);
  enter_run(start.run);
  enter_member_share(start.member);
  try {
    start.job->run();
  } catch (const RunStop& stop) {
    if (start.run) start.run->worker_stop.store(stop.reason, std::memory_order_release);
  }
  return nullptr;
}

}  // namespace

int thread_attr_init(ThreadAttr& attr) {
  attr.security = nullptr;
  attr.stack_size = 0;
  attr.flags = 0;
  attr.detach = kThreadJoinable;
  return 0;
}

int thread_attr_set_detach(ThreadAttr& attr, uint32_t detach) {
  if (detach != kThreadDetached && detach != kThreadJoinable) return kInvalid;
  attr.detach = detach;
  return 0;
}

int thread_attr_set_stack_size(ThreadAttr& attr, uint32_t size) {
  attr.stack_size = size;
  return 0;
}

int thread_attr_destroy(ThreadAttr&) { return 0; }

int thread_create(Thread& thread, const ThreadAttr* attr, Job* job) {
  pthread_attr_t native;
  if (pthread_attr_init(&native) != 0) return -1;
  bool detached = false;
  if (attr) {
    // The requested size is a minimum: requests below the platform's default
    // (the callers ask for 1024 or 65536 bytes) keep the default.
    size_t size = 0;
    if (attr->stack_size != 0 && pthread_attr_getstacksize(&native, &size) == 0 && attr->stack_size > size) {
      if (pthread_attr_setstacksize(&native, attr->stack_size) != 0) {
        pthread_attr_destroy(&native);
        return -1;
      }
    }
    detached = attr->detach == kThreadDetached;
  }
  pthread_attr_setdetachstate(&native, detached ? PTHREAD_CREATE_DETACHED : PTHREAD_CREATE_JOINABLE);
  auto* start = static_cast<ThreadStart*>(std::malloc(sizeof(ThreadStart)));
  if (!start) {
    pthread_attr_destroy(&native);
    return -1;
  }
  *start = ThreadStart{job, current_run_pointer(), member_share()};
  pthread_t handle;
  int rc = pthread_create(&handle, &native, thread_entry, start);
  pthread_attr_destroy(&native);
  if (rc != 0) {
    std::free(start);
    return -1;
  }
  if (detached) {
    thread.handle = pthread_t{};
    thread.started = false;
  } else {
    thread.handle = handle;
    thread.started = true;
  }
  return 0;
}

int thread_join(Thread& thread) {
  if (!thread.started) return -1;
  if (pthread_join(thread.handle, nullptr) != 0) return -1;
  thread.handle = pthread_t{};
  thread.started = false;
  return 0;
}

int mutex_init(Mutex* m) {
  if (!m) return 0;
  if (m->initialized && !m->destroyed) return kBusy;
  pthread_mutex_init(&m->handle, nullptr);
  m->destroyed = 0;
  m->initialized = 1;
  m->locked = 0;
  return 0;
}

int mutex_lock(Mutex* m) {
  if (!m) return kInvalid;
  if (pthread_mutex_lock(&m->handle) != 0) return kInvalid;
  m->locked = 1;
  return 0;
}

int mutex_unlock(Mutex* m) {
  if (!m) return kInvalid;
  // Cleared while still held, so the flag is only ever written by the owner.
  uint32_t was = m->locked;
  m->locked = 0;
  if (pthread_mutex_unlock(&m->handle) != 0) {
    m->locked = was;
    return kNotOwner;
  }
  return 0;
}

int mutex_destroy(Mutex* m) {
  if (!m) return kInvalid;
  if (m->locked) return kBusy;
  // The native mutex is released here; there is no separate handle to close.
  if (m->initialized && !m->destroyed) pthread_mutex_destroy(&m->handle);
  m->destroyed = 1;
  return 0;
}

int event_init(Event* e) {
  pthread_cond_init(&e->handle, nullptr);
  pthread_mutex_init(&e->guard, nullptr);
  e->signaled = 0;
  return 0;
}

int event_signal(Event* e) {
  if (pthread_mutex_lock(&e->guard) != 0) return -1;
  e->signaled = 1;
  int rc = pthread_cond_broadcast(&e->handle);
  pthread_mutex_unlock(&e->guard);
  return rc == 0 ? 0 : -1;
}

int event_wait(Event* e, Mutex* m) {
  mutex_unlock(m);
  if (pthread_mutex_lock(&e->guard) != 0) return -1;
  // A signal given after m was released is seen here through the flag, so it
  // is never lost; a wake-up whose signal another waiter took waits again.
  while (!e->signaled) {
    if (pthread_cond_wait(&e->handle, &e->guard) != 0) {
      pthread_mutex_unlock(&e->guard);
      return -1;
    }
  }
  e->signaled = 0;
  pthread_mutex_unlock(&e->guard);
  mutex_lock(m);
  return 0;
}

int event_destroy(Event* e) {
  pthread_mutex_destroy(&e->guard);
  pthread_cond_destroy(&e->handle);
  return 0;
}

uint32_t processor_count() {
  // Start with a set the size of the usual kernel mask and grow it while the
  // kernel's mask is larger.
  for (int cpus = CPU_SETSIZE; cpus <= (1 << 16); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (!set) break;
    size_t bytes = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(bytes, set);
    if (sched_getaffinity(0, bytes, set) == 0) {
      int count = CPU_COUNT_S(bytes, set);
      CPU_FREE(set);
      return count > 0 ? static_cast<uint32_t>(count) : 1;
    }
    CPU_FREE(set);
    if (errno != EINVAL) break;
  }
  return 1;
}

}  // namespace scrimp
