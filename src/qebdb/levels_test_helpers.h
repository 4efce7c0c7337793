// Helpers shared by the level tests: entries, tables built with the real
// builder (in memory or as files), and a store directory with its key
// registry and MANIFEST.
#ifndef KIV_QEBDB_LEVELS_TEST_HELPERS_H_
#define KIV_QEBDB_LEVELS_TEST_HELPERS_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "qebdb/key_registry.h"
#include "qebdb/levels.h"
#include "qebdb/manifest.h"
#include "qebdb/options.h"
#include "qebdb/table/builder.h"
#include "qebdb/table/filename.h"
#include "qebdb/table/table.h"
#include "qebdb/y/keys.h"

namespace kiv::qebdb::testing {

using Bytes = std::vector<uint8_t>;

inline std::span<const uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
inline std::string Str(std::span<const uint8_t> b) { return std::string(b.begin(), b.end()); }
inline Bytes Key(std::string_view user, uint64_t version) { return y::KeyWithTs(AsBytes(user), version); }

struct Entry {
  Entry(std::string k, uint64_t v = 1, std::string val = "", uint8_t m = 0, uint64_t exp = 0)
      : key(std::move(k)), version(v), value(std::move(val)), meta(m), expiresAt(exp) {}
  std::string key;
  uint64_t version;
  std::string value;
  uint8_t meta;
  uint64_t expiresAt;
};

// Small blocks, so that a table of a few dozen entries spans several.
inline table::Options TestTableOptions() {
  table::Options o;
  o.BlockSize = 256;
  o.TableSize = 2 << 20;
  o.BloomFalsePositive = 0.01;
  return o;
}

// The entries in key order, through a builder.
inline std::unique_ptr<table::Builder> Build(std::vector<Entry> entries, const table::Options& o) {
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return y::CompareKeys(Key(a.key, a.version), Key(b.key, b.version)) < 0;
  });
  auto b = table::NewTableBuilder(o);
  for (const Entry& e : entries) {
    b->Add(Key(e.key, e.version), y::ValueStruct{.Meta = e.meta, .ExpiresAt = e.expiresAt, .Value = AsBytes(e.value)},
           0);
  }
  return b;
}

inline table::TablePtr MemTable(uint64_t id, std::vector<Entry> entries,
                                const table::Options& o = TestTableOptions()) {
  auto b = Build(std::move(entries), o);
  auto t = table::OpenInMemoryTable(b->Finish(), id, o);
  b->Close();
  EXPECT_TRUE(t) << t.error().message();
  return *t;
}

