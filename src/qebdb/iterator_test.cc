/*
 * Runs store iterators over small databases and compares what they yield with expected lists. Most
 * tests go through one helper that seeks, walks to the end and turns each item into a
 * "key@version=value" string, so order, version and value are checked in one comparison. The
 * versioned fixture takes a snapshot after each write and runs its tests twice, once straight
 * after those writes and once after enough filler to flush them. The other tests start from a
 * fresh store and cover prefixes, repeated seeks, reserved and expired keys, a damaged value and a
 * closed store.
 */
#include "qebdb/iterator.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "qebdb/db_test_helpers.h"
#include "qebdb/panic.h"

namespace kiv::qebdb {
namespace {

using namespace testutil;

// "key@version=value" per item, "-" for a deleted or expired version; keys
// under "z" (filler) are left out.
std::vector<std::string> Walk(Txn& txn, IteratorOptions o, std::string_view seek = "") {
  std::vector<std::string> out;
  auto it = txn.NewIterator(o);
  // An empty seek starts at the first key, or at the last one when the iterator runs in reverse.
  for (it->Seek(S(seek)); it->Valid(); it->Next()) {
    Item* item = it->Item();
    const std::string key = Str(item->Key());
    if (key.starts_with("z")) continue;
    std::string value = "-";
    if (!item->IsDeletedOrExpired()) {
      auto v = item->ValueCopy();
      // A failed read becomes part of the string, so the walk goes on and the caller can match the
      // error like any other value.
      value = v ? Str(*v) : "error: " + std::string(v.error().message());
    }
    out.push_back(key + "@" + std::to_string(item->Version()) + "=" + value);
  }
  // Holds even for the walk over a damaged value: that failure belongs to the item, not to the
  // iterator.
  EXPECT_TRUE(it->Err());
  it->Close();
  return out;
}

IteratorOptions Opts(bool reverse, bool allVersions, uint64_t sinceTs = 0, bool prefetch = true) {
  IteratorOptions o = DefaultIteratorOptions();
  o.Reverse = reverse;
  o.AllVersions = allVersions;
  o.SinceTs = sinceTs;
  o.PrefetchValues = prefetch;
  return o;
}

// Key k written as a, deleted, written as b (versions va < vd < vb), with a
// snapshot after each; k1 written before them all. With flushed, every
// version has left the memtables for level-0 tables before the reads.
class VersionTable : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    db_ = MustOpen(StoreOptions(dir_.path()));
    ASSERT_TRUE(Put(*db_, "k1", std::string(300, 'x')));  // in the value log
    ASSERT_TRUE(Put(*db_, "k", "a"));
    atA_ = db_->NewTransaction(false);
    ASSERT_TRUE(Del(*db_, "k"));
    atDel_ = db_->NewTransaction(false);
    ASSERT_TRUE(Put(*db_, "k", "b"));
    atB_ = db_->NewTransaction(false);
    // Each Put or Del commits one version, so a snapshot's read timestamp is the version just
    // written, and k1 sits one below the first. In a fresh store k1 is 1, then k is 2, 3 (deleted)
    // and 4.
    vk1_ = atA_->ReadTs() - 1;
    va_ = atA_->ReadTs();
    vd_ = atDel_->ReadTs();
    vb_ = atB_->ReadTs();
    ASSERT_LT(va_, vd_);
    ASSERT_LT(vd_, vb_);
    if (GetParam()) {
      // The filler sorts after k, k1 and new, and Walk drops it. It also moves the store's
      // timestamp on by 400, past the three snapshots already taken.
      for (int i = 0; i < 400; ++i) ASSERT_TRUE(Put(*db_, "z" + std::to_string(i), std::string(200, 'f')));
    }
  }
  void TearDown() override {
    for (auto* t : {&atA_, &atDel_, &atB_}) (*t)->Discard();
  }

  std::string V(std::string_view key, uint64_t version, std::string_view value) {
    return std::string(key) + "@" + std::to_string(version) + "=" + std::string(value);
  }

