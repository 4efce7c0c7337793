// Watching the engines' files from outside: table bytes written, and
// waiting until background work has stopped changing the directory.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "store_bench.h"

namespace kiv::storebench {

// Backup and Load fail with ErrUnsupported unless an engine overrides them. TableWatcher::Start
// sets an inotify watch on one directory and starts a thread that turns its events into a map of
// open tables plus a running total of deleted ones. Bytes, Files and Overflowed read that state
// from other threads under the same mutex. The free functions work without events: WaitUntilQuiet
// samples a fingerprint until it holds still, and DirBytes and DiskBytes walk a tree once.
Result<int64_t> Engine::Backup(const std::string&) { return Fail(ErrUnsupported); }
Result<int64_t> Engine::Load(const std::string&) { return Fail(ErrUnsupported); }

// Each table is opened as soon as it appears, so that its size can still be
// read after the engine deletes it.
struct TableWatcher::state {
  std::string dir;
  // Runs on the reader thread with mu held, so it must not call back into the watcher.
  std::function<bool(std::string_view)> isTable;
  int ifd = -1;
  std::atomic<bool> stop{false};
  std::thread reader;
  std::mutex mu;
  // A table's largest size seen: some engines truncate a table before
  // deleting it.
  struct table {
    int fd = -1;
    int64_t size = 0;
    // Set by created() and poll(); modified() raises the size without renewing it.
    std::chrono::steady_clock::time_point changed;
  };
  bool overflowed = false;  // under mu
  std::map<std::string, table> open;  // under mu
  // Sizes of tables already deleted, so the total keeps them: with tables of 10 and 20 bytes,
  // deleting the first leaves 10 here and 20 in open, and Bytes() still gives 30.
  int64_t closedBytes = 0;          // under mu
  int64_t files = 0;                // under mu

  // A failed fstat gives 0, which the callers' max() or comparison keeps from shrinking a known
  // size.
  static int64_t sizeOf(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  }

