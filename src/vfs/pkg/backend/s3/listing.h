// The XML documents of S3 replies: a ListObjectsV2 page and an error.
#ifndef KIV_VFS_PKG_BACKEND_S3_LISTING_H_
#define KIV_VFS_PKG_BACKEND_S3_LISTING_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"

namespace kiv::vfs::pkg::backend::s3 {

struct ListPage {
  std::vector<std::string> keys;  // in the reply's order; an absent key is ""
  bool truncated = false;
  std::string next_token;  // empty on the last page
};

// A ListBucketResult document.
Result<ListPage> ParseListPage(std::string_view xml);

struct ServiceError {
  std::string code;
  std::string message;
};

// An Error document; none when the bytes are not one. Code and message
// are cut to a bounded length, with control characters blanked.
std::optional<ServiceError> ParseErrorBody(std::string_view xml);

}  // namespace kiv::vfs::pkg::backend::s3

#endif  // KIV_VFS_PKG_BACKEND_S3_LISTING_H_