  // Members are destroyed in reverse order: the transactions go before the store, and the store
  // before its directory.
  TempDir dir_;
  std::unique_ptr<DB> db_;
  std::unique_ptr<Txn> atA_, atDel_, atB_;
  uint64_t vk1_ = 0, va_ = 0, vd_ = 0, vb_ = 0;
};

TEST_P(VersionTable, VisibleVersions) {
  const std::string k1 = V("k1", vk1_, std::string(300, 'x'));
  struct Case {
    const char* name;
    Txn* txn;
    IteratorOptions opts;
    std::vector<std::string> want;
  };
  // A delete hides the whole key unless all versions are asked for, and then shows as "-". SinceTs
  // is exclusive: with va_ it drops version a itself as well as the older k1. Reverse order turns
  // the versions round too, so k runs a, deleted, b.
  const Case cases[] = {
      {"deleted", atDel_.get(), Opts(false, false), {k1}},
      {"newest", atB_.get(), Opts(false, false), {V("k", vb_, "b"), k1}},
      {"before the delete", atA_.get(), Opts(false, false), {V("k", va_, "a"), k1}},
      {"all versions", atB_.get(), Opts(false, true), {V("k", vb_, "b"), V("k", vd_, "-"), V("k", va_, "a"), k1}},
      {"reverse", atB_.get(), Opts(true, false), {k1, V("k", vb_, "b")}},
      {"reverse deleted", atDel_.get(), Opts(true, false), {k1}},
      {"reverse before the delete", atA_.get(), Opts(true, false), {k1, V("k", va_, "a")}},
      {"since a", atB_.get(), Opts(false, false, va_), {V("k", vb_, "b")}},
      {"since a, all versions", atB_.get(), Opts(false, true, va_), {V("k", vb_, "b"), V("k", vd_, "-")}},
      {"no prefetch", atB_.get(), Opts(false, false, 0, false), {V("k", vb_, "b"), k1}},
      {"reverse no prefetch", atB_.get(), Opts(true, true, 0, false),
       {k1, V("k", va_, "a"), V("k", vd_, "-"), V("k", vb_, "b")}},
  };
  for (const Case& c : cases) EXPECT_EQ(Walk(*c.txn, c.opts), c.want) << c.name;
}

TEST_P(VersionTable, OwnWritesShadowTheStore) {
  auto txn = db_->NewTransaction(true);
  // Pending writes have no commit version yet, so the iterator shows them at the transaction's
  // read timestamp.
  const uint64_t ts = txn->ReadTs();
  ASSERT_TRUE(txn->Set(S("k"), S("mine")));
  ASSERT_TRUE(txn->Delete(S("k1")));
  ASSERT_TRUE(txn->Set(S("new"), S("n")));
  // The pending delete hides the stored k1 altogether; only the all-versions walk below lists it,
  // as "-".
  EXPECT_EQ(Walk(*txn, Opts(false, false)), (std::vector<std::string>{V("k", ts, "mine"), V("new", ts, "n")}));
  EXPECT_EQ(Walk(*txn, Opts(true, false)), (std::vector<std::string>{V("new", ts, "n"), V("k", ts, "mine")}));
  // A stored version at the read timestamp itself is shadowed too.
  std::vector<std::string> all{V("k", ts, "mine")};
  // In memtables nothing was committed after b, so ts equals vb_ and the pending k takes the place
  // of b. After the filler ts is 400 higher, and b is listed as an older version.
  if (vb_ != ts) all.push_back(V("k", vb_, "b"));
  for (const std::string& s : {V("k", vd_, "-"), V("k", va_, "a"), V("k1", ts, "-"),
                               V("k1", vk1_, std::string(300, 'x')), V("new", ts, "n")}) {
    all.push_back(s);
  }
  EXPECT_EQ(Walk(*txn, Opts(false, true)), all);
  txn->Discard();
}

