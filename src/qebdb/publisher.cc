/*
 * Fans written entries out to the subscriptions whose matches cover their keys. Request batches
 * enter through sendUpdates, wait in pubCh_, and are taken by the listenForUpdates task, which has
 * publishUpdates build one record list per interested subscription. Every queued request carries a
 * reference that publishUpdates drops. At shutdown the task publishes what is still queued before
 * cleanSubscribers sets ended_, after which newSubscriber refuses.
 */
#include "qebdb/publisher.h"

#include <optional>
#include <utility>

#include "qebdb/errors.h"
#include "qebdb/meta.h"
#include "qebdb/sync/select.h"
#include "qebdb/y/keys.h"

namespace kiv::qebdb {

pb::KV publishedRecord(const Entry& e) {
  pb::KV kv;
  const std::span<const uint8_t> user = y::ParseKey(e.Key);
  kv.Key.assign(user.begin(), user.end());
  kv.Value = e.Value;
  kv.UserMeta = {e.UserMeta};
  kv.Meta = {static_cast<uint8_t>(e.meta & ~(bitTxn | bitFinTxn))};
  kv.Version = y::ParseTs(e.Key);
  kv.ExpiresAt = e.ExpiresAt;
  return kv;
}

Result<std::shared_ptr<subscriber>> publisher::newSubscriber(std::shared_ptr<sync::Closer> c,
                                                             std::span<const pb::Match> matches) {
  std::lock_guard l(mu_);
  if (ended_) return Fail(ErrDBClosed);
  auto s = std::make_shared<subscriber>();
  s->id = nextID_++;
  s->matches.assign(matches.begin(), matches.end());
  s->subCloser = std::move(c);
  subscribers_[s->id] = s;
  for (size_t i = 0; i < s->matches.size(); ++i) {
    if (auto r = indexer_.AddMatch(s->matches[i], s->id); !r) {
      // Undoes only the matches already added: if the third of three fails, i is 2 and matches 0
      // and 1 leave the index.
      for (size_t j = 0; j < i; ++j) (void)indexer_.DeleteMatch(s->matches[j], s->id);
      subscribers_.erase(s->id);
      return Fail(r.error());
    }
  }
  return s;
}

// The caller holds mu_. An unknown id is ignored, so removing a subscription that cleanSubscribers
// already took out does nothing.
void publisher::deleteSubscriberLocked(uint64_t id) {
  auto it = subscribers_.find(id);
  if (it == subscribers_.end()) return;
  for (const pb::Match& m : it->second->matches) (void)indexer_.DeleteMatch(m, id);
  subscribers_.erase(it);
}

void publisher::deleteSubscriber(uint64_t id) {
  std::lock_guard l(mu_);
  deleteSubscriberLocked(id);
}

void publisher::cleanSubscribers() {
  std::lock_guard l(mu_);
  ended_ = true;
  while (!subscribers_.empty()) {
    // This copy keeps the subscriber alive once the map entry is erased, since its closer is still
    // needed below.
    std::shared_ptr<subscriber> s = subscribers_.begin()->second;
    deleteSubscriberLocked(s->id);
    // The subscription marks itself done before it asks for the mutex.
    s->subCloser->SignalAndWait();
  }
}

int publisher::noOfSubscribers() {
  std::lock_guard l(mu_);
  return static_cast<int>(subscribers_.size());
}

void publisher::sendUpdates(std::span<request* const> reqs) {
  if (reqs.empty() || noOfSubscribers() == 0) return;
  // References come before the send, because the publisher may drop its own as soon as the batch
  // is queued. A failed send gives them back.
  for (request* r : reqs) r->IncrRef();
  if (!pubCh_.Send(std::vector<request*>(reqs.begin(), reqs.end()))) {
    for (request* r : reqs) r->DecrRef();
  }
}

// Two entries matching the same subscription become one list of two records, in entry order, sent
// once.
void publisher::publishUpdates(const std::vector<request*>& reqs) {
  {
    std::lock_guard l(mu_);
    std::map<uint64_t, std::shared_ptr<pb::KVList>> lists;
    for (const request* r : reqs) {
      for (const Entry& e : r->Entries) {
        const std::set<uint64_t> ids = indexer_.Get(e.Key);
        if (ids.empty()) continue;
        const pb::KV kv = publishedRecord(e);
        for (uint64_t id : ids) {
          auto& list = lists[id];
          if (!list) list = std::make_shared<pb::KVList>();
          list->Kv.push_back(kv);
        }
      }
    }
    for (auto& [id, list] : lists) {
      auto it = subscribers_.find(id);
      if (it == subscribers_.end()) continue;
      if (it->second->active.load(std::memory_order_acquire) == 1) (void)it->second->sendCh.Send(std::move(list));
    }
  }
  // Dropped only after the entries have been read, as the last reference clears them and lets the
  // request be reused.
  for (request* r : reqs) r->DecrRef();
}

void publisher::listenForUpdates(sync::Closer& c) {
  // Merges waiting batches into one publish: 3 requests in hand plus queued batches of 4 and 2
  // give a single call with 9.
  const auto publishQueued = [&](std::vector<request*> reqs) {
    std::optional<std::vector<request*>> more;
    while (pubCh_.TryRecv(more) == sync::RecvStatus::kValue) {
      reqs.insert(reqs.end(), more->begin(), more->end());
      more.reset();
    }
    publishUpdates(reqs);
  };
  for (;;) {
    std::optional<std::vector<request*>> batch;
    if (sync::Select(sync::Done(c.Ctx()), sync::Recv(pubCh_, batch)) == 0) {
      // Writes already answered are delivered before the subscriptions end.
      publishQueued({});
      cleanSubscribers();
      c.Done();
      return;
    }
    if (batch) publishQueued(std::move(*batch));
  }
}

}  // namespace kiv::qebdb
