// Shared by the backup, load and stream tests: every stored version of a
// store, backup streams in memory and readers over them.
#ifndef KIV_QEBDB_BACKUP_TEST_HELPERS_H_
#define KIV_QEBDB_BACKUP_TEST_HELPERS_H_

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "qebdb/backup.h"
#include "qebdb/db_test_helpers.h"
#include "qebdb/meta.h"

namespace kiv::qebdb::testutil {

struct StoredVersion {
  std::string key;
  uint64_t version = 0;
  std::string value;  // empty for a deleted or expired version
  uint8_t userMeta = 0;
  uint64_t expiresAt = 0;
  bool deleted = false;

  bool operator==(const StoredVersion&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const StoredVersion& v) {
  return os << v.key << "@" << v.version << "=" << v.value << (v.deleted ? " (deleted)" : "") << " um=" << int{v.userMeta}
            << " exp=" << v.expiresAt;
}

// Every version a reader can walk, newest first per key; with
// upToGone, each key's versions end at its first deleted or expired one,
// as a backup writes them.
inline std::vector<StoredVersion> AllVersions(DB& db, bool upToGone = false) {
  std::vector<StoredVersion> out;
  auto r = db.View([&](Txn& txn) -> Result<void> {
    IteratorOptions o = DefaultIteratorOptions();
    o.AllVersions = true;
    auto it = txn.NewIterator(o);
    std::string stopped;
    for (it->Rewind(); it->Valid(); it->Next()) {
      Item* item = it->Item();
      StoredVersion v;
      v.key = Str(item->Key());
      if (upToGone && stopped == v.key) continue;
      v.version = item->Version();
      v.userMeta = item->UserMeta();
      v.expiresAt = item->ExpiresAt();
      v.deleted = (item->meta() & bitDelete) != 0;
      if (!item->IsDeletedOrExpired()) {
        auto val = item->ValueCopy();
        if (!val) {
          it->Close();
          return Fail(val.error());
        }
        v.value = Str(*val);
      } else {
        stopped = v.key;
      }
      out.push_back(std::move(v));
    }
    Result<void> err = it->Err();
    it->Close();
    return err;
  });
  EXPECT_TRUE(r) << r.error().message();
  return out;
}

// A backup of db into memory.
inline std::vector<uint8_t> BackupBytes(DB& db, uint64_t since, uint64_t* maxVersion = nullptr) {
  std::vector<uint8_t> out;
  auto r = db.Backup(
      [&](std::span<const uint8_t> b) -> Result<void> {
        out.insert(out.end(), b.begin(), b.end());
        return {};
      },
      since);
  EXPECT_TRUE(r) << r.error().message();
  if (maxVersion != nullptr && r) *maxVersion = *r;
  return out;
}

// Hands out data at most chunk bytes per read.
struct ChunkReader {
  std::span<const uint8_t> data;
  size_t chunk = std::numeric_limits<size_t>::max();
  size_t pos = 0;
  size_t largestAsk = 0;  // the longest buffer a read was given

  Result<size_t> operator()(std::span<uint8_t> dst) {
    largestAsk = std::max(largestAsk, dst.size());
    const size_t n = std::min({dst.size(), chunk, data.size() - pos});
    if (n > 0) std::memcpy(dst.data(), data.data() + pos, n);
    pos += n;
    return n;
  }
};

inline Result<void> LoadBytes(DB& db, std::span<const uint8_t> data, size_t chunk = 1 << 20, int pending = 4) {
  ChunkReader r{data, chunk};
  return db.Load([&](std::span<uint8_t> dst) { return r(dst); }, pending);
}

inline pb::KV MakeKV(std::string_view key, std::string_view value, uint64_t version, uint8_t meta = 0) {
  pb::KV kv;
  kv.Key.assign(key.begin(), key.end());
  kv.Value.assign(value.begin(), value.end());
  kv.UserMeta = {0};
  kv.Version = version;
  kv.Meta = {meta};
  return kv;
}

// One backup record of kvs.
inline std::vector<uint8_t> Record(std::vector<pb::KV> kvs) {
  pb::KVList list;
  list.Kv = std::move(kvs);
  std::vector<uint8_t> out;
  auto r = writeTo(list, [&](std::span<const uint8_t> b) -> Result<void> {
    out.insert(out.end(), b.begin(), b.end());
    return {};
  });
  EXPECT_TRUE(r);
  return out;
}

// Every KV of a backup stream, in stream order.
inline std::vector<pb::KV> ParseStream(std::span<const uint8_t> b) {
  std::vector<pb::KV> out;
  while (!b.empty()) {
    EXPECT_GE(b.size(), 8u);
    if (b.size() < 8) break;
    uint64_t n = 0;
    for (int i = 0; i < 8; ++i) n |= uint64_t{b[i]} << (8 * i);
    EXPECT_LE(n, b.size() - 8);
    if (n > b.size() - 8) break;
    pb::KVList list;
    EXPECT_TRUE(list.Unmarshal(b.subspan(8, n)));
    EXPECT_EQ(list.Size(), n);  // the length is the list's encoded size
    EXPECT_EQ(list.Marshal(), std::vector<uint8_t>(b.begin() + 8, b.begin() + 8 + static_cast<ptrdiff_t>(n)));
    EXPECT_FALSE(list.Kv.empty());
    out.insert(out.end(), list.Kv.begin(), list.Kv.end());
    b = b.subspan(8 + n);
  }
  return out;
}

}  // namespace kiv::qebdb::testutil

#endif  // KIV_QEBDB_BACKUP_TEST_HELPERS_H_
