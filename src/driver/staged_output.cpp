#include "driver/staged_output.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>

#include "driver/input_copy.h"

namespace scrimp {

namespace {

// The guard's signals held off while in scope; nothing without a guard.
class HeldSignals {
 public:
  explicit HeldSignals(const StagedOutput& staged) : guard_(staged.guard) {
    if (guard_) guard_->hold_signals(&saved_);
  }
  ~HeldSignals() {
    if (guard_) guard_->restore_signals(&saved_);
  }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  const TempNameGuard* guard_;
  sigset_t saved_;
};

bool record_name(const StagedOutput& staged, const char* path) {
  return !staged.guard || staged.guard->record(path);
}

void forget_name(const StagedOutput& staged) {
  if (staged.guard) staged.guard->forget();
}

// A fresh name in folder: ".scrimp-" and six random letters or digits.
std::string temp_name_in(const std::string& folder) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char random[6] = {};
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    // No random bytes: the clock, the process and this thread's stack; a
    // name taken already is met by O_EXCL and another try.
    uint64_t v = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                 uint64_t(getpid()) * 2654435761u ^ reinterpret_cast<uintptr_t>(&random);
    for (unsigned char& r : random) r = static_cast<unsigned char>(v >>= 7);
  }
  std::string name = folder + "/.scrimp-";
  for (unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
  return name;
}

std::FILE* stream_over(int fd) {
  std::FILE* file = fdopen(fd, "w+b");
  if (!file) {
    int error = errno;
    close(fd);
    errno = error;
  }
  return file;
}

// Links the unnamed file under descriptor fd to path, which must not exist.
int link_unnamed(int fd, const char* path) {
  char proc[40];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  if (linkat(AT_FDCWD, proc, AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno != ENOENT) return -1;
  return linkat(fd, "", AT_FDCWD, path, AT_EMPTY_PATH);  // no /proc: needs privilege
}

// Durable names: the folder's entries reach the disk too (best effort).
void sync_folder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

std::string follow_links(const char* path) {
  std::string at = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info;
    if (lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
    char target[PATH_MAX];
    ssize_t length = readlink(at.c_str(), target, sizeof target - 1);
    if (length <= 0) break;
    target[length] = '\0';
    at = target[0] == '/' ? std::string(target) : folder_of(at.c_str()) + "/" + target;
  }
  return at;
}

std::FILE* stage_output(StagedOutput& staged, const char* path, bool unnamed) {
  staged.target = follow_links(path);
  staged.folder = folder_of(staged.target.c_str());
  staged.temp_name.clear();
#ifdef O_TMPFILE
  if (unnamed) {
    int fd = open(staged.folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return stream_over(fd);
    if (errno == ENOENT || errno == ENOTDIR || errno == EACCES || errno == EROFS) return nullptr;
  }
#endif
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = temp_name_in(staged.folder);
    HeldSignals held(staged);
    if (!record_name(staged, name.c_str())) {
      errno = ENAMETOOLONG;
      return nullptr;
    }
    int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      staged.temp_name = name;
      std::FILE* file = stream_over(fd);
      if (!file) discard_staged(staged);
      return file;
    }
    int error = errno;
    forget_name(staged);
    errno = error;
    if (error != EEXIST) return nullptr;
  }
  return nullptr;
}

bool put_in_place(StagedOutput& staged, std::FILE* file, mode_t mode) {
  if (std::fflush(file) != 0 || std::ferror(file)) return false;
  const int fd = fileno(file);
  if (fchmod(fd, mode) != 0 || fsync(fd) != 0) return false;
  if (staged.temp_name.empty()) {
    if (link_unnamed(fd, staged.target.c_str()) == 0) {
      sync_folder(staged.folder);
      return true;
    }
    if (errno != EEXIST) return false;
    // A file is there: the new one takes a temporary name first, and the
    // rename replaces the old one in a single step.
    for (int attempt = 0; staged.temp_name.empty(); ++attempt) {
      std::string name = temp_name_in(staged.folder);
      HeldSignals held(staged);
      if (!record_name(staged, name.c_str())) {
        errno = ENAMETOOLONG;
        return false;
      }
      if (link_unnamed(fd, name.c_str()) == 0) {
        staged.temp_name = name;
      } else {
        int error = errno;
        forget_name(staged);
        errno = error;
        if (error != EEXIST || attempt == 100) return false;
      }
    }
  }
  HeldSignals held(staged);
  if (std::rename(staged.temp_name.c_str(), staged.target.c_str()) != 0) return false;
  forget_name(staged);
  staged.temp_name.clear();
  sync_folder(staged.folder);
  return true;
}

void discard_staged(StagedOutput& staged) {
  if (staged.temp_name.empty()) return;
  HeldSignals held(staged);
  unlink(staged.temp_name.c_str());
  forget_name(staged);
  staged.temp_name.clear();
}

}  // namespace scrimp
