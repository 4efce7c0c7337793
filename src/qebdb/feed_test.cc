// The change feed: subscriptions, matches, their ends, and a feed that
// reproduces the store it came from.
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qebdb/db_test_helpers.h"
#include "qebdb/errors.h"
#include "qebdb/meta.h"
#include "qebdb/sync/event.h"

namespace kiv::qebdb {
namespace {

using namespace testutil;

pb::Match M(std::string_view prefix, std::string ignore = "") {
  return pb::Match{std::vector<uint8_t>(prefix.begin(), prefix.end()), std::move(ignore)};
}

// A subscription on its own thread, collecting every record it gets.
class Feed {
 public:
  Feed(DB& db, std::vector<pb::Match> matches) : ctx_(sync::Context::WithCancel(sync::Context::Background())) {
    thread_ = std::thread([this, &db, matches = std::move(matches)] {
      result_ = db.Subscribe(
          ctx_,
          [this](const pb::KVList& l) -> Result<void> {
            std::lock_guard g(mu_);
            ++calls_;
            got_.insert(got_.end(), l.Kv.begin(), l.Kv.end());
            return {};
          },
          matches, [this] { registered_.Set(); });
      registered_.Set();
    });
    registered_.Wait();
  }
  ~Feed() { Stop(); }

  // Waits until n records arrived (or a few seconds passed).
  std::vector<pb::KV> WaitFor(size_t n) {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard g(mu_);
        if (got_.size() >= n) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Got();
  }
  std::vector<pb::KV> Got() {
    std::lock_guard g(mu_);
    return got_;
  }
  std::vector<std::string> Keys() {
    std::vector<std::string> out;
    for (const pb::KV& kv : Got()) out.push_back(Str(kv.Key));
    return out;
  }
  // Ends the subscription (unless it ended) and returns its outcome.
  Result<void> Stop() {
    ctx_.Cancel();
    if (thread_.joinable()) thread_.join();
    return result_;
  }
  Result<void> Join() {
    if (thread_.joinable()) thread_.join();
    return result_;
  }
  int Calls() {
    std::lock_guard g(mu_);
    return calls_;
  }