  void created(const std::string& name) {
    // A second event for a name already held must not replace its entry: that would lose the
    // descriptor and count the file twice.
    if (!isTable(name) || open.contains(name)) return;
    int fd = ::open((dir + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;  // already gone
    open[name] = table{fd, sizeOf(fd), std::chrono::steady_clock::now()};
    ++files;
  }
  void modified(const std::string& name) {
    auto it = open.find(name);
    if (it != open.end()) it->second.size = std::max(it->second.size, sizeOf(it->second.fd));
  }
  // Watching writes would slow every write-ahead-log append of the peers;
  // instead, tables that changed lately are measured again now and then.
  void poll() {
    const auto now = std::chrono::steady_clock::now();
    for (auto& [_, t] : open) {
      // A table that has not grown for two seconds drops out of polling; later growth is still
      // seen by modified(), deleted() and Bytes().
      if (now - t.changed > std::chrono::seconds(2)) continue;
      if (int64_t n = sizeOf(t.fd); n > t.size) {
        t.size = n;
        t.changed = now;
      }
    }
  }
  void deleted(const std::string& name) {
    auto it = open.find(name);
    if (it == open.end()) return;
    // Must come before the close: the descriptor is what still reaches the unlinked file.
    closedBytes += std::max(it->second.size, sizeOf(it->second.fd));
    ::close(it->second.fd);
    open.erase(it);
  }

  void run() {
    alignas(inotify_event) char buf[64 << 10];
    while (!stop.load()) {
      ssize_t n = ::read(ifd, buf, sizeof buf);
      // The descriptor is non-blocking, so an empty queue lands here too. The lock is dropped
      // before the sleep, letting Bytes() in and the loop notice stop soon after.
      if (n <= 0) {
        {
          std::lock_guard l(mu);
          poll();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      std::lock_guard l(mu);
      for (char* p = buf; p < buf + n;) {
        auto* ev = reinterpret_cast<inotify_event*>(p);
        std::string name = ev->len ? std::string(ev->name) : std::string();
        if (ev->mask & (IN_CREATE | IN_MOVED_TO)) created(name);
        if (ev->mask & IN_CLOSE_WRITE) modified(name);
        if (ev->mask & IN_Q_OVERFLOW) overflowed = true;
        if (ev->mask & (IN_DELETE | IN_MOVED_FROM)) deleted(name);
        // Records vary in length: a fixed header, then len bytes of NUL-padded name. An overflow
        // record has no name, so len is 0.
        p += sizeof(inotify_event) + ev->len;
      }
    }
  }
};

TableWatcher::TableWatcher(std::string dir, std::function<bool(std::string_view)> isTable)
    : s_(std::make_unique<state>()) {
  s_->dir = std::move(dir);
  s_->isTable = std::move(isTable);
}

TableWatcher::~TableWatcher() {
  s_->stop = true;
  // The reader uses ifd and the open map, so it has to end before either is closed. It is not
  // joinable if Start was never called or failed.
  if (s_->reader.joinable()) s_->reader.join();
  for (auto& [_, t] : s_->open) ::close(t.fd);
  if (s_->ifd >= 0) ::close(s_->ifd);
}

Result<void> TableWatcher::Start() {
  s_->ifd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (s_->ifd < 0) return Fail(Errorf("inotify_init1: {}", std::strerror(errno)));
  // The watch precedes the thread, so events queue in the kernel until the first read. Tables
  // already present raise no create event and are not counted, nor are those in subdirectories.
  if (::inotify_add_watch(s_->ifd, s_->dir.c_str(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM) < 0) {
    return Fail(Errorf("inotify_add_watch {}: {}", s_->dir, std::strerror(errno)));
  }
  s_->reader = std::thread([s = s_.get()] { s->run(); });
  return {};
}

int64_t TableWatcher::Bytes() {
  std::lock_guard l(s_->mu);
  int64_t n = s_->closedBytes;
  for (auto& [_, t] : s_->open) n += std::max(t.size, state::sizeOf(t.fd));
  return n;
}

bool TableWatcher::Overflowed() {
  std::lock_guard l(s_->mu);
  return s_->overflowed;
}

int64_t TableWatcher::Files() {
  std::lock_guard l(s_->mu);
  return s_->files;
}

// Returns once the fingerprint has stayed equal for three seconds; a change seen at 1 s means a
// return at about 4 s. After ten minutes it returns anyway, without telling the caller.
void WaitUntilQuiet(const std::function<std::string()>& fingerprint) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::minutes(10);
  std::string last = fingerprint();
  auto since = clock::now();
  while (clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    std::string now = fingerprint();
    if (now != last) {
      last = std::move(now);
      since = clock::now();
    } else if (clock::now() - since >= std::chrono::seconds(3)) {
      return;
    }
  }
}

std::string DirFingerprint(const std::string& dir) {
  // Sorted by name, so the order in which the directory is listed cannot change the result, such
  // as "a.sst:10;b.log:0;".
  std::map<std::string, uintmax_t> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    std::error_code sec;
    auto size = e.is_regular_file(sec) ? e.file_size(sec) : 0;
    files[e.path().filename().string()] = sec ? 0 : size;
  }
  std::string out;
  for (const auto& [name, size] : files) out += name + ":" + std::to_string(size) + ";";
  return out;
}

int64_t DirBytes(const std::string& dir) {
  int64_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code sec;
    if (it->is_regular_file(sec)) n += static_cast<int64_t>(it->file_size(sec));
  }
  return n;
}

int64_t DiskBytes(const std::string& dir) {
  int64_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st {};
    // st_blocks counts 512-byte units whatever the file system's block size, so a sparse file with
    // 8 blocks adds 4096, not its length. lstat keeps symbolic links from being followed.
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) n += static_cast<int64_t>(st.st_blocks) * 512;
  }
  return n;
}

}  // namespace kiv::storebench
