// An object store in memory, for the tests that need no S3 peer.
#ifndef KIV_DATABASE_QEBDB_MEM_BACKEND_TEST_H_
#define KIV_DATABASE_QEBDB_MEM_BACKEND_TEST_H_

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "vfs/pkg/backend/backend.h"

namespace kiv::database::qebdb::testing {

// Keeps each object as a byte vector in a map under one mutex, so calls from several threads take
// turns. The contexts are ignored: cancelling one has no effect here.
class MemBackend final : public vfs::pkg::backend::Backend {
 public:
  // Drops nothing, so the objects stay readable after Close.
  Result<void> Close() override { return {}; }
  // Deleting a missing key succeeds too.
  Result<void> Delete(vfs::pkg::backend::Context, std::string_view key) override {
    std::lock_guard<std::mutex> l(mu_);
    objects_.erase(std::string(key));
    return {};
  }
  using Backend::Get;
  // Returns a copy made under the lock, so a later Put or Delete does not change what the caller
  // holds. The size argument is ignored.
  Result<std::vector<uint8_t>> Get(vfs::pkg::backend::Context, std::string_view key,
                                   size_t) override {
    std::lock_guard<std::mutex> l(mu_);
    auto it = objects_.find(std::string(key));
    if (it == objects_.end()) return Fail(vfs::pkg::backend::ErrNotFound);
    return it->second;
  }
  vfs::pkg::backend::Listing List(vfs::pkg::backend::Context, std::string_view prefix) override {
    std::vector<std::string> keys;
    {
      std::lock_guard<std::mutex> l(mu_);
      for (const auto& [k, v] : objects_) {
        if (k.starts_with(prefix)) keys.push_back(k);
      }
    }
    // The keys come in ascending byte order, the map's own. They are all sent before the caller
    // gets the listing, so no reader drains the queue meanwhile; its size therefore follows the
    // number of keys.
    vfs::pkg::backend::Listing out{
        std::make_shared<vfs::pkg::backend::Queue<std::string>>(keys.size() + 1),
        std::make_shared<vfs::pkg::backend::Queue<Error>>(1)};
    for (auto& k : keys) out.keys->Send(std::move(k));
    out.keys->Close();
    out.errs->Close();
    return out;
  }
  Result<void> Put(vfs::pkg::backend::Context, std::string_view key,
                   std::span<const uint8_t> data) override {
    std::lock_guard<std::mutex> l(mu_);
    objects_[std::string(key)].assign(data.begin(), data.end());
    return {};
  }
  // An empty object reports 0, while a missing one fails with ErrNotFound.
  Result<int64_t> Stat(vfs::pkg::backend::Context, std::string_view key) override {
    std::lock_guard<std::mutex> l(mu_);
    auto it = objects_.find(std::string(key));
    if (it == objects_.end()) return Fail(vfs::pkg::backend::ErrNotFound);
    return static_cast<int64_t>(it->second.size());
  }
  std::string String() const override { return "mem://"; }

 private:
  std::mutex mu_;
  std::map<std::string, std::vector<uint8_t>> objects_;
};

}  // namespace kiv::database::qebdb::testing

#endif  // KIV_DATABASE_QEBDB_MEM_BACKEND_TEST_H_
