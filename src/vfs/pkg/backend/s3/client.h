// A small S3 client: the object and bucket operations the backend and the
// replication need, signed with AWS Signature V4. Failed exchanges are
// tried up to three times when the failure is transient (a connection
// failure, status 500, 502, 503 or 504, or the codes that ask for a retry).
#ifndef KIV_VFS_PKG_BACKEND_S3_CLIENT_H_
#define KIV_VFS_PKG_BACKEND_S3_CLIENT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"
#include "vfs/pkg/backend/backend.h"
#include "vfs/pkg/backend/s3/addressing.h"
#include "vfs/pkg/backend/s3/config.h"
#include "vfs/pkg/backend/s3/listing.h"
#include "vfs/pkg/backend/s3/transport.h"

namespace kiv::vfs::pkg::backend::s3 {

// The object (or, for HeadObject, the object or its bucket) is absent.
inline constexpr Sentinel ErrNoSuchKey{"s3: no such key"};

// Cap of a listing reply; a page of 1,000 keys of 1 KiB each fits.
inline constexpr size_t MaxListReply = size_t{16} << 20;

inline constexpr int MaxAttempts = 3;

struct ClientOptions {
  // Base address of an S3-compatible service (path-style requests); empty
  // for the region's AWS address.
  std::string endpoint;
};

class Client {
 public:
  static Result<std::shared_ptr<const Client>> New(Config cfg, ClientOptions opts);

  // The object; larger than `limit` bytes fails with ErrTooLarge of
  // package backend.
  Result<std::vector<uint8_t>> GetObject(Context ctx, std::string_view bucket,
                                         std::string_view key, size_t limit) const;
  Result<void> PutObject(Context ctx, std::string_view bucket, std::string_view key,
                         std::span<const uint8_t> data) const;
  // The object's size.
  Result<int64_t> HeadObject(Context ctx, std::string_view bucket, std::string_view key) const;
  // Deleting an absent object succeeds, as S3 itself reports.
  Result<void> DeleteObject(Context ctx, std::string_view bucket, std::string_view key) const;
  // One ListObjectsV2 page; `token` is the previous page's continuation
  // token, empty for the first page.
  Result<ListPage> ListObjectsV2(Context ctx, std::string_view bucket, std::string_view prefix,
                                 std::string_view token) const;
  // Creates the bucket with no further settings.
  Result<void> CreateBucket(Context ctx, std::string_view bucket) const;

  const Config& config() const { return cfg_; }

 private:
  Client(Config cfg, Addressing addr) : cfg_(std::move(cfg)), addr_(std::move(addr)) {}

  // Sends with retries; a reply whose status is not `want` (nor 2xx when
  // `want` is 0) becomes an error text led by `op`.
  Result<Reply> Do(std::string_view op, Exchange ex) const;

  Config cfg_;
  Addressing addr_;
};

}  // namespace kiv::vfs::pkg::backend::s3

#endif  // KIV_VFS_PKG_BACKEND_S3_CLIENT_H_
