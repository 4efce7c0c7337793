#include "qebdb/y/fault.h"

#include <utility>

namespace kiv::qebdb::y {

namespace detail {
std::atomic<const FileFaultHook*> fileFaultHook{nullptr};
}  // namespace detail

ScopedFileFaults::ScopedFileFaults(FileFaultHook hook)
    : hook_(std::move(hook)), prev_(detail::fileFaultHook.exchange(&hook_, std::memory_order_acq_rel)) {}

ScopedFileFaults::~ScopedFileFaults() { detail::fileFaultHook.store(prev_, std::memory_order_release); }

}  // namespace kiv::qebdb::y
