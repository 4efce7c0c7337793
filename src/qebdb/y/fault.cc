#include "qebdb/y/fault.h"

#include <thread>
#include <utility>

namespace kiv::qebdb::y {

namespace detail {
std::atomic<const FileFaultHook*> fileFaultHook{nullptr};
std::atomic<int> fileFaultCalls{0};

// The count goes up before the hook is loaded, and removal swaps the hook
// out before it waits for the count (both sequentially consistent): a call
// either sees the new hook or is waited for.
FileFault callFileFaultHook(FileOp op, std::string_view name, size_t n) {
  fileFaultCalls.fetch_add(1);
  FileFault f;
  if (const FileFaultHook* h = fileFaultHook.load()) f = (*h)(op, name, n);
  fileFaultCalls.fetch_sub(1);
  return f;
}
}  // namespace detail

ScopedFileFaults::ScopedFileFaults(FileFaultHook hook)
    : hook_(std::move(hook)), prev_(detail::fileFaultHook.exchange(&hook_)) {}

ScopedFileFaults::~ScopedFileFaults() {
  detail::fileFaultHook.store(prev_);
  while (detail::fileFaultCalls.load() != 0) std::this_thread::yield();
}

}  // namespace kiv::qebdb::y
