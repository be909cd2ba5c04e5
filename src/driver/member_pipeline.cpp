#include "driver/member_pipeline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/memory.h"
#include "base/progress.h"
#include "base/run_state.h"
#include "base/temp_file.h"
#include "base/threads.h"
#include "driver/compress_pipeline.h"
#include "driver/decompress_pipeline.h"
#include "driver/file_layout.h"
#include "driver/member_layout.h"
#include "driver/member_memory.h"
#include "driver/member_streams.h"
#include "driver/member_threads.h"
#include "driver/run_output.h"

namespace scrimp {

namespace {

constexpr size_t kCopyChunk = 1 << 16;

// A run of the stream pipelines over one member, in the name of the whole.
RunContext member_run(const RunContext& run, std::FILE* input, uint64_t length, std::FILE* output) {
  RunContext sub;
  sub.settings = run.settings;
  sub.rank_code = run.rank_code;
  sub.model = run.model;
  sub.notes = run.notes;
  sub.input = input;
  sub.input_path = run.input_path;
  sub.input_length = length;
  sub.output = output;
  sub.output_path = run.output_path;
  sub.output_is_regular = output != nullptr;
  return sub;
}

// Takes a member run's failure over: its message, and what kind it was.
bool fail_as(RunContext& run, const RunContext& sub) {
  std::memcpy(run.error, sub.error, sizeof run.error);
  run.input_damaged = sub.input_damaged;
  run.internal_code = sub.internal_code;
  run.write_failed = run.write_failed || sub.write_failed;
  return false;
}

bool write_bytes(RunContext& run, const void* data, size_t size) {
  if (size && std::fwrite(data, 1, size, run.output) != size)
    return record_failure(run, "cannot write %s: %s", run.output_path, std::strerror(errno ? errno : EIO));
  return true;
}

// Appends the whole of the file under `from` to run.output, read through its
// descriptor (the pipeline leaves its output open for writing only); the
// number of bytes goes to *copied.
bool append_file(RunContext& run, std::FILE* from, uint64_t* copied) {
  HeldBlock held(kCopyChunk);
  char* buffer = held.as<char>();
  *copied = 0;
  const int fd = fileno(from);
  if (std::fflush(from) != 0 || fd < 0)
    return record_failure(run, "cannot read back a member of %s: %s", run.output_path, std::strerror(errno));
  for (;;) {
    ssize_t got = pread(fd, buffer, kCopyChunk, off_t(*copied));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0)
      return record_failure(run, "cannot read back a member of %s: %s", run.output_path,
                            std::strerror(errno));
    if (got == 0) return true;
    if (!write_bytes(run, buffer, size_t(got))) return false;
    *copied += uint64_t(got);
  }
}

// The checksum of a slice's original bytes, read through the slice.
bool slice_checksum(RunContext& run, std::FILE* slice, uint64_t length, uint64_t* checksum) {
  HeldBlock held(kCopyChunk);
  std::rewind(slice);
  uint64_t bytes = 0;
  if (!stream_checksum(slice, held.as<char>(), kCopyChunk, &bytes, checksum) || bytes != length)
    return record_failure(run, "cannot read %s: it changed or could not be read", run.input_path);
  std::rewind(slice);
  return true;
}

// Members in flight at the same time: `slots` threads (the calling thread
// when there is one slot) each take the next member and run `work(i,
// threads)` on it; the calling thread takes the members over in order with
// `finish(i)`, which returns false to stop the run (no member is started
// after it; those in flight end first). A member whose run stops early (out
// of memory, cancelled) is finished with its StopReason set, so that it ends
// the run in turn.
//
// A member's threads are chosen when it starts: of the run's threads no
// member in flight holds, a share by size among the members that can start
// now (member_threads), so that threads a slot cannot use (fewer members
// than threads) go to the largest, and a small last member starts when a
// member before it gives its threads back.
struct MemberTask {
  bool done = false;
  int slot = -1;  // the slot that runs it, once started
  StopReason stop = StopReason::none;
};

template <typename Work, typename Finish>
bool run_members(const std::vector<uint64_t>& sizes, uint32_t threads, uint32_t slots, Work&& work,
                 Finish&& finish) {
  const size_t count = sizes.size();
  std::vector<MemberTask> tasks(count);
  Progress& progress = run_progress();
  // One member after another on the calling thread.
  auto one_by_one = [&] {
    progress.members_in_flight.store(1, std::memory_order_relaxed);
    progress.most_in_flight.store(count ? 1 : 0, std::memory_order_relaxed);
    for (size_t i = 0; i < count; ++i) {
      work(i, std::max(threads, 1u));
      tasks[i].done = true;
      if (!finish(i, tasks[i].stop)) return false;
    }
    return true;
  };
  if (slots <= 1) return one_by_one();
  std::mutex lock;
  std::condition_variable changed;
  // Under the lock: the next member to start, the members finished in
  // order, the members running and the threads they hold.
  size_t next = 0, finished = 0;
  uint32_t running = 0, held = 0;
  bool stopping = false;
  const size_t window = 2 * size_t(slots);
  struct Slot : Job {
    std::function<void()> body;
    Thread thread;
    void run() override { body(); }
  };
  std::vector<Slot> pool(slots);
  RunState& state = current_run();
  // The display follows the member the output waits on (under the lock).
  auto show = [&](size_t i) {
    state.shown_member.store(i < count ? tasks[i].slot : -1, std::memory_order_release);
  };
  // A member's processors: its share of the threads, of the processors the
  // run has (fewer than its threads when -t asks for more than there are).
  const uint32_t processors = run_processors();
  auto slot_body = [&](uint32_t j) {
    Progress& own = state.member_progress[j];
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
      // No further ahead than the window: finished members wait in
      // scratch files, which this bounds to about 2 x slots.
      // Nor while every thread is held: a member that starts then waits
      // for one to be given back.
      changed.wait(hold, [&] {
        return stopping || next >= count || (next < finished + window && (held < threads || running == 0));
      });
      if (stopping || next >= count) return;
      const size_t i = next++;
      const size_t starting = std::min({count - i, size_t(slots - running), finished + window - i});
      const uint32_t share = member_threads(held < threads ? threads - held : 0, &sizes[i], starting);
      ++running;
      held += share;
      progress_phase_of(own, Phase::none, 0);  // the slot's record, from nothing
      tasks[i].slot = int(j);
      if (i == finished) show(i);
      if (running > progress.most_in_flight.load(std::memory_order_relaxed))
        progress.most_in_flight.store(running, std::memory_order_relaxed);
      hold.unlock();
      StopReason stop = StopReason::none;
      try {
        const uint32_t busy = uint32_t(std::max<uint64_t>(1, uint64_t(share) * processors / threads));
        MemberScope member({&own, std::min(busy, share)});
        work(i, share);
      } catch (const RunStop& s) {
        stop = s.reason;
      }
      hold.lock();
      --running;
      held -= share;
      tasks[i].stop = stop;
      tasks[i].done = true;
      changed.notify_all();
    }
  };
  uint32_t started = 0;
  for (; started < slots; ++started) {
    pool[started].body = [&slot_body, started] { slot_body(started); };
    if (thread_create(pool[started].thread, nullptr, &pool[started]) != 0) break;
  }
  if (started == 0) return one_by_one();  // no thread could start
  progress.members_in_flight.store(started, std::memory_order_relaxed);
  bool ok = true;
  StopReason stopped = StopReason::none;  // the run stops once the slots are joined
  for (size_t i = 0; i < count && ok; ++i) {
    progress.member.store(uint32_t(i + 1), std::memory_order_relaxed);
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [&] { return tasks[i].done; });
    StopReason stop = tasks[i].stop;
    hold.unlock();
    if (stop != StopReason::none) {
      stopped = stop;
      ok = false;
      break;
    }
    try {
      ok = finish(i, stop);
    } catch (const RunStop& s) {
      stopped = s.reason;
      ok = false;
    }
    hold.lock();
    finished = i + 1;
    show(finished);
    changed.notify_all();
  }
  {
    std::lock_guard<std::mutex> hold(lock);
    show(count);
    stopping = true;
    changed.notify_all();
  }
  for (uint32_t j = 0; j < started; ++j) thread_join(pool[j].thread);
  if (stopped != StopReason::none) throw RunStop{stopped};
  return ok;
}

