// A test seam for file failures: a process-wide hook that File and the
// mapped files of package mmap consult before they write, sync, truncate or
// allocate blocks, so that tests can reproduce a full disk, a torn write or
// a failing device on chosen files. With no hook installed an operation
// costs one atomic load.
#ifndef KIV_QEBDB_Y_FAULT_H_
#define KIV_QEBDB_Y_FAULT_H_

#include <atomic>
#include <cstddef>
#include <functional>
#include <string_view>

namespace kiv::qebdb::y {

// Allocate: the blocks of a mapped file are reserved as it is created or
// lengthened (n is the new length).
enum class FileOp { Write, Sync, Truncate, Allocate };

// What the hook decides for one operation.
struct FileFault {
  int err = 0;         // errno to report; 0 lets the operation run
  size_t partial = 0;  // a failing write still writes this many bytes first
};

// Called with the operation, the file's name as opened and, for a write,
// the byte count. Runs on the calling task, so it must be thread-safe when
// files are used from several tasks.
using FileFaultHook = std::function<FileFault(FileOp op, std::string_view name, size_t n)>;

// Installs a hook for its lifetime and restores the previous one after.
// Install it while no other task uses files; removal waits for the calls
// under way, so a background task may still be in one.
class ScopedFileFaults {
 public:
  explicit ScopedFileFaults(FileFaultHook hook);
  ~ScopedFileFaults();
  ScopedFileFaults(const ScopedFileFaults&) = delete;
  ScopedFileFaults& operator=(const ScopedFileFaults&) = delete;

 private:
  FileFaultHook hook_;
  const FileFaultHook* prev_;
};

namespace detail {
extern std::atomic<const FileFaultHook*> fileFaultHook;
// Hook calls under way, so that a hook is not removed during one.
extern std::atomic<int> fileFaultCalls;

FileFault callFileFaultHook(FileOp op, std::string_view name, size_t n);

inline FileFault CheckFileFault(FileOp op, std::string_view name, size_t n) {
  if (fileFaultHook.load(std::memory_order_acquire) == nullptr) [[likely]]
    return {};
  return callFileFaultHook(op, name, n);
}
}  // namespace detail

}  // namespace kiv::qebdb::y

#endif  // KIV_QEBDB_Y_FAULT_H_
