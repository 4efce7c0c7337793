// The client configuration: the region and the credentials of the
// standard chain.
#ifndef KIV_VFS_PKG_BACKEND_S3_CONFIG_H_
#define KIV_VFS_PKG_BACKEND_S3_CONFIG_H_

#include <memory>
#include <optional>
#include <string>

#include "errors/error.h"
#include "vfs/pkg/backend/s3/credentials.h"

namespace kiv::vfs::pkg::backend::s3 {

// The region when neither the caller, the environment nor the profile
// names one.
inline constexpr std::string_view DefaultRegion = "us-east-1";

struct LoadOptions {
  std::string region;  // empty: AWS_REGION, AWS_DEFAULT_REGION, the profile's, DefaultRegion
  std::optional<Credentials> credentials;  // static keys, used instead of the chain
};

struct Config {
  std::string region;
  // None when the chain found nothing; requests then fail.
  std::shared_ptr<const Credentials> credentials;
};

Result<Config> LoadDefaultConfig(const LoadOptions& opts,
                                 const Environment& env = ProcessEnvironment());

}  // namespace kiv::vfs::pkg::backend::s3

#endif  // KIV_VFS_PKG_BACKEND_S3_CONFIG_H_