// Keys prefix0000 .. prefix<n-1>, each at version, valued "<prefix>-<i>".
inline std::vector<Entry> Keys(std::string_view prefix, int n, uint64_t version = 1) {
  std::vector<Entry> out;
  for (int i = 0; i < n; ++i) {
    char k[64];
    std::snprintf(k, sizeof(k), "%.*s%04d", static_cast<int>(prefix.size()), prefix.data(), i);
    out.push_back({k, version, std::string(k) + "-v"});
  }
  return out;
}

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
inline void WriteFile(const std::string& path, const Bytes& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Keeps every log line.
class CaptureLog final : public Logger {
 public:
  void Debugf(std::string_view f, fmt::format_args a) override { add("DEBUG", f, a); }
  void Errorf(std::string_view f, fmt::format_args a) override { add("ERROR", f, a); }
  void Infof(std::string_view f, fmt::format_args a) override { add("INFO", f, a); }
  void Warningf(std::string_view f, fmt::format_args a) override { add("WARNING", f, a); }
  std::vector<std::string> lines() const {
    std::lock_guard l(mu_);
    return lines_;
  }
  bool has(std::string_view text) const {
    std::lock_guard l(mu_);
    return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& s) { return s == text; });
  }

 private:
  void add(std::string_view level, std::string_view f, fmt::format_args a) {
    std::lock_guard l(mu_);
    lines_.push_back(std::string(level) + ": " + fmt::vformat(f, a));
  }
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// A store directory: options, key registry and MANIFEST, as the store's
// open would have them before it opens the levels.
class StoreDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ::testing::TempDir() + "qebdb_levels_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    log_ = std::make_shared<CaptureLog>();
    opt_ = DefaultOptions(dir_);
    opt_.Logger = log_;
    opt_.BlockSize = 256;
    ASSERT_TRUE(checkAndSetOptions(opt_));
    NewCaches();
  }
  // Every open of a store makes its own caches; blocks cached for a table
  // that was closed must not serve the next open.
  void NewCaches() {
    auto bc = table::NewBlockCache({.num_counters = 10000, .max_cost = 8 << 20});
    ASSERT_TRUE(bc);
    caches_.blockCache = *bc;
  }
  void TearDown() override {
    lc_.reset();
    CloseFiles();
    std::filesystem::remove_all(dir_);
  }

  std::string TablePath(uint64_t id) const { return table::NewFilename(id, dir_); }

  void OpenFiles() {
    if (!registry_) {
      KeyRegistryOptions ko{.Dir = dir_, .ReadOnly = opt_.ReadOnly, .EncryptionKey = opt_.EncryptionKey,
                            .EncryptionKeyRotationDuration = opt_.EncryptionKeyRotationDuration,
                            .InMemory = opt_.InMemory, .Now = now_};
      auto r = OpenKeyRegistry(ko);
      ASSERT_TRUE(r) << r.error().message();
      registry_ = std::move(*r);
    }
    if (!manifest_.mf) {
      auto m = openOrCreateManifestFile(opt_);
      ASSERT_TRUE(m) << m.error().message();
      manifest_ = std::move(*m);
    }
  }
  void CloseFiles() {
    if (manifest_.mf) {
      EXPECT_TRUE(manifest_.mf->close());
    }
    manifest_ = {};
    if (registry_) {
      EXPECT_TRUE(registry_->Close());
    }
    registry_.reset();
  }

  // Writes a table file with the real builder and records it in the
  // MANIFEST at level, under the data key (0: none).
  void WriteTable(uint64_t id, int level, std::vector<Entry> entries, DataKeyRef dk = nullptr) {
    OpenFiles();
    table::Options o = openTableOptions(opt_, caches_, dk, static_cast<options::CompressionType>(opt_.Compression));
    auto b = Build(std::move(entries), o);
    auto t = table::CreateTable(TablePath(id), *b);
    b->Close();
    ASSERT_TRUE(t) << t.error().message();
    ASSERT_TRUE((*t)->CloseTable(-1));
    const pb::ManifestChange c = newCreateChange(id, level, dk ? dk->KeyId : 0, opt_.Compression);
    ASSERT_TRUE(manifest_.mf->addChanges(std::span(&c, 1), opt_));
  }

  levelsHost Host() {
    levelsHost h;
    h.opt = opt_;
    h.registry = registry_.get();
    h.manifest = manifest_.mf.get();
    h.caches = caches_;
    h.isClosed = &closed_;
    h.discardAtOrBelow = [this] { return discardTs_.load(); };
    h.updateDiscardStats = [this](const std::map<uint32_t, int64_t>& stats) {
      std::lock_guard l(discardMu_);
      for (const auto& [fid, n] : stats) discards_[fid] += n;
    };
    return h;
  }

  // The levels as the store's open makes them: the MANIFEST reopened and
  // replayed, then the controller.
  Result<std::unique_ptr<levelsController>> OpenLevels() {
    lc_.reset();
    CloseFiles();
    NewCaches();
    OpenFiles();
    if (!manifest_.mf) return Fail(Errorf("no MANIFEST"));
    return levelsController::newLevelsController(Host(), manifest_.manifest);
  }
  // OpenLevels, expecting success; the controller is kept in lc_.
  levelsController& OpenedLevels() {
    auto r = OpenLevels();
    EXPECT_TRUE(r) << r.error().message();
    lc_ = std::move(*r);
    return *lc_;
  }

  std::string dir_;
  std::shared_ptr<CaptureLog> log_;
  Options opt_;
  tableCaches caches_;
  std::function<std::chrono::system_clock::time_point()> now_;
  std::unique_ptr<KeyRegistry> registry_;
  openedManifest manifest_;
  std::atomic<int32_t> closed_{0};
  std::atomic<uint64_t> discardTs_{0};
  std::mutex discardMu_;
  std::map<uint32_t, int64_t> discards_;  // what compactions handed to the value log
  std::unique_ptr<levelsController> lc_;
};

}  // namespace kiv::qebdb::testing

#endif  // KIV_QEBDB_LEVELS_TEST_HELPERS_H_