// Members in flight for this run: its threads within its memory budget.
uint32_t flight_of(const RunContext& run, size_t count, uint64_t member_size) {
  const RunSettings& s = *run.settings;
  const uint64_t budget = s.memory_budget ? s.memory_budget : default_memory_budget();
  return members_in_flight(count, std::max(s.threads, 1u), member_size, s.compact != 0, budget);
}

// One member of a compression: its slice, its scratch stream, its run.
struct CompressedMember {
  MemberEntry entry;
  RunSettings settings;
  RunContext sub;
  std::FILE* slice = nullptr;
  bool ok = false;
};

void close_member_files(RunContext& sub, std::FILE*& slice) {
  if (sub.output) std::fclose(sub.output);
  sub.output = nullptr;
  if (slice) std::fclose(slice);
  slice = nullptr;
}

bool compress_members(RunContext& run, uint64_t member_size) {
  const std::string folder = run.temp_folder ? run.temp_folder : temp_folder();
  uint8_t prefix[kPrefixBytes];
  encode_member_prefix(member_size, prefix);
  if (!write_bytes(run, prefix, sizeof prefix)) return false;
  const size_t count = size_t((run.input_length + member_size - 1) / member_size);
  const uint32_t threads = std::max(run.settings->threads, 1u);
  const uint32_t slots = flight_of(run, count, member_size);
  const bool alone = slots <= 1;           // one member at a time
  const RunSettings base = *run.settings;  // members copy this; finish writes run.settings
  std::vector<CompressedMember> members(count);
  std::mutex input_lock;  // an input without a descriptor is read by one slice at a time
  std::vector<MemberEntry> entries;
  uint64_t written = kPrefixBytes;
  Progress& progress = run_progress();
  progress.members.store(uint32_t(count), std::memory_order_relaxed);
  progress.members_bytes.store(run.input_length, std::memory_order_relaxed);

  // Each member: its checksum and its stream, into a scratch file of its own.
  auto work = [&](size_t i, uint32_t share) {
    CompressedMember& m = members[i];
    const uint64_t at = uint64_t(i) * member_size;
    m.entry.uncompressed = std::min(member_size, run.input_length - at);
    m.settings = base;
    m.settings.threads = share;
    m.slice = open_slice(run.input, at, m.entry.uncompressed, &input_lock);
    std::FILE* scratch = m.slice ? open_unnamed_temp(folder.c_str()) : nullptr;
    m.sub = member_run(run, m.slice, m.entry.uncompressed, scratch);
    m.sub.settings = &m.settings;
    if (!alone) m.sub.model = nullptr, m.sub.rank_code = nullptr;  // kept objects serve one run at a time
    if (!scratch) {
      std::snprintf(m.sub.error, sizeof m.sub.error, "cannot create a member's scratch file in %s: %s",
                    folder.c_str(), std::strerror(errno));
      return;
    }
    m.ok = slice_checksum(m.sub, m.slice, m.entry.uncompressed, &m.entry.checksum) && compress_file(m.sub);
    if (m.ok && std::ferror(m.sub.input)) m.ok = record_failure(m.sub, "cannot read %s", run.input_path);
    if (m.ok && (!m.sub.output || m.sub.write_failed))
      m.ok = record_failure(m.sub, "cannot write a member's scratch file in %s", folder.c_str());
  };
  // In order: the member's stream after the ones before it.
  auto finish = [&](size_t i, StopReason stop) {
    CompressedMember& m = members[i];
    progress.member.store(uint32_t(i + 1), std::memory_order_relaxed);
    progress.members_done_bytes.store(uint64_t(i) * member_size, std::memory_order_relaxed);
    if (stop != StopReason::none) throw RunStop{stop};  // the inline path only
    bool ok = m.ok ? append_file(run, m.sub.output, &m.entry.compressed) : fail_as(run, m.sub);
    if (run.settings != &m.settings) {
      run.settings->symbol_count = m.settings.symbol_count;
      run.settings->space_code = m.settings.space_code;
    }
    close_member_files(m.sub, m.slice);
    if (!ok) return false;
    written += m.entry.compressed;
    entries.push_back(m.entry);
    return true;
  };
  bool ok;
  try {
    std::vector<uint64_t> sizes(count, member_size);
    if (count) sizes.back() = run.input_length - uint64_t(count - 1) * member_size;
    ok = run_members(sizes, threads, slots, work, finish);
  } catch (...) {
    for (CompressedMember& m : members) close_member_files(m.sub, m.slice);
    throw;
  }
  for (CompressedMember& m : members) close_member_files(m.sub, m.slice);
  if (!ok) return false;
  const std::vector<uint8_t> trailer = encode_member_trailer(entries, written);
  return write_bytes(run, trailer.data(), trailer.size());
}