 private:
  sync::Context ctx_;
  sync::Event registered_;
  std::thread thread_;
  std::mutex mu_;
  std::vector<pb::KV> got_;
  int calls_ = 0;
  Result<void> result_;
};

class FeedTest : public ::testing::Test {
 protected:
  void SetUp() override { db_ = MustOpen(StoreOptions(dir_.path())); }
  TempDir dir_;
  std::unique_ptr<DB> db_;
};

TEST_F(FeedTest, RefusedSubscriptions) {
  auto r = db_->Subscribe(sync::Context::Background(), nullptr, std::vector<pb::Match>{M("")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Callback cannot be nil");
  bool called = false;
  r = db_->Subscribe(
      sync::Context::Background(), [](const pb::KVList&) -> Result<void> { return {}; },
      std::vector<pb::Match>{M("a"), M("abc", "1-2-3")}, [&] { called = true; });
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("while creating a new subscriber")) << r.error().message();
  EXPECT_NE(r.error().message().find("Invalid range: 1-2-3"), std::string::npos) << r.error().message();
  EXPECT_FALSE(called);
  // Nothing of the refused subscription stays: a write finds no one.
  ASSERT_TRUE(Put(*db_, "abc", "v"));
}

TEST_F(FeedTest, MatchesWithIgnoredPositions) {
  Feed ignoring(*db_, {M("abcd", "1"), M("ab")});
  Feed exact(*db_, {M("abcd")});
  Feed twin(*db_, {M("abcd")});
  for (const char* k : {"aXcd", "abcd", "abXd", "zz"}) ASSERT_TRUE(Put(*db_, k, "v"));
  // abcd matches both of the first feed's matches and comes once.
  ignoring.WaitFor(3);
  EXPECT_EQ(ignoring.Keys(), (std::vector<std::string>{"aXcd", "abcd", "abXd"}));
  twin.WaitFor(1);
  ASSERT_FALSE(twin.Stop());  // cancelled
  ASSERT_TRUE(Put(*db_, "abcd", "again"));
  exact.WaitFor(2);
  EXPECT_EQ(exact.Keys(), (std::vector<std::string>{"abcd", "abcd"}));
  EXPECT_EQ(twin.Keys(), (std::vector<std::string>{"abcd"}));
  ignoring.WaitFor(4);
  EXPECT_EQ(ignoring.Keys().size(), 4u);
}

TEST_F(FeedTest, CancelEndsWithTheContextsError) {
  Feed feed(*db_, {M("")});
  ASSERT_TRUE(Put(*db_, "a", "1"));
  feed.WaitFor(2);  // the entry and its commit marker
  auto r = feed.Stop();
  ASSERT_FALSE(r);
  ASSERT_TRUE(Put(*db_, "b", "2"));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(feed.Keys(), (std::vector<std::string>{"a", "!vedada!txn"}));
}

// Writes keep queueing for a subscription whose callback is busy; the
// cancellation comes while they wait. Nothing queued is delivered after
// it, and nothing written after it either.
TEST_F(FeedTest, CancelIsSeenBeforeTheNextDelivery) {
  sync::Context ctx = sync::Context::WithCancel(sync::Context::Background());
  sync::Event registered, inCallback, release;
  std::vector<std::string> delivered;  // by the subscription's thread only, until joined
  Result<void> result;
  std::thread sub([&] {
    result = db_->Subscribe(
        ctx,
        [&](const pb::KVList& l) -> Result<void> {
          for (const pb::KV& kv : l.Kv) delivered.push_back(Str(kv.Key));
          inCallback.Set();
          release.Wait();
          return {};
        },
        std::vector<pb::Match>{M("k")}, [&] { registered.Set(); });
  });
  registered.Wait();
  ASSERT_TRUE(Put(*db_, "k0", "v"));
  inCallback.Wait();
  // The lists for the busy subscription are queued before the observer's
  // (subscriptions are served in the order they were made): once the
  // observer has the last write, the busy one has it queued.
  Feed observer(*db_, {M("k")});
  for (int i = 1; i <= 20; ++i) ASSERT_TRUE(Put(*db_, "k" + std::to_string(i), "v"));
  ASSERT_EQ(observer.WaitFor(20).size(), 20u);
  ctx.Cancel();
  release.Set();
  sub.join();
  ASSERT_FALSE(result);
  EXPECT_TRUE(Is(result.error(), sync::ErrCanceled)) << result.error().message();
  ASSERT_TRUE(Put(*db_, "k21", "v"));
  EXPECT_EQ(delivered, (std::vector<std::string>{"k0"}));
}

TEST_F(FeedTest, CallbackErrorEndsOnlyThatSubscription) {
  sync::Event registered;
  Result<void> result;
  std::thread t([&] {
    result = db_->Subscribe(
        sync::Context::Background(), [](const pb::KVList&) -> Result<void> { return Fail(Errorf("enough")); },
        std::vector<pb::Match>{M("")}, [&] { registered.Set(); });
  });
  registered.Wait();
  Feed other(*db_, {M("")});
  ASSERT_TRUE(Put(*db_, "a", "1"));
  t.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "enough");
  ASSERT_TRUE(Put(*db_, "b", "2"));
  EXPECT_EQ(other.WaitFor(4).size(), 4u);
}

// Closing delivers what was written and ends the subscription with no
// error.
TEST_F(FeedTest, CloseEndsWithALastDelivery) {
  Feed feed(*db_, {M("k")});
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 50; ++i) ASSERT_TRUE(Put(*db_, "k" + std::to_string(w * 100 + i), "v"));
    });
  }
  for (std::thread& t : writers) t.join();
  ASSERT_TRUE(db_->Close());
  EXPECT_TRUE(feed.Join());
  EXPECT_EQ(feed.Got().size(), 200u);
}

// A version of every key, as an export would compare them.
struct Version {
  std::string key, value;
  uint64_t version, expiresAt;
  uint8_t userMeta;
  bool deleted, discardEarlier;
  bool operator==(const Version&) const = default;
};

