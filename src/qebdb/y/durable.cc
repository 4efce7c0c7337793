/*
 * Keeps a picture in memory of what would survive a power cut and writes it out into another
 * directory. A file sync refreshes the record of its inode in live_; a directory sync stores the
 * directory's present names in dirs_, each pointing to the same shared record. A later sync of a
 * file therefore shows under names listed earlier, while a removed file's record lives on in the
 * listings that still hold it. Restore reads dirs_ alone. mu_ guards this state, and the private
 * methods expect it to be held already.
 */
#include "qebdb/y/durable.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include "qebdb/y/bytes.h"

namespace kiv::qebdb::y {

namespace detail {
std::atomic<DurabilityRecorder*> durabilityRecorder{nullptr};
}  // namespace detail

namespace {

namespace fs = std::filesystem;

// The end of the last stretch of the file that may hold data: the rest is
// holes (or blocks allocated and never written), which read as zeroes.
uint64_t dataLimit(int fd, uint64_t size) {
  // The seeks move the file's offset, which its writer may rely on.
  const off_t pos = ::lseek(fd, 0, SEEK_CUR);
  // With 4 KiB blocks, a 1 MiB file written only in its first block gives a = 0 and b = 4096; the
  // next SEEK_DATA finds nothing and the result is 4096.
  uint64_t end = 0;
  for (uint64_t off = 0; off < size;) {
    const off_t a = ::lseek(fd, static_cast<off_t>(off), SEEK_DATA);
    if (a < 0) {
      // ENXIO means no data from off onwards. After any other error the layout is unknown, so the
      // whole file counts as data.
      if (errno != ENXIO) end = size;
      break;
    }
    const off_t b = ::lseek(fd, a, SEEK_HOLE);
    // Also catches a failed seek (-1). Without this check off might not advance and the loop would
    // not end.
    if (b <= a) {
      end = size;
      break;
    }
    // The file may have grown since its size was taken, so b can lie beyond it.
    end = std::min<uint64_t>(static_cast<uint64_t>(b), size);
    off = end;
  }
  if (pos >= 0) (void)::lseek(fd, pos, SEEK_SET);
  return end;
}

// Reads with pread, which leaves the file's offset alone. The result can be shorter than size,
// because the zero tail is dropped; callers store the full size beside it.
Result<std::string> readAll(int fd, uint64_t size) {
  size = dataLimit(fd, size);
  std::string out(size, '\0');
  uint64_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, out.data() + done, size - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Errorf("read for the durability record: {}", std::strerror(errno)));
    }
    // The file ended before the expected size; what was read so far is kept.
    if (n == 0) break;
    done += static_cast<uint64_t>(n);
  }
  out.resize(NonZeroEnd({reinterpret_cast<const uint8_t*>(out.data()), static_cast<size_t>(done)}));
  return out;
}

// Gives the keys of dirs_ and the base in Restore one spelling, whichever way a caller wrote the
// path. A path that cannot be resolved is used as given.
std::string canonical(std::string_view path) {
  std::error_code ec;
  fs::path c = fs::canonical(fs::path(path), ec);
  return ec ? std::string(path) : c.string();
}

Result<void> writeFile(const fs::path& path, const std::string& bytes, uint64_t size) {
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(Errorf("open {}: {}", path.string(), std::strerror(errno)));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, since close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return Fail(Errorf("write {}: {}", path.string(), std::strerror(err)));
    }
    done += static_cast<size_t>(n);
  }
  // Brings back the dropped zero tail: 2 bytes with a size of 4096 become a file whose last 4094
  // bytes read as zero.
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    const int err = errno;
    ::close(fd);
    return Fail(Errorf("truncate {}: {}", path.string(), std::strerror(err)));
  }
  ::close(fd);
  return {};
}

}  // namespace

// Remembers the recorder it replaces, which the destructor puts back; nested recorders must
// therefore end in reverse order.
DurabilityRecorder::DurabilityRecorder()
    : prev_(detail::durabilityRecorder.exchange(this, std::memory_order_acq_rel)) {}

DurabilityRecorder::~DurabilityRecorder() { detail::durabilityRecorder.store(prev_, std::memory_order_release); }

void DurabilityRecorder::CutAt(uint64_t n, std::function<void()> onCut) {
  std::lock_guard l(mu_);
  // With ops_ at 5, CutAt(2) sets 7: operation 6 is still recorded and 7 is lost. An n of 0 is
  // taken as 1, as a cutAt_ of 0 would mean no cut.
  cutAt_ = ops_ + std::max<uint64_t>(n, 1);
  onCut_ = std::move(onCut);
}

void DurabilityRecorder::Cut() {
  std::lock_guard l(mu_);
  cut_ = true;
}

bool DurabilityRecorder::IsCut() const {
  std::lock_guard l(mu_);
  return cut_;
}

uint64_t DurabilityRecorder::Ops() const {
  std::lock_guard l(mu_);
  return ops_;
}

// Callers test cut_ before calling, so ops_ stands still after a cut and onCut_ runs at most once.
bool DurabilityRecorder::tick() {
  ++ops_;
  if (cutAt_ == 0 || ops_ < cutAt_) return false;
  // mu_ is not recursive: a callback that calls IsCut or Ops would deadlock.
  if (onCut_) onCut_();
  cut_ = true;
  return true;
}