bool read_at(void* context, uint64_t offset, size_t size, uint8_t* out) {
  std::FILE* file = static_cast<std::FILE*>(context);
  return fseeko(file, off_t(offset), SEEK_SET) == 0 && std::fread(out, 1, size, file) == size;
}

// Where members may write the output at their offsets: a regular file open
// without O_APPEND (pwrite appends there, whatever the offset); its
// current offset to *base.
bool placeable_output(int fd, uint64_t* base) {
  struct stat info;
  const int flags = fd >= 0 ? fcntl(fd, F_GETFL) : -1;
  const off_t at = fd >= 0 ? lseek(fd, 0, SEEK_CUR) : -1;
  if (flags < 0 || (flags & O_APPEND) || at < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    return false;
  *base = uint64_t(at);
  return true;
}

// A stream input is copied into an unnamed file first (its `head` bytes
// already read): a member file is read from its end.
bool copy_stream_to_file(RunContext& run, const uint8_t* head, size_t head_bytes) {
  const std::string folder = run.temp_folder ? run.temp_folder : temp_folder();
  std::FILE* copy = open_unnamed_temp(folder.c_str());
  if (!copy)
    return record_failure(run, "cannot create a temporary copy of %s in %s: %s", run.input_path,
                          folder.c_str(), std::strerror(errno));
  HeldBlock held(kCopyChunk);
  char* buffer = held.as<char>();
  bool ok = std::fwrite(head, 1, head_bytes, copy) == head_bytes;
  uint64_t length = head_bytes;
  size_t got;
  while (ok && (got = std::fread(buffer, 1, kCopyChunk, run.input)) > 0) {
    ok = std::fwrite(buffer, 1, got, copy) == got;
    length += got;
    run_progress().done.store(length, std::memory_order_relaxed);
  }
  if (std::ferror(run.input)) {
    std::fclose(copy);
    return record_failure(run, "cannot read %s: %s", run.input_path, std::strerror(errno));
  }
  if (!ok || std::fflush(copy) != 0) {
    std::fclose(copy);
    return record_failure(run, "cannot write the temporary copy of %s in %s", run.input_path, folder.c_str());
  }
  if (run.input != stdin) std::fclose(run.input);
  run.input = copy;
  run.input_length = length;
  run.input_is_stream = false;
  return true;
}

// One member of a decompression: its run and its restored bytes, written at
// their place in a regular output, else in a scratch file of its own until
// the members before it are written.
struct RestoredMember {
  RunSettings settings;
  RunContext sub;
  CheckedOutput checked;
  std::FILE* slice = nullptr;
  std::FILE* scratch = nullptr;
  uint64_t digest = 0;
  bool ok = false;
  bool flushed = false;
};

void close_restored(RestoredMember& m) {
  if (m.sub.output) std::fclose(m.sub.output);
  m.sub.output = nullptr;
  if (m.checked.hash) release_checked_output(m.checked);
  if (m.scratch) std::fclose(m.scratch);
  m.scratch = nullptr;
  if (m.slice) std::fclose(m.slice);
  m.slice = nullptr;
}

bool decompress_members(RunContext& run) {
  MemberLayout layout;
  bool read_failed = false;
  const char* damage = read_member_layout(read_at, run.input, run.input_length, layout, &read_failed);
  if (read_failed) return record_failure(run, "cannot read %s: %s", run.input_path, std::strerror(errno));
  if (damage) return record_damage(run, damage);
  const size_t count = layout.members.size();
  const uint32_t threads = std::max(run.settings->threads, 1u);
  const uint32_t slots = flight_of(run, count, layout.member_size);
  const bool alone = slots <= 1;
  const std::string folder = run.temp_folder ? run.temp_folder : temp_folder();
  Progress& progress = run_progress();
  uint64_t restored = 0, all = 0;
  std::vector<uint64_t> starts(count);  // where each member's bytes go in the output
  for (size_t i = 0; i < count; ++i) {
    starts[i] = all;
    all += layout.members[i].uncompressed;
  }
  // Members in flight write a regular output at their own offsets; to a
  // pipe (or a file open for appending) they wait in scratch files.
  int placed_fd = -1;
  uint64_t placed_base = 0;
  if (!alone && run.output_is_regular && std::fflush(run.output) == 0)
    if (placeable_output(fileno(run.output), &placed_base)) placed_fd = fileno(run.output);
  progress.members.store(uint32_t(count), std::memory_order_relaxed);
  progress.members_bytes.store(all, std::memory_order_relaxed);
  const RunSettings base = *run.settings;  // members copy this; finish writes run.settings
  std::vector<RestoredMember> members(count);
  std::mutex input_lock;
  auto where = [&](size_t i) {
    char text[96];
    std::snprintf(text, sizeof text, "member %zu of %zu (at offset %" PRIu64 ")", i + 1, count,
                  layout.offsets[i]);
    return std::string(text);
  };

  // Each member: restored at its place of a regular output, else into its
  // own scratch file (alone: straight into the output), counted and hashed
  // on the way.
  auto work = [&](size_t i, uint32_t share) {
    RestoredMember& m = members[i];
    m.settings = base;
    m.settings.threads = share;
    m.slice = open_slice(run.input, layout.offsets[i], layout.members[i].compressed, &input_lock);
    m.scratch = alone            ? nullptr
                : placed_fd >= 0 ? open_placed_output(placed_fd, placed_base + starts[i])
                                 : open_unnamed_temp(folder.c_str());
    m.checked.target = alone ? run.output : m.scratch;
    std::FILE* out = m.slice && m.checked.target ? open_checked_output(m.checked) : nullptr;
    m.sub = member_run(run, m.slice, layout.members[i].compressed, out);
    m.sub.settings = &m.settings;
    m.sub.output_is_regular = false;
    if (!alone) m.sub.model = nullptr, m.sub.rank_code = nullptr;
    if (!out) {
      std::snprintf(m.sub.error, sizeof m.sub.error, "cannot open the streams of %s", where(i).c_str());
      return;
    }
    m.ok = decompress_file(m.sub);
    m.flushed = std::fflush(out) == 0 && !std::ferror(out) &&
                (placed_fd < 0 || (std::fflush(m.scratch) == 0 && !std::ferror(m.scratch)));
    m.digest = checked_output_digest(m.checked);
  };
  // In order: the checks, then the bytes after the members before them.
  auto finish = [&](size_t i, StopReason stop) {
    RestoredMember& m = members[i];
    const MemberEntry& entry = layout.members[i];
    progress.member.store(uint32_t(i + 1), std::memory_order_relaxed);
    progress.members_done_bytes.store(restored, std::memory_order_relaxed);
    restored += entry.uncompressed;
    if (stop != StopReason::none) throw RunStop{stop};  // the inline path only
    if (!m.ok && m.sub.input_damaged) {
      // "<input> is damaged: <reason>" becomes "... damaged: member i ...: <reason>".
      const size_t skip = std::strlen(run.input_path) + std::strlen(" is damaged: ");
      std::string reason = where(i) + ": " +
                           (std::strlen(m.sub.error) > skip ? m.sub.error + skip : m.sub.error);
      return record_damage(run, reason.c_str());
    }
    if (!m.ok) return fail_as(run, m.sub);
    if (!m.flushed) return record_failure(run, "cannot write %s: %s", run.output_path, std::strerror(errno));
    if (m.checked.bytes != entry.uncompressed || m.digest != entry.checksum) {
      std::string reason = where(i) +
                           " does not restore the bytes it was made from (a -p file other than the one it "
                           "was compressed with gives this too)";
      return record_damage(run, reason.c_str());
    }
    run.settings->symbol_count = m.settings.symbol_count;
    run.settings->space_code = m.settings.space_code;
    uint64_t copied = m.checked.bytes;
    if (m.scratch && placed_fd < 0 && !append_file(run, m.scratch, &copied)) return false;
    run.output_bytes += copied;
    close_restored(m);
    return true;
  };
  bool ok;
  try {
    std::vector<uint64_t> sizes(count);
    for (size_t i = 0; i < count; ++i) sizes[i] = layout.members[i].uncompressed;
    ok = run_members(sizes, threads, slots, work, finish);
  } catch (...) {
    for (RestoredMember& m : members) close_restored(m);
    throw;
  }
  for (RestoredMember& m : members) close_restored(m);
  // The stream's own offset goes past what the members wrote.
  if (ok && placed_fd >= 0 && fseeko(run.output, off_t(placed_base + all), SEEK_SET) != 0)
    return record_failure(run, "cannot write %s: %s", run.output_path, std::strerror(errno));
  return ok;
}

}  // namespace

bool compress_input(RunContext& run) {
  const uint64_t asked = run.settings->member_size;
  if (!asked && run.input_length <= kMaxSymbolCount) return compress_file(run);
  return compress_members(run, asked ? asked : kDefaultMemberSize);
}

bool decompress_input(RunContext& run) {
  // The first bytes tell a member file from a stream.
  uint8_t head[kMarkerBytes];
  size_t got = std::fread(head, 1, sizeof head, run.input);
  if (std::ferror(run.input))
    return record_failure(run, "cannot read %s: %s", run.input_path, std::strerror(errno));
  const bool members = starts_with_member_marker(head, got);
  if (members) {
    if (run.input_is_stream) {
      if (!copy_stream_to_file(run, head, got)) return false;
    }
    return decompress_members(run);
  }
  if (!run.input_is_stream) {
    std::rewind(run.input);
    return decompress_file(run);
  }
  // A stream that is no member file: its first bytes go before the rest.
  std::FILE* rest = run.input;
  std::FILE* joined = open_prefixed(head, got, rest);
  if (!joined) return record_failure(run, "cannot read %s", run.input_path);
  run.input = joined;
  bool ok = decompress_file(run);
  std::fclose(joined);
  run.input = rest;
  return ok;
}

}  // namespace scrimp