TEST_P(VersionTable, KeyIteratorYieldsEveryVersionOfOneKey) {
  // The key must match whole: k1 also begins with k but is not yielded. All versions come back,
  // newest first, although the default options leave AllVersions off.
  auto it = atB_->NewKeyIterator(S("k"), DefaultIteratorOptions());
  std::vector<uint64_t> versions;
  for (it->Rewind(); it->Valid(); it->Next()) versions.push_back(it->Item()->Version());
  it->Close();
  EXPECT_EQ(versions, (std::vector<uint64_t>{vb_, vd_, va_}));
}

INSTANTIATE_TEST_SUITE_P(Store, VersionTable, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Flushed" : "InMemtables"; });

class IteratorTest : public ::testing::Test {
 protected:
  void SetUp() override { db_ = MustOpen(StoreOptions(dir_.path())); }
  TempDir dir_;
  std::unique_ptr<DB> db_;
};

TEST_F(IteratorTest, Prefixes) {
  for (const char* k : {"aa", "ab1", "ab2", "ac"}) ASSERT_TRUE(Put(*db_, k, k));
  auto txn = db_->NewTransaction(false);
  const auto keys = [&](IteratorOptions o, std::string_view seek) {
    std::vector<std::string> out;
    for (const std::string& s : Walk(*txn, o, seek)) out.push_back(s.substr(0, s.find('@')));
    return out;
  };
  IteratorOptions fwd = Opts(false, false);
  fwd.Prefix = {'a', 'b'};
  IteratorOptions rev = fwd;
  rev.Reverse = true;
  using V = std::vector<std::string>;
  EXPECT_EQ(keys(fwd, ""), (V{"ab1", "ab2"}));
  // No key equals ab15, so a forward seek lands on the next greater one, ab2. The unprefixed
  // reverse seek below lands on the next smaller, ab1.
  EXPECT_EQ(keys(fwd, "ab15"), (V{"ab2"}));
  EXPECT_EQ(keys(rev, "ab2"), (V{"ab2", "ab1"}));
  // With a prefix, an empty reverse seek starts at the last key under it, so ac is passed over.
  EXPECT_EQ(keys(rev, ""), (V{"ab2", "ab1"}));
  EXPECT_EQ(keys(Opts(true, false), "ab15"), (V{"ab1", "aa"}));
  txn->Discard();
}

// One iterator, moved about from the items it yields: each seek starts
// at the key sought, whatever the iterator read before it.
TEST_F(IteratorTest, SeeksAndStepsFromAnItem) {
  for (const char* k : {"a", "b", "c"}) ASSERT_TRUE(Put(*db_, k, k));
  // Gives a two versions, so that stepping on from a must pass over the older one to reach b.
  ASSERT_TRUE(Put(*db_, "a", "a2"));
  auto txn = db_->NewTransaction(false);
  for (bool prefetch : {false, true}) {
    auto it = txn->NewIterator(Opts(false, false, 0, prefetch));
    const auto at = [&] { return it->Valid() ? Str(it->Item()->Key()) : std::string("end"); };
    std::vector<std::string> got;
    const auto seek = [&](std::string_view k) {
      it->Seek(S(k));
      got.push_back(at());
    };
    const auto next = [&] {
      it->Next();
      got.push_back(at());
    };
    // Seeking the same key twice must yield it twice: the skipping of older versions must not
    // carry over from the item before the seek.
    seek("b");
    seek("b");
    seek("a");
    next();
    seek("a");
    next();
    next();
    seek("c");
    next();
    EXPECT_EQ(got, (std::vector<std::string>{"b", "b", "a", "b", "a", "b", "c", "c", "end"})) << prefetch;
    EXPECT_TRUE(it->Err());
    it->Close();
  }
  txn->Discard();
}

TEST_F(IteratorTest, InternalKeysAndExpiry) {
  ASSERT_TRUE(Put(*db_, "live", "v"));
  // Written with its version in the key rather than through a transaction, so it shares version 1
  // with live and the next commit still gets 2.
  ASSERT_TRUE(db_->batchSet({NewEntry(Key("!vedada!x", 1), S("internal"))}));
  ASSERT_TRUE(db_->Update([](Txn& txn) {
    Entry e = NewEntry(S("expired"), S("gone"));
    // Already past when written, so the entry is hidden from a plain walk and shows as "-" among
    // all versions.
    e.ExpiresAt = 1;
    return txn.SetEntry(std::move(e));
  }));
  auto txn = db_->NewTransaction(false);
  EXPECT_EQ(Walk(*txn, Opts(false, false)), (std::vector<std::string>{"live@1=v"}));
  std::vector<std::string> all = Walk(*txn, Opts(false, true));
  EXPECT_EQ(all, (std::vector<std::string>{"expired@2=-", "live@1=v"}));
  // Reserved keys are there for internal readers only.
  IteratorOptions internal = Opts(false, true);
  internal.InternalAccess = true;
  EXPECT_EQ(Walk(*txn, internal), (std::vector<std::string>{"!vedada!x@1=internal", "expired@2=-", "live@1=v"}));
  txn->Discard();
}

TEST_F(IteratorTest, DamagedValueLogRecordIsAnError) {
  Options o = StoreOptions(dir_.path());
  // The fixture's store has to let go of the directory before it is opened again with checksums
  // verified.
  db_.reset();
  o.VerifyValueChecksum = true;
  {
    auto db = MustOpen(o);
    ASSERT_TRUE(Put(*db, "big", std::string(1000, 'v')));
    ASSERT_TRUE(db->Close());
  }
  // Once more, so that the file holding the value is no longer the newest,
  // which open would cut at the damage.
  ASSERT_TRUE(MustOpen(o)->Close());
  // Damage the value's bytes in the file that holds it.
  const Bytes value(1000, 'v');
  bool damaged = false;
  for (const auto& f : std::filesystem::directory_iterator(dir_.path())) {
    if (f.path().extension() != ".vlog") continue;
    Bytes bytes = ReadFile(f.path().string());
    auto at = std::search(bytes.begin(), bytes.end(), value.begin(), value.end());
    if (at == bytes.end()) continue;
    // Byte 500 of 1000 is well inside the value, so the record's key and lengths stay intact and
    // only the checksum can tell.
    at[500] = 'X';
    WriteFile(f.path().string(), bytes);
    damaged = true;
  }
  ASSERT_TRUE(damaged);

  auto db = MustOpen(o);
  ASSERT_TRUE(db->View([](Txn& txn) -> Result<void> {
    auto item = txn.Get(S("big"));
    // Finding the key still succeeds; the damage comes to light when the value is read.
    EXPECT_TRUE(item);
    if (!item) return {};
    auto v = item->ValueCopy();
    EXPECT_FALSE(v);
    bool called = false;
    auto r = item->Value([&](std::span<const uint8_t>) -> Result<void> {
      called = true;
      return {};
    });
    EXPECT_FALSE(r);
    // The callback must not see bytes that failed their check.
    EXPECT_FALSE(called);
    return {};
  }));
  auto txn = db->NewTransaction(false);
  std::vector<std::string> got = Walk(*txn, Opts(false, false));
  ASSERT_EQ(got.size(), 1u);
  // The walk still yields the item, with its key and version intact and the error in place of the
  // value.
  EXPECT_TRUE(got[0].starts_with("big@1=error: ")) << got[0];
  txn->Discard();
}

TEST_F(IteratorTest, ClosingStoreRefusesNewIterators) {
  auto txn = db_->NewTransaction(false);
  ASSERT_TRUE(db_->Close());
  // NewIterator has no error result to return here, so the refusal arrives as a thrown Panic that
  // carries ErrDBClosed.
  try {
    (void)txn->NewIterator(DefaultIteratorOptions());
    ADD_FAILURE() << "no Panic";
  } catch (const Panic& p) {
    EXPECT_TRUE(Is(p.error(), ErrDBClosed));
  }
}

}  // namespace
}  // namespace kiv::qebdb
