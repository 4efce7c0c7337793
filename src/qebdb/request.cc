#include "qebdb/request.h"

#include <memory>
#include <mutex>
#include <utility>

#include "errors/panic.h"
#include "qebdb/sync/spin_wait.h"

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

// A few requests kept by each thread, so that a committer reuses its own
// without the pool's lock; they go to the pool when the thread ends.
struct localRequests {
  static constexpr size_t keep = 8;
  request* free[keep] = {};
  size_t n = 0;
  ~localRequests() {
    requestPool& p = pool();
    std::lock_guard l(p.mu);
    for (size_t i = 0; i < n; ++i) {
      if (p.free.size() < maxPooledRequests) {
        p.free.emplace_back(free[i]);
      } else {
        delete free[i];
      }
    }
  }
};

thread_local localRequests local;

}  // namespace

void writeWait::Add(int64_t delta) {
  if (delta == 1) {
    const uint32_t was = s_.fetch_or(kUnwritten, std::memory_order_acq_rel);
    if (was & kUnwritten) Panic("qebdb: request made unwritten twice");
    return;
  }
  if (delta != -1) Panic("qebdb: request wait counts only one write");
  // An offer not taken goes with it.
  const uint32_t was = s_.exchange(0, std::memory_order_acq_rel);
  if ((was & kUnwritten) == 0) Panic("qebdb: request marked written twice");
  s_.notify_one();
}

void writeWait::Lead() {
  s_.fetch_or(kLead, std::memory_order_acq_rel);
  s_.notify_one();
}

void writeWait::OfferInsert() { s_.fetch_or(kInsert, std::memory_order_acq_rel); }

void writeWait::waitChange(uint32_t v) const {
  // A follower of a busy writer mostly gets its answer without a system
  // call on either side.
  if (sync::spinUntil([&] { return s_.load(std::memory_order_acquire) != v; })) return;
  s_.wait(v, std::memory_order_acquire);
}

writeWait::Woken writeWait::WaitForTurn() {
  for (;;) {
    const uint32_t v = s_.load(std::memory_order_acquire);
    if ((v & kUnwritten) == 0) return Woken::done;
    if (v & kLead) {
      s_.fetch_and(~kLead, std::memory_order_acq_rel);
      return Woken::lead;
    }
    if (v & kInsert) {
      s_.fetch_and(~kInsert, std::memory_order_acq_rel);
      return Woken::insert;
    }
    waitChange(v);
  }
}

void writeWait::Wait() {
  for (;;) {
    const uint32_t v = s_.load(std::memory_order_acquire);
    if ((v & kUnwritten) == 0) return;
    waitChange(v);
  }
}

void request::reset() {
  Entries.clear();
  Ptrs.clear();
  Err = {};
  size = 0;
  commitTs = 0;
  insertInto = nullptr;
  insertsLeft = nullptr;
  claimed.store(false, std::memory_order_relaxed);
  ref.store(0, std::memory_order_relaxed);
}

void request::DecrRef() {
  if (ref.fetch_sub(1, std::memory_order_acq_rel) - 1 > 0) return;
  Entries.clear();
  if (local.n < localRequests::keep) {
    local.free[local.n++] = this;
    return;
  }
  requestPool& p = pool();
  std::lock_guard l(p.mu);
  if (p.free.size() < maxPooledRequests) {
    p.free.emplace_back(this);
  } else {
    delete this;
  }
}

Result<void> request::takeResult() {
  Result<void> err = Err;
  DecrRef();
  return err;
}

Result<void> request::Wait() {
  Wg.Wait();
  return takeResult();
}

request* getRequest() {
  std::unique_ptr<request> r;
  if (local.n > 0) {
    r.reset(local.free[--local.n]);
    r->reset();
    return r.release();
  }
  requestPool& p = pool();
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