// Finds or makes the record of an inode. A new one is empty, which is why a file whose name was
// synced but whose content never was is restored with length 0.
std::shared_ptr<DurabilityRecorder::record> DurabilityRecorder::live(dev_t dev, ino_t ino) {
  std::shared_ptr<record>& r = live_[{dev, ino}];
  if (!r) r = std::make_shared<record>();
  return r;
}

Result<void> DurabilityRecorder::snapshotDir(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return Fail(Errorf("opendir {}: {}", path, std::strerror(errno)));
  listing names;
  while (dirent* de = ::readdir(d)) {
    const std::string_view name(de->d_name);
    if (name == "." || name == "..") continue;
    struct stat st {};
    // Subdirectories are not listed as names; they come back through their own entries in dirs_.
    if (::fstatat(::dirfd(d), de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    names.emplace(std::string(name), live(st.st_dev, st.st_ino));
  }
  ::closedir(d);
  // Replaces the whole listing, so names gone since the last directory sync disappear here. When
  // opendir fails, the old listing stays.
  dirs_[canonical(path)] = std::move(names);
  return {};
}

void DurabilityRecorder::synced(int fd, std::string_view name, std::span<const uint8_t> mapped) {
  std::lock_guard l(mu_);
  if (cut_ || tick()) return;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    (void)snapshotDir(std::string(name));
    return;
  }
  if (!S_ISREG(st.st_mode)) return;
  std::shared_ptr<record> r = live(st.st_dev, st.st_ino);
  const auto size = static_cast<uint64_t>(st.st_size);
  // The mapping serves only when it spans the whole file; otherwise the content is read through
  // fd. Cutting at dataLimit first keeps the holes at the end from being looked at.
  if (!mapped.empty() && mapped.size() == size) {
    mapped = mapped.first(dataLimit(fd, size));
    r->bytes.assign(reinterpret_cast<const char*>(mapped.data()), NonZeroEnd(mapped));
  } else if (auto bytes = readAll(fd, size)) {
    r->bytes = std::move(*bytes);
  } else {
    // A failed read leaves the earlier record untouched, size included.
    return;
  }
  r->size = size;
}

void DurabilityRecorder::forget(const std::string& path) {
  struct stat st {};
  // A file losing its last name: an inode number used again later is
  // another file.
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1) {
    live_.erase({st.st_dev, st.st_ino});
  }
}

void DurabilityRecorder::removing(const std::string& path) {
  std::lock_guard l(mu_);
  if (cut_ || tick()) return;
  forget(path);
}

void DurabilityRecorder::renaming(const std::string&, const std::string& to) {
  std::lock_guard l(mu_);
  if (cut_ || tick()) return;
  // Only the target can lose a file, the one being replaced. The moved file keeps its inode and
  // thus its record.
  forget(to);
}

// Collects the directories first, then takes each one's names and contents. snapshotDir makes the
// records empty, and the loop after it fills the same ones, found by inode. None of this counts in
// ops_.
Result<void> DurabilityRecorder::Adopt(const std::string& dir) {
  std::lock_guard l(mu_);
  std::error_code ec;
  std::vector<std::string> dirs{dir};
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_directory(ec)) dirs.push_back(it->path().string());
  }
  if (ec) return Fail(Errorf("walk {}: {}", dir, ec.message()));
  for (const std::string& d : dirs) {
    if (auto r = snapshotDir(d); !r) return r;
    for (const auto& e : fs::directory_iterator(d, ec)) {
      if (!e.is_regular_file(ec)) continue;
      const int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return Fail(Errorf("open {}: {}", e.path().string(), std::strerror(errno)));
      struct stat st {};
      Result<std::string> bytes = ::fstat(fd, &st) == 0 ? readAll(fd, static_cast<uint64_t>(st.st_size))
                                                        : Fail(Errorf("stat {}", e.path().string()));
      ::close(fd);
      if (!bytes) return Fail(bytes.error());
      std::shared_ptr<record> r = live(st.st_dev, st.st_ino);
      r->bytes = std::move(*bytes);
      r->size = static_cast<uint64_t>(st.st_size);
    }
    if (ec) return Fail(Errorf("list {}: {}", d, ec.message()));
  }
  return {};
}

Result<void> DurabilityRecorder::Restore(const std::string& dir, const std::string& into) const {
  std::lock_guard l(mu_);
  const std::string base = canonical(dir);
  for (const auto& [path, names] : dirs_) {
    // The slash keeps siblings out: for base "/t/d", "/t/dx" is skipped, while "/t/d/sub" gives
    // substr(5), "sub", below into.
    if (path != base && !path.starts_with(base + "/")) continue;
    const fs::path target = path == base ? fs::path(into) : fs::path(into) / path.substr(base.size() + 1);
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) return Fail(Errorf("mkdir {}: {}", target.string(), ec.message()));
    for (const auto& [name, r] : names) {
      // Each name becomes a file of its own, so hard links come back as separate copies.
      if (auto w = writeFile(target / name, r->bytes, r->size); !w) return w;
    }
  }
  return {};
}

}  // namespace kiv::qebdb::y
