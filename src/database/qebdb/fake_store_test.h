// Stores for the replication tests. FakeStore keeps versioned entries
// with deletion markers in memory and speaks the real backup-stream format
// (records of a u64 little-endian length and a KVList); its change feed
// delivers each commit synchronously. DirStore also keeps its state in a
// directory, as the store does: a MANIFEST naming "%06d.sst" tables and a
// LOCK file, so that physical snapshots copy real files.
#ifndef KIV_DATABASE_QEBDB_FAKE_STORE_TEST_H_
#define KIV_DATABASE_QEBDB_FAKE_STORE_TEST_H_

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "database/qebdb/blob.h"
#include "database/qebdb/replica_store.h"
#include "qebdb/pb/wire.h"

namespace kiv::database::qebdb::testing {

inline std::vector<uint8_t> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }
inline std::string textOf(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }

// Reads exactly p.size() bytes; false at a clean end before the first.
inline Result<bool> readFull(database::Reader& r, std::span<uint8_t> p) {
  size_t got = 0;
  while (got < p.size()) {
    auto n = r.Read(p.subspan(got));
    if (!n) return Fail(n.error());
    if (*n == 0) {
      if (got == 0) return false;
      return Fail(Error::New("unexpected EOF"));
    }
    got += *n;
  }
  return true;
}

struct Write {
  std::string key;
  std::optional<std::string> value;  // none: a deletion
};

class FakeStore : public ReplicaStore {
 public:
  explicit FakeStore(std::string dir = "") : dir_(std::move(dir)) {}

  uint64_t Put(std::string_view k, std::string_view v) {
    return Commit({{std::string(k), std::string(v)}});
  }
  uint64_t Delete(std::string_view k) { return Commit({{std::string(k), std::nullopt}}); }
  // All writes at one new version; the feed sees them as one delivery.
  uint64_t Commit(const std::vector<Write>& ws) {
    std::lock_guard<std::mutex> l(mu_);
    const uint64_t v = ++max_;
    pb::KVList list;
    for (const auto& w : ws) {
      data_[w.key][v] = {w.value.value_or(""), !w.value};
      list.Kv.push_back(kvOf(w.key, v, data_[w.key][v]));
    }
    publishLocked(list);
    return v;
  }

  // Newest live value of every key.
  std::map<std::string, std::string> Live() const {
    std::lock_guard<std::mutex> l(mu_);
    return liveLocked();
  }

  // Drops what the discard rule allows: versions at or below the discard
  // timestamp except the newest, and that one too when it is a deletion.
  void Compact() {
    std::lock_guard<std::mutex> l(mu_);
    const uint64_t discard = holding_ ? std::min(hold_, max_) : max_;
    for (auto it = data_.begin(); it != data_.end();) {
      auto& vs = it->second;
      bool keptOld = false;
      for (auto v = vs.begin(); v != vs.end();) {
        if (v->first > discard) {
          ++v;
        } else if (!keptOld && !v->second.deleted) {
          keptOld = true;
          ++v;
        } else {
          keptOld = true;
          v = vs.erase(v);
        }
      }
      it = vs.empty() ? data_.erase(it) : std::next(it);
    }
  }

  // After Close, every use of the store counts as misuse.
  void Close() {
    std::lock_guard<std::mutex> l(mu_);
    closed_ = true;
    cv_.notify_all();
  }
  int misuse() const { return misuse_.load(); }
  bool holding() const {
    std::lock_guard<std::mutex> l(mu_);
    return holding_;
  }
  uint64_t hold() const {
    std::lock_guard<std::mutex> l(mu_);
    return hold_;
  }
  int backups() const { return backups_.load(); }
  // Ends every subscription with `err`, as a failing feed would.
  void EndFeeds(Error err) {
    std::lock_guard<std::mutex> l(mu_);
    for (auto& s : subs_) s->err = err;
    cv_.notify_all();
  }

