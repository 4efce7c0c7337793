/*
 * Runs backups and loads against real stores, in memory or in a temporary directory, and compares
 * what comes out version by version. The Backup tests check which versions a stream carries and
 * how a failing write or value ends it. The Load tests feed cut, refused and malformed streams and
 * check two promises of DB::Load: a record is applied whole or not at all, and the timestamps are
 * left so that later reads and commits go through. The last test drives the loader directly and
 * has to do the timestamp steps itself.
 */
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <thread>

#include "qebdb/backup_test_helpers.h"
#include "qebdb/kv_loader.h"

namespace kiv::qebdb {
namespace {

using namespace testutil;

// Without this limit raised, a comparison of all versions could depend on how many old ones the
// store chooses to keep.
Options KeepAll(Options o) {
  o.NumVersionsToKeep = std::numeric_limits<int32_t>::max();
  return o;
}

uint64_t Now() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

Result<void> SetEntry(DB& db, Entry e) {
  return db.Update([&](Txn& txn) { return txn.SetEntry(std::move(e)); });
}

// Fills a store with several versions per key, large values, deletes,
// expiry and user meta; writes enough for flushes to level 0.
void Fill(DB& db) {
  // Each write is its own transaction, so a key's three rounds get three rising versions. An
  // ASSERT in here leaves only Fill, not the calling test.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 300; ++i) {
      const std::string k = "key" + std::to_string(i);
      if (i % 7 == 3 && round == 2) {
        ASSERT_TRUE(Del(db, k));
        continue;
      }
      Entry e = NewEntry(S(k), S(std::string(i % 5 == 0 ? 700 : 20, static_cast<char>('a' + round))));
      e.UserMeta = static_cast<uint8_t>(i % 3);
      if (i % 11 == 0) e.ExpiresAt = Now() + 3600;
      // Must come after the line above: keys 0, 143 and 286 match both conditions, and in round 1
      // the expired time has to win.
      if (i % 13 == 0 && round == 1) e.ExpiresAt = 1;  // long expired
      ASSERT_TRUE(SetEntry(db, std::move(e)));
    }
  }
}

TEST(Backup, EmptyStoreIsAnEmptyStream) {
  auto db = MustOpen(MemoryOptions());
  // Starts at a value no empty backup can report, so the 0 below shows that it was written.
  uint64_t maxVersion = 99;
  EXPECT_TRUE(BackupBytes(*db, 0, &maxVersion).empty());
  EXPECT_EQ(maxVersion, 0u);

  auto fresh = MustOpen(MemoryOptions());
  const uint64_t before = fresh->orc().nextTs();
  ASSERT_TRUE(LoadBytes(*fresh, {}));
  EXPECT_EQ(fresh->orc().nextTs(), before);
  EXPECT_TRUE(Contents(*fresh).empty());
  ASSERT_TRUE(Put(*fresh, "a", "1"));  // reads and commits still work
  EXPECT_EQ(GetText(*fresh, "a"), "1");
}

TEST(Backup, RoundTripKeepsVersionsDeletesAndExpiry) {
  TempDir src, dst;
  auto db = MustOpen(KeepAll(StoreOptions(src.path())));
  Fill(*db);
  // A backup stops at a key's first deleted or expired version, so the source is listed the same
  // way. The 43 keys deleted in round 2 give one version each, 21 others with an expired round 1
  // give two, and the remaining 236 give three: 793 in all, out of 900 writes.
  const std::vector<StoredVersion> want = AllVersions(*db, /*upToGone=*/true);
  ASSERT_GT(want.size(), 600u);

  uint64_t maxVersion = 0;
  const std::vector<uint8_t> stream = BackupBytes(*db, 0, &maxVersion);
  EXPECT_EQ(maxVersion, db->MaxVersion());
  const std::vector<pb::KV> kvs = ParseStream(stream);
  EXPECT_EQ(kvs.size(), want.size());
  for (const pb::KV& kv : kvs) {
    EXPECT_EQ(kv.UserMeta.size(), 1u);
    ASSERT_EQ(kv.Meta.size(), 1u);
    EXPECT_EQ(kv.Meta[0] & (bitTxn | bitFinTxn), 0);
  }

  auto loaded = MustOpen(KeepAll(StoreOptions(dst.path())));
  ASSERT_TRUE(LoadBytes(*loaded, stream, 1000));
  // The loaded store is listed in full, without the cut at deleted or expired versions: older ones
  // that had slipped into the stream would make the two differ.
  EXPECT_EQ(AllVersions(*loaded), want);
  EXPECT_EQ(Contents(*loaded), Contents(*db));
  // Load raises the next timestamp to one past any version that reaches it, so the highest version
  // decides.
  EXPECT_EQ(loaded->orc().nextTs(), maxVersion + 1);

  // The next commit lands above everything loaded, and it all survives a
  // reopen.
  ASSERT_TRUE(Put(*loaded, "after", "x"));
  EXPECT_EQ(loaded->MaxVersion(), maxVersion + 1);
  ASSERT_TRUE(loaded->Close());
  loaded = MustOpen(KeepAll(StoreOptions(dst.path())));
  auto again = AllVersions(*loaded);
  ASSERT_FALSE(again.empty());
  // The extra commit is taken out again because the list from the source does not have it.
  again.erase(std::remove_if(again.begin(), again.end(), [](const StoredVersion& v) { return v.key == "after"; }),
              again.end());
  EXPECT_EQ(again, want);
}

