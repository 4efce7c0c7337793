#include "qebdb/db.h"

#include <optional>
#include <utility>

#include "qebdb/errors.h"
#include "qebdb/sync/select.h"
#include "qebdb/wrap.h"

namespace kiv::qebdb {

namespace {

// Workers that read values ahead for iterators.
constexpr size_t prefetchWorkers = 8;

}  // namespace

void lockedKeys::add(uint64_t ns) {
  std::unique_lock l(mu_);
  keys_.insert(ns);
}

bool lockedKeys::has(uint64_t ns) const {
  std::shared_lock l(mu_);
  return keys_.contains(ns);
}

DB::DB(Options opt)
    : opt_(std::move(opt)),
      pendingWrites_(y::PendingWritesSlot(opt_.MetricsEnabled, opt_.Dir)),
      flushChan_(static_cast<size_t>(opt_.NumMemtables)),
      prefetcher_(prefetchWorkers) {}

DB::~DB() {
  if (opened_) (void)Close();
  std::vector<std::thread> tasks;
  {
    std::lock_guard l(tasksMu_);
    tasks.swap(tasks_);
  }
  for (std::thread& t : tasks) t.join();
}

void DB::startTask(sync::Closer& c, std::function<void()> fn) {
  c.AddRunning(1);
  std::lock_guard l(tasksMu_);
  tasks_.emplace_back(std::move(fn));
}

std::unique_ptr<Txn> DB::NewTransaction(bool update) {
  if (opt_.ReadOnly) update = false;
  // The wait for the commits below the read timestamp comes with the
  // transaction's first read.
  return std::unique_ptr<Txn>(new Txn(this, update, opt_.DetectConflicts, orc_->beginReadTs()));
}

Result<void> DB::View(const std::function<Result<void>(Txn&)>& fn) {
  if (IsClosed()) return Fail(ErrDBClosed);
  std::unique_ptr<Txn> txn = NewTransaction(false);
  Result<void> r = fn(*txn);
  txn->Discard();
  return r;
}

Result<void> DB::Update(const std::function<Result<void>(Txn&)>& fn) {
  if (IsClosed()) return Fail(ErrDBClosed);
  std::unique_ptr<Txn> txn = NewTransaction(true);
  if (auto r = fn(*txn); !r) {
    txn->Discard();
    return r;
  }
  return txn->Commit();
}

Result<void> DB::Subscribe(const sync::Context& ctx, SubscribeCallback callback, std::span<const pb::Match> matches,
                           std::function<void()> registered) {
  if (!callback) return Fail(ErrNilCallback);
  auto c = std::make_shared<sync::Closer>(1);
  auto created = pub_.newSubscriber(c, matches);
  if (!created) return Fail(wrap(created.error(), "while creating a new subscriber"));
  std::shared_ptr<subscriber> s = std::move(*created);
  if (registered) registered();

  // Appends every list already queued.
  const auto collect = [&](pb::KVList& into) {
    std::optional<std::shared_ptr<pb::KVList>> more;
    while (s->sendCh.TryRecv(more) == sync::RecvStatus::kValue) {
      for (pb::KV& kv : (*more)->Kv) into.Kv.push_back(std::move(kv));
      more.reset();
    }
  };
  // Ends the subscription early: nothing more is queued for it.
  const auto end = [&] {
    c->Done();
    s->active.store(0, std::memory_order_release);
    std::optional<std::shared_ptr<pb::KVList>> dropped;
    while (s->sendCh.TryRecv(dropped) == sync::RecvStatus::kValue) dropped.reset();
    pub_.deleteSubscriber(s->id);
  };

  for (;;) {
    // Under a steady stream of writes the queue is never empty, and Select
    // takes the first case that is ready: the cancellation is looked at
    // before every delivery, so that nothing is delivered after it.
    if (ctx.Done()) {
      end();
      return ctx.Err();
    }
    std::optional<std::shared_ptr<pb::KVList>> got;
    switch (sync::Select(sync::Recv(s->sendCh, got), sync::Done(ctx), sync::Done(c->Ctx()))) {
      case 0: {
        if (!got) break;
        pb::KVList batch = std::move(**got);
        collect(batch);
        if (batch.Kv.empty() || ctx.Done()) break;
        if (auto r = callback(batch); !r) {
          end();
          return r;
        }
        break;
      }
      case 1:
        end();
        return ctx.Err();
      default: {
        // The store is closing: one last delivery of what is queued.
        pb::KVList batch;
        collect(batch);
        Result<void> r;
        if (!batch.Kv.empty()) r = callback(batch);
        c->Done();
        return r;
      }
    }
  }
}

}  // namespace kiv::qebdb