  // Hooks: before a backup reads, after it has written, before a
  // subscription registers, and per loaded record (an error fails Load).
  std::function<void()> beforeBackup;
  std::function<void()> afterBackup;
  std::function<void()> beforeRegister;
  std::function<Result<void>()> onLoad;
  std::optional<Error> isEmptyError;
  // "registered" and "backup" in the order they happened.
  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> l(mu_);
    return events_;
  }

  uint64_t MaxVersion() override {
    touch();
    std::lock_guard<std::mutex> l(mu_);
    return max_;
  }

  Result<uint64_t> Backup(database::Writer& w, uint64_t since) override {
    touch();
    ++backups_;
    if (beforeBackup) beforeBackup();
    uint64_t newest = 0;
    {
      std::lock_guard<std::mutex> l(mu_);
      events_.push_back("backup");
      pb::KVList list;
      auto flush = [&]() -> Result<void> {
        if (list.Kv.empty()) return {};
        auto body = list.Marshal();
        uint8_t len[8];
        pb::wire::PutU64(len, body.size());
        if (auto r = w.Write(len); !r) return r;
        if (auto r = w.Write(body); !r) return r;
        list.Kv.clear();
        return {};
      };
      for (const auto& [key, vs] : data_) {
        for (const auto& [v, e] : vs) {
          if (v <= since) break;
          list.Kv.push_back(kvOf(key, v, e));
          newest = std::max(newest, v);
          // Three per record, so that streams hold several records.
          if (list.Kv.size() == 3) {
            if (auto r = flush(); !r) return Fail(r.error());
          }
          if (e.deleted) break;
        }
      }
      if (auto r = flush(); !r) return Fail(r.error());
    }
    if (afterBackup) afterBackup();
    return newest;
  }

  Result<void> Load(database::Reader& r, int) override {
    touch();
    for (;;) {
      uint8_t len[8];
      auto more = readFull(r, len);
      if (!more) return Fail(more.error());
      if (!*more) return {};
      const uint64_t n = pb::wire::GetU64(len);
      if (n > (uint64_t{1} << 30)) return Fail(Errorf("record of {} bytes refused", n));
      std::vector<uint8_t> body(n);
      auto got = readFull(r, body);
      if (!got) return Fail(got.error());
      if (!*got && n > 0) return Fail(Error::New("EOF"));
      pb::KVList list;
      if (auto u = list.Unmarshal(body); !u) return Fail(u.error());
      if (onLoad) {
        if (auto h = onLoad(); !h) return h;
      }
      std::lock_guard<std::mutex> l(mu_);
      for (const auto& kv : list.Kv) {
        const bool del = !kv.Meta.empty() && (kv.Meta[0] & 0x01) != 0;
        data_[textOf(kv.Key)][kv.Version] = {textOf(kv.Value), del};
        max_ = std::max(max_, kv.Version);
      }
    }
  }

  Result<void> Subscribe(std::stop_token ctx, ChangeCallback cb, std::span<const pb::Match> matches,
                         std::function<void()> registered) override {
    touch();
    if (!cb) return Fail(Error::New("Callback cannot be nil"));
    if (beforeRegister) beforeRegister();
    auto sub = std::make_shared<subscriber>();
    sub->cb = std::move(cb);
    sub->matches.assign(matches.begin(), matches.end());
    {
      std::lock_guard<std::mutex> l(mu_);
      if (closed_) return {};
      subs_.push_back(sub);
      events_.push_back("registered");
    }
    registered();
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, ctx, [&] { return sub->err.has_value() || closed_; });
    std::erase(subs_, sub);
    if (sub->err) return Fail(*sub->err);
    if (ctx.stop_requested()) return Fail(Error::New("context canceled"));
    return {};
  }

  void HoldDiscardAtOrBelow(uint64_t version) override {
    touch();
    std::lock_guard<std::mutex> l(mu_);
    holding_ = true;
    hold_ = version;
  }
  void ReleaseDiscardHold() override {
    touch();
    std::lock_guard<std::mutex> l(mu_);
    holding_ = false;
  }

  std::string Dir() const override { return dir_; }

  Result<bool> IsEmpty() override {
    touch();
    if (isEmptyError) return Fail(*isEmptyError);
    std::lock_guard<std::mutex> l(mu_);
    return liveLocked().empty();
  }

  // "table N" lines.
  Result<std::vector<uint64_t>> ManifestTables(const std::string& path) override {
    std::ifstream in(path);
    if (!in) return Fail(Errorf("open {}", path));
    std::vector<uint64_t> ids;
    std::string word;
    uint64_t id = 0;
    while (in >> word >> id) {
      if (word != "table") return Fail(Error::New("bad MANIFEST"));
      ids.push_back(id);
    }
    return ids;
  }

 protected:
  struct entry {
    std::string value;
    bool deleted = false;
  };
  struct subscriber {
    ChangeCallback cb;
    std::vector<pb::Match> matches;
    std::optional<Error> err;
  };

  static pb::KV kvOf(const std::string& key, uint64_t v, const entry& e) {
    pb::KV kv;
    kv.Key = bytesOf(key);
    kv.Value = bytesOf(e.value);
    kv.UserMeta = {0};
    kv.Version = v;
    kv.Meta = {static_cast<uint8_t>(e.deleted ? 0x01 : 0x00)};
    return kv;
  }

  std::map<std::string, std::string> liveLocked() const {
    std::map<std::string, std::string> out;
    for (const auto& [k, vs] : data_) {
      if (!vs.empty() && !vs.begin()->second.deleted) out[k] = vs.begin()->second.value;
    }
    return out;
  }

  void publishLocked(const pb::KVList& list) {
    for (auto& s : subs_) {
      if (s->err) continue;
      pb::KVList mine;
      for (const auto& kv : list.Kv) {
        for (const auto& m : s->matches) {
          if (kv.Key.size() >= m.Prefix.size() &&
              std::equal(m.Prefix.begin(), m.Prefix.end(), kv.Key.begin())) {
            mine.Kv.push_back(kv);
            break;
          }
        }
      }
      if (mine.Kv.empty()) continue;
      if (auto r = s->cb(mine); !r) {
        s->err = r.error();
        cv_.notify_all();
      }
    }
  }

  void touch() {
    std::lock_guard<std::mutex> l(mu_);
    if (closed_) ++misuse_;
  }

  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::map<std::string, std::map<uint64_t, entry, std::greater<>>> data_;
  uint64_t max_ = 0;
  bool holding_ = false;
  uint64_t hold_ = 0;
  bool closed_ = false;
  std::atomic<int> misuse_{0};
  std::atomic<int> backups_{0};
  std::vector<std::shared_ptr<subscriber>> subs_;
  std::vector<std::string> events_;
  const std::string dir_;
};