TEST(Backup, IncrementalSinceAVersion) {
  auto db = MustOpen(KeepAll(MemoryOptions()));
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(Put(*db, "k" + std::to_string(i % 4), "v" + std::to_string(i)));
  const uint64_t mid = db->MaxVersion();  // 10
  for (int i = 10; i < 15; ++i) ASSERT_TRUE(Put(*db, "k" + std::to_string(i % 4), "v" + std::to_string(i)));

  struct Case {
    uint64_t since;
    size_t versions;
  } cases[] = {{0, 15}, {5, 10}, {mid, 5}, {db->MaxVersion(), 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.since);
    uint64_t maxVersion = 0;
    const auto stream = BackupBytes(*db, c.since, &maxVersion);
    auto fresh = MustOpen(KeepAll(MemoryOptions()));
    ASSERT_TRUE(LoadBytes(*fresh, stream));
    const auto got = AllVersions(*fresh);
    EXPECT_EQ(got.size(), c.versions);
    for (const StoredVersion& v : got) EXPECT_GT(v.version, c.since);
    EXPECT_EQ(maxVersion, c.versions == 0 ? 0 : db->MaxVersion());
  }

  // A full backup, then an increment, loaded in turn: the whole store.
  uint64_t last = 0;
  const auto full = BackupBytes(*db, 0, &last);
  ASSERT_TRUE(Put(*db, "k9", "late"));
  ASSERT_TRUE(Del(*db, "k1"));
  // Holds just versions 16 and 17, the new k9 and the delete of k1; the older versions of k1 come
  // from the full backup.
  const auto inc = BackupBytes(*db, last);
  auto fresh = MustOpen(KeepAll(MemoryOptions()));
  ASSERT_TRUE(LoadBytes(*fresh, full));
  ASSERT_TRUE(LoadBytes(*fresh, inc));
  EXPECT_EQ(Contents(*fresh), Contents(*db));
  EXPECT_EQ(AllVersions(*fresh, true), AllVersions(*db, true));
}

// The discarding entry has version 10, so the backup sends it, adds a delete marker at version 9
// and leaves the older ones out. The marker gives the loading store a reason to treat everything
// below 10 as gone.
TEST(Backup, DiscardEarlierVersionsEndsWithADeleteMarker) {
  auto db = MustOpen(KeepAll(MemoryOptions()));
  for (int i = 0; i < 9; ++i) ASSERT_TRUE(Put(*db, "k", "old" + std::to_string(i)));
  Entry e = NewEntry(S("k"), S("ten"));
  ASSERT_TRUE(SetEntry(*db, std::move(e.WithDiscard())));  // version 10
  ASSERT_TRUE(Put(*db, "other", "x"));

  const auto stream = BackupBytes(*db, 0);
  std::vector<std::tuple<std::string, uint64_t, uint8_t, std::string>> got;
  for (const pb::KV& kv : ParseStream(stream)) {
    ASSERT_EQ(kv.Meta.size(), 1u);
    EXPECT_NE(kv.StreamId, 0u);
    EXPECT_FALSE(kv.StreamDone);
    // The value-pointer bit tells how the source stored the value, which is no concern of this
    // comparison, so it is masked out.
    got.emplace_back(Str(kv.Key), kv.Version, kv.Meta[0] & ~bitValuePointer, Str(kv.Value));
  }
  // The stream carries a key's newest version first; sorting puts version 9 before version 10, as
  // in the expected list.
  std::sort(got.begin(), got.end());
  const std::vector<std::tuple<std::string, uint64_t, uint8_t, std::string>> want = {
      {"k", 9, bitDelete, ""}, {"k", 10, bitDiscardEarlierVersions, "ten"}, {"other", 11, 0, "x"}};
  EXPECT_EQ(got, want);

  auto fresh = MustOpen(KeepAll(MemoryOptions()));
  ASSERT_TRUE(LoadBytes(*fresh, stream));
  EXPECT_EQ(Contents(*fresh), Contents(*db));
  EXPECT_EQ(fresh->orc().nextTs(), 12u);
}

