// One signed HTTP exchange with an S3 service over libcurl. Requests are
// signed by libcurl's AWS Signature V4 support; redirects are never
// followed, TLS peers are always verified, no proxy is used, and every
// response body is read under a cap.
#ifndef KIV_VFS_PKG_BACKEND_S3_TRANSPORT_H_
#define KIV_VFS_PKG_BACKEND_S3_TRANSPORT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/error.h"
#include "vfs/pkg/backend/backend.h"
#include "vfs/pkg/backend/s3/credentials.h"

namespace kiv::vfs::pkg::backend::s3 {

// A success body longer than the exchange's cap.
inline constexpr Sentinel ErrBodyTooLarge{"s3: response body larger than the limit"};

// A connection-level failure worth another attempt (refused, reset, cut
// short, timed out).
inline constexpr Sentinel ErrTransport{"s3: transport failure"};

// Error replies are read up to this many bytes; the rest is dropped.
inline constexpr size_t MaxErrorBody = size_t{64} << 10;

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Exchange {
  std::string method;  // "GET", "PUT", "HEAD", "DELETE"
  // Path and query already in their canonical encoded form, since the
  // signature covers them as sent.
  std::string url;
  Headers headers;
  std::span<const uint8_t> body;  // sent by PUT
  std::string region;
  const Credentials* credentials = nullptr;
  size_t max_body = 0;  // cap of a 2xx body
  Context ctx;
};

struct Reply {
  long status = 0;
  Headers headers;
  std::vector<uint8_t> body;

  // The first header of that name (any case).
  std::optional<std::string_view> Header(std::string_view name) const;
};

// A reply of any status, or a transport failure ("METHOD \"URL\": reason"),
// ErrBodyTooLarge or ErrCanceled wrapped.
Result<Reply> Send(const Exchange& ex);

}  // namespace kiv::vfs::pkg::backend::s3

#endif  // KIV_VFS_PKG_BACKEND_S3_TRANSPORT_H_
