// Where S3 requests go, and the encodings that Signature V4 signs: the
// object key in the path and the query, both written in canonical form
// since libcurl signs them exactly as sent.
#ifndef KIV_VFS_PKG_BACKEND_S3_ADDRESSING_H_
#define KIV_VFS_PKG_BACKEND_S3_ADDRESSING_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/error.h"

namespace kiv::vfs::pkg::backend::s3 {

// Letters, digits and "-._~" stay; every other byte becomes %XX (upper
// case hex). "/" stays when `keep_slash`.
std::string UriEncode(std::string_view s, bool keep_slash);

// Encoded name=value pairs sorted by name, then value, joined by "&".
std::string CanonicalQuery(std::vector<std::pair<std::string, std::string>> params);

// The base address of an S3-compatible service.
struct Endpoint {
  std::string scheme;     // "http" or "https"
  std::string host;       // with the port when the text names one
  std::string base_path;  // encoded, without a trailing "/"; often empty
};

// An http or https URL without user information, query or fragment.
Result<Endpoint> ParseEndpoint(std::string_view text);

// Request URLs. With an endpoint: path style, the bucket as the first path
// segment. Without: virtual-hosted style on the region's AWS host for
// bucket names that are valid host labels, else path style there.
class Addressing {
 public:
  Addressing(std::string region, std::optional<Endpoint> endpoint)
      : region_(std::move(region)), endpoint_(std::move(endpoint)) {}

  // `query` is the canonical query (or empty).
  std::string BucketURL(std::string_view bucket, std::string_view query) const;
  std::string ObjectURL(std::string_view bucket, std::string_view key) const;

 private:
  std::string Base(std::string_view bucket, bool& bucket_in_host) const;

  std::string region_;
  std::optional<Endpoint> endpoint_;
};

}  // namespace kiv::vfs::pkg::backend::s3

#endif  // KIV_VFS_PKG_BACKEND_S3_ADDRESSING_H_