TEST(Backup, WriteErrorEndsTheBackup) {
  auto db = MustOpen(MemoryOptions());
  ASSERT_TRUE(Put(*db, "a", "1"));
  static constexpr Sentinel errFull{"disk full"};
  int calls = 0;
  auto r = db->Backup(
      [&](std::span<const uint8_t>) -> Result<void> {
        ++calls;
        return Fail(errFull);
      },
      0);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), errFull)) << r.error().message();
  // A batch goes out in three writes: head, body and trailer. The first failure returns at once,
  // so the other two are not tried.
  EXPECT_EQ(calls, 1);
}

TEST(Backup, UnreadableValueFailsTheBackup) {
  TempDir dir;
  Options o = StoreOptions(dir.path());
  {
    // The block closes and destroys the store before its file is edited, and the reopened store
    // below then meets the damage.
    auto db = MustOpen(o);
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(Put(*db, "k" + std::to_string(i), std::string(1000, 'v')));
    ASSERT_TRUE(db->Close());
  }
  // Damage the value-log records (past the file's header) behind the keys.
  const std::string vlog = dir.file("000001.vlog");
  ASSERT_TRUE(std::filesystem::exists(vlog));
  {
    std::fstream f(vlog, std::ios::in | std::ios::out | std::ios::binary);
    // The step of 500 is shorter than a 1000-byte value, so the damage falls inside values and not
    // just between them.
    for (int off = 100; off < 20000; off += 500) {
      f.seekp(off);
      f.write("\xde\xad\xbe\xef", 4);
    }
  }
  auto db = MustOpen(o);
  auto r = db->Backup([](std::span<const uint8_t>) -> Result<void> { return {}; }, 0);
  ASSERT_FALSE(r);
  // A failed read also cancels the backup's context. The read error is noted before that and
  // returned first, so the caller learns the cause and not the cancellation.
  EXPECT_FALSE(Is(r.error(), sync::ErrCanceled)) << r.error().message();
}

// Three records; the offsets where each begins and the stream's end.
struct Records {
  std::vector<uint8_t> bytes;
  std::vector<size_t> starts;
};

Records ThreeRecords() {
  Records out;
  const std::vector<std::vector<pb::KV>> recs = {
      {MakeKV("a", "1", 3), MakeKV("b", "2", 4)}, {MakeKV("c", "3", 7)}, {MakeKV("a", "4", 9), MakeKV("d", "", 8)}};
  for (const auto& kvs : recs) {
    out.starts.push_back(out.bytes.size());
    const auto r = Record(kvs);
    out.bytes.insert(out.bytes.end(), r.begin(), r.end());
  }
  // The end is added as a fourth offset, so starts[k] is also the length of the first k records,
  // for k from 0 to 3.
  out.starts.push_back(out.bytes.size());
  return out;
}

