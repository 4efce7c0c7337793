// The change feed: the write task hands every written batch to the
// publisher, whose task finds the interested subscriptions through the
// match trie and queues each its records; every Subscribe call runs a loop
// that delivers them to its callback, in write order.
//
// Back-pressure is by waiting: a slow callback fills its queue, which makes
// the publisher wait (holding its mutex), which fills the batch queue,
// which makes the write task wait.
#ifndef KIV_QEBDB_PUBLISHER_H_
#define KIV_QEBDB_PUBLISHER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "errors/error.h"
#include "qebdb/pb/kv.h"
#include "qebdb/pb/match.h"
#include "qebdb/request.h"
#include "qebdb/sync/chan.h"
#include "qebdb/sync/closer.h"
#include "qebdb/trie/trie.h"

namespace kiv::qebdb {

struct subscriber {
  uint64_t id = 0;
  std::vector<pb::Match> matches;
  sync::Chan<std::shared_ptr<pb::KVList>> sendCh{1000};
  std::shared_ptr<sync::Closer> subCloser;  // the Subscribe call's, done count 1
  std::atomic<uint64_t> active{1};
};

// The published record of one written entry: the user key, a copy of the
// value, the version and expiry, the user meta in UserMeta and the stored
// meta bits without the transaction bits in Meta (so bitDelete marks a
// deletion), one byte each.
pb::KV publishedRecord(const Entry& e);

class publisher {
 public:
  publisher() = default;
  publisher(const publisher&) = delete;
  publisher& operator=(const publisher&) = delete;

  // Registers a subscription; a bad match leaves nothing registered. Once
  // the subscriptions have been ended (the store is closing) it fails with
  // ErrDBClosed.
  Result<std::shared_ptr<subscriber>> newSubscriber(std::shared_ptr<sync::Closer> c,
                                                    std::span<const pb::Match> matches);
  void deleteSubscriber(uint64_t id);
  // Removes every subscription, stops each and waits for it.
  void cleanSubscribers();
  int noOfSubscribers();
  // The write task's hand-over of a written batch: with subscriptions,
  // takes a reference on every request and queues the batch.
  void sendUpdates(std::span<request* const> reqs);
  // The publisher task, until c signals; publishes what is queued before it
  // stops, then ends every subscription.
  void listenForUpdates(sync::Closer& c);
  void publishUpdates(const std::vector<request*>& reqs);

 private:
  void deleteSubscriberLocked(uint64_t id);

  std::mutex mu_;
  sync::Chan<std::vector<request*>> pubCh_{1000};
  std::map<uint64_t, std::shared_ptr<subscriber>> subscribers_;  // under mu_
  uint64_t nextID_ = 0;                                          // under mu_
  trie::Trie indexer_;                                           // under mu_
  bool ended_ = false;                                           // under mu_: cleanSubscribers ran
};

}  // namespace kiv::qebdb

#endif  // KIV_QEBDB_PUBLISHER_H_
