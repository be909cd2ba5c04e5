#include "cli/run_guard.h"

#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace scrimp {

namespace {

const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ};

// Filled before temp_named is set, read by the handler only while it is set.
char temp_name[PATH_MAX];
volatile sig_atomic_t temp_named = 0;
volatile sig_atomic_t line_shown = 0;
bool installed = false;

void remove_temp_name() {
  if (temp_named) unlink(temp_name);
  temp_named = 0;
}

extern "C" void on_stop_signal(int signal_number) {
  remove_temp_name();
  if (line_shown) {
    static const char erase[] = "\r\033[K";
    ssize_t written = write(STDERR_FILENO, erase, sizeof erase - 1);
    (void)written;
  }
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal_number, &default_action, nullptr);
  // Held until the handler returns, then delivered with the default action.
  raise(signal_number);
}

extern "C" void at_exit() { remove_temp_name(); }

sigset_t stop_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kStopSignals) sigaddset(&set, s);
  return set;
}

}  // namespace

void guard_run() {
  if (installed) return;
  installed = true;
  std::atexit(at_exit);
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  action.sa_mask = stop_signal_set();  // one handler at a time
  for (int s : kStopSignals) {
    struct sigaction before;
    if (sigaction(s, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(s, &action, nullptr);
  }
}

void guard_progress_line(bool shown) { line_shown = shown; }

namespace {

void hold_stop_signals(sigset_t* saved) {
  sigset_t set = stop_signal_set();
  pthread_sigmask(SIG_BLOCK, &set, saved);
}

void restore_signals(const sigset_t* saved) { pthread_sigmask(SIG_SETMASK, saved, nullptr); }

// Records path as the temporary name to remove, before a file is given that
// name; false (nothing recorded) when the path does not fit the buffer.
bool record_temp_name(const char* path) {
  size_t length = std::strlen(path);
  if (length >= sizeof temp_name) return false;
  temp_named = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(temp_name, path, length + 1);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  temp_named = 1;
  return true;
}

void forget_temp_name() { temp_named = 0; }

const TempNameGuard kProgramGuard{record_temp_name, forget_temp_name, hold_stop_signals, restore_signals};

}  // namespace

const TempNameGuard& program_temp_guard() { return kProgramGuard; }

}  // namespace scrimp