TEST(Load, CutStreamAppliesEveryWholeRecordAndNothingMore) {
  const Records recs = ThreeRecords();
  // What a store holds after the first k records.
  std::vector<std::vector<StoredVersion>> after;
  for (size_t k = 0; k < recs.starts.size(); ++k) {
    auto db = MustOpen(KeepAll(MemoryOptions()));
    ASSERT_TRUE(LoadBytes(*db, std::span<const uint8_t>(recs.bytes).first(recs.starts[k])));
    after.push_back(AllVersions(*db));
  }
  ASSERT_EQ(after.back().size(), 5u);

  // Tries every possible cut, each on a new store. The expected error depends on where the cut
  // falls: none at a record's start, ErrStreamEOF exactly behind the 8 length bytes, and
  // ErrUnexpectedEOF within the length or the body.
  for (size_t cut = 0; cut <= recs.bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    size_t whole = 0;
    while (whole + 1 < recs.starts.size() && recs.starts[whole + 1] <= cut) ++whole;
    auto db = MustOpen(KeepAll(MemoryOptions()));
    auto r = LoadBytes(*db, std::span<const uint8_t>(recs.bytes).first(cut), 3);
    if (cut == recs.starts[whole]) {
      EXPECT_TRUE(r) << r.error().message();
    } else if (cut == recs.starts[whole] + 8) {
      ASSERT_FALSE(r);
      EXPECT_TRUE(Is(r.error(), ErrStreamEOF)) << r.error().message();
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(Is(r.error(), ErrUnexpectedEOF)) << r.error().message();
    }
    // Records before the cut are written even though the load failed, because Load finishes its
    // loader on the error path too.
    EXPECT_EQ(AllVersions(*db), after[whole]);
    // The timestamps moved past what was loaded, and reads do not wait.
    ASSERT_TRUE(Put(*db, "z", "after"));
    EXPECT_EQ(GetText(*db, "z"), "after");
  }
}

TEST(Load, NextCommitTimestampPassesTheLoadedVersions) {
  auto db = MustOpen(MemoryOptions());
  // The higher version comes first: the 7 that follows must not pull the next timestamp back from
  // 43.
  ASSERT_TRUE(LoadBytes(*db, Record({MakeKV("a", "1", 42), MakeKV("b", "1", 7)})));
  EXPECT_EQ(db->orc().nextTs(), 43u);
  ASSERT_TRUE(Put(*db, "c", "2"));
  EXPECT_EQ(db->MaxVersion(), 43u);
}

TEST(Load, RefusesWritesATransactionWouldRefuse) {
  TempDir dir;
  auto db = MustOpen(StoreOptions(dir.path()));  // 1 MiB value-log files
  const pb::KV good = MakeKV("good", "1", 100);
  // The last case uses the largest 64-bit version. Load sets the next timestamp to version + 1,
  // which would wrap to 0 there, so such a record has to be refused.
  struct Case {
    const char* name;
    pb::KV kv;
    const Sentinel* err;  // or the text the message starts with
    std::string text;
  } cases[] = {
      {"empty key", MakeKV("", "v", 5), &ErrEmptyKey, ""},
      {"reserved key", MakeKV("!vedada!x", "v", 5), &ErrInvalidKey, ""},
      {"long key", MakeKV(std::string(65001, 'k'), "v", 5), nullptr, "Key with size 65001 exceeded 65000 limit"},
      {"long value", MakeKV("k", std::string((1 << 20) + 1, 'v'), 5), nullptr,
       "Value with size 1048577 exceeded 1048576 limit"},
      {"last version", MakeKV("k", "v", std::numeric_limits<uint64_t>::max()), &ErrCorruptBackup, ""},
  };
  uint64_t version = 200;
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string okKey = std::string("ok-") + c.name;
    std::vector<uint8_t> stream = Record({MakeKV(okKey, "1", version)});
    // The valid pair stands before the bad one, so its absence shows that all pairs of a record
    // are checked before the first is set.
    const auto bad = Record({MakeKV(okKey + "-same-record", "1", version + 1), c.kv});
    stream.insert(stream.end(), bad.begin(), bad.end());
    auto r = LoadBytes(*db, stream);
    ASSERT_FALSE(r);
    if (c.err != nullptr) {
      EXPECT_TRUE(Is(r.error(), *c.err)) << r.error().message();
    } else {
      EXPECT_TRUE(r.error().message().starts_with(c.text)) << r.error().message();
    }
    // The whole record before is in; nothing of the refused one.
    EXPECT_EQ(GetText(*db, okKey), "1");
    EXPECT_EQ(GetText(*db, okKey + "-same-record"), std::string(ErrKeyNotFound.text()));
    EXPECT_GE(db->orc().nextTs(), version + 1);
    version += 10;
  }
  // Reads after failed loads do not wait for a timestamp nobody marks.
  auto done = std::async(std::launch::async, [&] { return GetText(*db, "ok-empty key"); });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(done.get(), "1");
  ASSERT_TRUE(Put(*db, "later", "x"));
  // The five cases used 200 to 240 and left version at 250, so the new commit gets 241. The
  // refused pairs, one of them also at 241, did not use up a timestamp.
  EXPECT_EQ(db->MaxVersion(), version - 10 + 1);
}

