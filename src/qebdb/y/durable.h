// A test mode of the file layer that records what has been made durable:
// each file's content as of its last sync (fsync, fdatasync, msync, or a
// write through the data-sync flag) and each directory's names as of its
// last directory sync. A test can then rebuild the files as a power cut
// would leave them: a name created, renamed or removed after the last sync
// of its directory is undone, and a file holds only what its last sync
// covered. File, syncDir, the mapped files of package mmap and table
// creation report to it; with no recorder installed a report costs one
// relaxed atomic load.
#ifndef KIV_QEBDB_Y_DURABLE_H_
#define KIV_QEBDB_Y_DURABLE_H_

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "errors/error.h"

namespace kiv::qebdb::y {

class DurabilityRecorder {
 public:
  // Installs itself for its lifetime; one at a time. Install and remove it
  // while no store is open.
  DurabilityRecorder();
  ~DurabilityRecorder();
  DurabilityRecorder(const DurabilityRecorder&) = delete;
  DurabilityRecorder& operator=(const DurabilityRecorder&) = delete;

  // Takes dir, its subdirectories and every file in them as durable as
  // they are now.
  Result<void> Adopt(const std::string& dir);

  // Cuts the power at the n-th operation reported from now on (n >= 1): a
  // sync, a directory sync, a removal or a rename. That operation and every
  // later one is lost. onCut runs first, on the reporting task, under the
  // recorder's lock: it must not use files.
  void CutAt(uint64_t n, std::function<void()> onCut = {});
  // Cuts the power now.
  void Cut();
  bool IsCut() const;
  // Operations reported since the recorder was made.
  uint64_t Ops() const;

  // Rebuilds in the empty directory `into` what was durable under dir when
  // the power was cut (or now): each directory below dir with the names
  // its last sync covered, each file with its content as of its last sync
  // (empty when it was never synced).
  Result<void> Restore(const std::string& dir, const std::string& into) const;

  // Reports from the file layer, made before the operation. mapped, when
  // not empty, is the whole file as mapped.
  void synced(int fd, std::string_view name, std::span<const uint8_t> mapped);
  void removing(const std::string& path);
  void renaming(const std::string& from, const std::string& to);

 private:
  // A file's durable content: size bytes, those after `bytes` zero.
  struct record {
    uint64_t size = 0;
    std::string bytes;
  };
  using inodeKey = std::pair<dev_t, ino_t>;
  using listing = std::map<std::string, std::shared_ptr<const record>>;

  // Counts an operation; true when it is the one the power is cut at.
  bool tick();
  std::shared_ptr<record> live(dev_t dev, ino_t ino);
  Result<void> snapshotDir(const std::string& path);
  void forget(const std::string& path);

  mutable std::mutex mu_;
  bool cut_ = false;
  uint64_t ops_ = 0;
  uint64_t cutAt_ = 0;  // 0: no cut armed
  std::function<void()> onCut_;
  // The record of each file that still has a name, by inode.
  std::map<inodeKey, std::shared_ptr<record>> live_;
  // The durable names of each directory, by its canonical path.
  std::map<std::string, listing> dirs_;
  DurabilityRecorder* prev_ = nullptr;
};

namespace detail {
extern std::atomic<DurabilityRecorder*> durabilityRecorder;

inline void NoteSync(int fd, std::string_view name, std::span<const uint8_t> mapped = {}) {
  if (DurabilityRecorder* r = durabilityRecorder.load(std::memory_order_relaxed)) [[unlikely]]
    r->synced(fd, name, mapped);
}
inline void NoteRemove(const std::string& path) {
  if (DurabilityRecorder* r = durabilityRecorder.load(std::memory_order_relaxed)) [[unlikely]]
    r->removing(path);
}
inline void NoteRename(const std::string& from, const std::string& to) {
  if (DurabilityRecorder* r = durabilityRecorder.load(std::memory_order_relaxed)) [[unlikely]]
    r->renaming(from, to);
}
}  // namespace detail

}  // namespace kiv::qebdb::y

#endif  // KIV_QEBDB_Y_DURABLE_H_
