#include "qebdb/request.h"

#include <memory>
#include <mutex>
#include <utility>

namespace kiv::qebdb {

namespace {

// Idle requests kept for reuse; more than this are freed.
constexpr size_t maxPooledRequests = 1024;

struct requestPool {
  std::mutex mu;
  std::vector<std::unique_ptr<request>> free;
};

requestPool& pool() {
  static requestPool* p = new requestPool;  // never destroyed: tasks may return requests at exit
  return *p;
}

}  // namespace

void request::reset() {
  Entries.clear();
  Ptrs.clear();
  Err = {};
  ref.store(0, std::memory_order_relaxed);
}

void request::DecrRef() {
  if (ref.fetch_sub(1, std::memory_order_acq_rel) - 1 > 0) return;
  Entries.clear();
  requestPool& p = pool();
  std::lock_guard l(p.mu);
  if (p.free.size() < maxPooledRequests) {
    p.free.emplace_back(this);
  } else {
    delete this;
  }
}

Result<void> request::Wait() {
  Wg.Wait();
  Result<void> err = Err;
  DecrRef();
  return err;
}

request* getRequest() {
  requestPool& p = pool();
  std::unique_ptr<request> r;
  {
    std::lock_guard l(p.mu);
    if (!p.free.empty()) {
      r = std::move(p.free.back());
      p.free.pop_back();
    }
  }
  if (!r) r = std::make_unique<request>();
  r->reset();
  return r.release();
}

}  // namespace kiv::qebdb