TEST(Load, TransactionBitsDoNotReachTheLog) {
  TempDir dir;
  {
    auto db = MustOpen(StoreOptions(dir.path()));
    ASSERT_TRUE(LoadBytes(*db, Record({MakeKV("a", "1", 5, bitTxn), MakeKV("b", "2", 6, bitFinTxn),
                                       MakeKV("c", "3", 7, bitTxn | bitFinTxn)})));
    ASSERT_TRUE(Put(*db, "d", "4"));
    ASSERT_TRUE(db->Close());
  }
  // Checked after a reopen, so that the contents come from what was written to the directory.
  auto db = MustOpen(StoreOptions(dir.path()));
  EXPECT_EQ(Contents(*db), (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}));
}

TEST(Load, HostileStreamsFailWithoutLargeAllocations) {
  auto u64 = [](uint64_t v) {
    std::vector<uint8_t> b(8);
    for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
    return b;
  };
  auto cat = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // In this and the next stream the record length is honest and the lie sits inside the body, so
  // the decoder has to catch it, not the length check.
  std::vector<uint8_t> hugeCount = u64(16);
  for (uint8_t b : {0xff, 0xff, 0xff, 0x7f}) hugeCount.push_back(b);  // N = 2^31 - 1
  hugeCount.resize(8 + 16, 0);
  std::vector<uint8_t> hugeKey = u64(57);
  for (uint8_t b : {1, 0, 0, 0, 45, 0, 0, 0, 0xff, 0xff, 0xff, 0xff}) hugeKey.push_back(b);  // key length 2^32 - 1
  hugeKey.resize(8 + 57, 0);

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const Sentinel* err;
  } cases[] = {
      {"negative length", u64(uint64_t{1} << 63), &ErrCorruptBackup},
      {"length past the limit", u64(maxBackupRecordSize + 1), &ErrCorruptBackup},
      {"length past the end", cat(u64(uint64_t{1} << 31), std::vector<uint8_t>(100, 7)), &ErrUnexpectedEOF},
      {"length with nothing behind it", u64(maxBackupRecordSize), &ErrStreamEOF},
      {"huge count", hugeCount, nullptr},
      {"huge key length", hugeKey, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = MustOpen(MemoryOptions());
    ChunkReader reader{c.bytes, 1 << 20};
    auto r = db->Load([&](std::span<uint8_t> dst) { return reader(dst); }, 2);
    ASSERT_FALSE(r);
    if (c.err != nullptr) {
      EXPECT_TRUE(Is(r.error(), *c.err)) << r.error().message();
    }
    // No buffer was made for the announced length.
    EXPECT_LE(reader.largestAsk, size_t{2} << 20);
    EXPECT_TRUE(Contents(*db).empty());
  }
}

TEST(Load, ReadErrorIsReturned) {
  auto db = MustOpen(MemoryOptions());
  static constexpr Sentinel errBroken{"broken pipe"};
  const auto rec = Record({MakeKV("a", "1", 3)});
  size_t calls = 0;
  auto r = db->Load(
      [&](std::span<uint8_t> dst) -> Result<size_t> {
        if (calls++ > 0) return Fail(errBroken);
        // The whole record fits, since the first read is made for the reader's 16 KiB buffer. It
        // is then applied before the second read fails, which is why the key is found below.
        std::memcpy(dst.data(), rec.data(), rec.size());
        return rec.size();
      },
      1);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), errBroken));
  EXPECT_EQ(GetText(*db, "a"), "1");
}

TEST(KVLoader, BatchesAndFinishes) {
  auto db = MustOpen(MemoryOptions());
  auto loader = db->NewKVLoader(2);
  for (int i = 0; i < 5000; ++i) ASSERT_TRUE(loader->Set(MakeKV("k" + std::to_string(i), "v", 10 + i)));
  ASSERT_TRUE(loader->Finish());
  // The versions run from 10 to 5009. DB::Load would do these two steps after its own loader; here
  // the test must, so that reads see the last version and do not wait for it.
  db->orc().setNextTs(5010);
  db->orc().txnMark.Done(5009);
  EXPECT_EQ(Contents(*db).size(), 5000u);
}

}  // namespace
}  // namespace kiv::qebdb