// A FakeStore whose state lives in its directory between Flush and Open.
class DirStore : public FakeStore {
 public:
  static std::unique_ptr<DirStore> Open(const std::string& dir) {
    std::filesystem::create_directories(dir);
    std::unique_ptr<DirStore> s(new DirStore(dir));
    std::ofstream(dir + "/LOCK") << ::getpid() << "\n";
    if (std::filesystem::exists(dir + "/MANIFEST")) {
      auto ids = s->ManifestTables(dir + "/MANIFEST");
      if (!ids) return nullptr;
      for (uint64_t id : *ids) {
        std::ifstream in(fmt::format("{}/{:06d}.sst", dir, id), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string b = ss.str();
        spanReader r(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(b.data()), b.size()));
        if (!s->Load(r, 1)) return nullptr;
        s->nextTable_ = std::max(s->nextTable_, id);
      }
    }
    return s;
  }

  // Writes everything into a new table, names it in a new MANIFEST and
  // deletes the older tables.
  void Flush() {
    std::vector<uint8_t> all;
    bufferWriter w(all);
    (void)Backup(w, 0);
    const uint64_t id = ++nextTable_;
    std::ofstream(fmt::format("{}/{:06d}.sst", Dir(), id), std::ios::binary)
        .write(reinterpret_cast<const char*>(all.data()), static_cast<std::streamsize>(all.size()));
    std::ofstream(Dir() + "/MANIFEST.tmp") << "table " << id << "\n";
    std::filesystem::rename(Dir() + "/MANIFEST.tmp", Dir() + "/MANIFEST");
    for (uint64_t old = 1; old < id; ++old) {
      std::filesystem::remove(fmt::format("{}/{:06d}.sst", Dir(), old));
    }
  }

 private:
  explicit DirStore(std::string dir) : FakeStore(std::move(dir)) {}
  uint64_t nextTable_ = 0;
};

}  // namespace kiv::database::qebdb::testing

#endif  // KIV_DATABASE_QEBDB_FAKE_STORE_TEST_H_
