// The adapter's two replication hooks against the S3 peer: a database that
// replicates automatically uploads its writes, Close stops the replicator,
// and a wiped directory comes back whole when the database opens again.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "database/qebdb/database.h"
#include "database/qebdb/s3peer_test.h"
#include "database/qebdb/testutil_test.h"

namespace kiv::database::qebdb {
namespace {

using testing::LogCapture;
using testing::SharedPeer;
using testing::TempDir;

BytesView B(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// Sets process variables for its lifetime (no other task reads them then).
class ScopedEnv {
 public:
  explicit ScopedEnv(std::map<std::string, std::string> vars) : vars_(std::move(vars)) {
    for (const auto& [k, v] : vars_) ::setenv(k.c_str(), v.c_str(), 1);
  }
  ~ScopedEnv() {
    for (const auto& [k, v] : vars_) ::unsetenv(k.c_str());
  }

 private:
  std::map<std::string, std::string> vars_;
};

TEST(AdapterReplicationTest, WipedDirectoryComesBackOnOpen) {
  ASSERT_NE(SharedPeer().server, nullptr) << SharedPeer().error;
  auto* s = SharedPeer().server;
  const std::string bucket = testing::NewBucket();
  ASSERT_TRUE(testing::CreateBucket(bucket));
  TempDir t;
  const std::string dir = t / "chainData/A/B/db";
  const std::string cfg = R"({"memTableSize":1048576,"blockCacheSize":1048576,"indexCacheSize":1048576})";
  {
    // Written before replication starts, so its first upload holds them.
    auto db = New(dir, B(cfg), "repl", nullptr);
    ASSERT_TRUE(db) << db.error().message();
    ASSERT_TRUE((*db)->Put(B("a"), B("1")));
    ASSERT_TRUE((*db)->Put({}, B("empty")));
    ASSERT_TRUE((*db)->Close());
  }
  LogCapture log;
  ScopedEnv env({
      {"REPLICATE_S3_ENDPOINT", "127.0.0.1:" + std::to_string(s->port())},
      {"REPLICATE_S3_BUCKET", bucket},
      {"REPLICATE_S3_PATH", "adapter"},
      {"REPLICATE_S3_ACCESS_KEY", s->access_key()},
      {"REPLICATE_S3_SECRET_KEY", s->secret_key()},
      {"REPLICATE_AUTO_ON_OPEN", "1"},
      {"REPLICATE_INCREMENTAL_INTERVAL_SECONDS", "1"},
      {"REPLICATE_SNAPSHOT_INTERVAL_SECONDS", "3600"},
  });
  {
    auto db = New(dir, B(cfg), "repl", nullptr);
    ASSERT_TRUE(db) << db.error().message();
    // A second start on the same handle does nothing.
    ASSERT_TRUE((*db)->StartReplicator({}));
    bool uploaded = false;
    for (int i = 0; i < 300 && !uploaded; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      uploaded = !testing::ListKeys(bucket).empty();
    }
    ASSERT_TRUE(uploaded) << log.text();
    // Close stops the replicator, waiting for a step in progress.
    ASSERT_TRUE((*db)->Close());
  }
  std::filesystem::remove_all(dir);
  auto db = New(dir, B(cfg), "repl", nullptr);
  ASSERT_TRUE(db) << db.error().message();
  auto a = (*db)->Get(B("a"));
  ASSERT_TRUE(a) << log.text();
  EXPECT_EQ(std::string(a->begin(), a->end()), "1");
  auto e = (*db)->Get({});
  ASSERT_TRUE(e);
  EXPECT_EQ(std::string(e->begin(), e->end()), "empty");
  ASSERT_TRUE((*db)->Close());
}

}  // namespace
}  // namespace kiv::database::qebdb