void PrintTo(const Version& v, std::ostream* os) {
  *os << v.key << "@" << v.version << (v.deleted ? " deleted" : " =" + v.value.substr(0, 10)) << " um"
      << int(v.userMeta) << " exp" << v.expiresAt << (v.discardEarlier ? " discard" : "");
}

std::vector<Version> AllVersions(DB& db) {
  std::vector<Version> out;
  EXPECT_TRUE(db.View([&](Txn& txn) -> Result<void> {
    IteratorOptions o = DefaultIteratorOptions();
    o.AllVersions = true;
    auto it = txn.NewIterator(o);
    for (it->Rewind(); it->Valid(); it->Next()) {
      Item* i = it->Item();
      std::string value;
      if (!i->IsDeletedOrExpired()) {
        auto v = i->ValueCopy();
        if (!v) {
          it->Close();
          return Fail(v.error());
        }
        value = Str(*v);
      }
      out.push_back({Str(i->Key()), value, i->Version(), i->ExpiresAt(), i->UserMeta(), i->IsDeletedOrExpired(),
                     i->DiscardEarlierVersions()});
    }
    it->Close();
    return {};
  }));
  return out;
}

// The records of a feed written into a fresh store as a loader would
// (each KV's key at its version, its meta and user meta as given)
// reproduce the source, deletions, expiry and meta included.
TEST_F(FeedTest, FeedReproducesTheStore) {
  Feed feed(*db_, {M("")});
  ASSERT_TRUE(Put(*db_, "plain", "1"));
  ASSERT_TRUE(Put(*db_, "large", std::string(2000, 'L')));
  ASSERT_TRUE(Put(*db_, "gone", "soon"));
  ASSERT_TRUE(Del(*db_, "gone"));
  ASSERT_TRUE(db_->Update([](Txn& txn) -> Result<void> {
    Entry meta = NewEntry(S("meta"), S("m"));
    meta.WithMeta(0x5a).WithDiscard();
    meta.ExpiresAt = 4000000000;
    if (auto r = txn.SetEntry(std::move(meta)); !r) return r;
    Entry expired = NewEntry(S("expired"), S(std::string(500, 'e')));
    expired.ExpiresAt = 1;
    if (auto r = txn.SetEntry(std::move(expired)); !r) return r;
    if (auto r = txn.Set(S("plain"), S("2")); !r) return r;
    return txn.Delete(S("large"));
  }));
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(Put(*db_, "fill" + std::to_string(i), std::string(i % 3 ? 40 : 400, 'f')));
  const std::vector<Version> source = AllVersions(*db_);
  ASSERT_TRUE(db_->Close());
  ASSERT_TRUE(feed.Join());
  const std::vector<pb::KV> records = feed.Got();

  TempDir copyDir;
  {
    auto copy = MustOpen(StoreOptions(copyDir.path()));
    std::vector<Entry> batch;
    for (const pb::KV& kv : records) {
      Entry e = NewEntry(y::KeyWithTs(kv.Key, kv.Version), kv.Value);
      e.UserMeta = kv.UserMeta.empty() ? 0 : kv.UserMeta[0];
      e.meta = kv.Meta.empty() ? 0 : kv.Meta[0];
      e.ExpiresAt = kv.ExpiresAt;
      EXPECT_EQ(e.meta & (bitTxn | bitFinTxn), 0) << Str(kv.Key);
      batch.push_back(std::move(e));
      if (batch.size() == 50) {
        ASSERT_TRUE(copy->batchSet(std::move(batch)));
        batch.clear();
      }
    }
    ASSERT_TRUE(copy->batchSet(std::move(batch)));
    ASSERT_TRUE(copy->Close());
  }
  // Reopened, its read timestamp is the highest loaded version.
  auto copy = MustOpen(StoreOptions(copyDir.path()));
  EXPECT_EQ(AllVersions(*copy), source);
  EXPECT_EQ(GetText(*copy, "gone"), ErrKeyNotFound.text());
  EXPECT_EQ(GetText(*copy, "large"), ErrKeyNotFound.text());
  EXPECT_EQ(GetText(*copy, "plain"), "2");
}

}  // namespace
}  // namespace kiv::qebdb
