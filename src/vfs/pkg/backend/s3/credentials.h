// The standard credential chain of S3 clients, as a small layer: static
// keys when the caller gives them, else the environment (AWS_ACCESS_KEY_ID,
// AWS_SECRET_ACCESS_KEY, AWS_SESSION_TOKEN), else the profile named by
// AWS_PROFILE ("default" when unset) in the shared credentials file
// (AWS_SHARED_CREDENTIALS_FILE, else ~/.aws/credentials) and then in the
// shared config file (AWS_CONFIG_FILE, else ~/.aws/config).
//
// Secrets never appear in error texts: errors name files, profiles and
// setting names only.
#ifndef KIV_VFS_PKG_BACKEND_S3_CREDENTIALS_H_
#define KIV_VFS_PKG_BACKEND_S3_CREDENTIALS_H_

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "errors/error.h"

namespace kiv::vfs::pkg::backend::s3 {

struct Credentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::string session_token;  // empty when there is none
  std::string source;         // where they came from, for messages

  Credentials() = default;
  Credentials(std::string id, std::string secret, std::string token = "",
              std::string from = "static")
      : access_key_id(std::move(id)), secret_access_key(std::move(secret)),
        session_token(std::move(token)), source(std::move(from)) {}
  Credentials(const Credentials&) = default;
  Credentials(Credentials&&) = default;
  Credentials& operator=(const Credentials&) = default;
  Credentials& operator=(Credentials&&) = default;
  // Wipes the secret and the token.
  ~Credentials();
};

// Looks a variable up; none when unset. Empty values count as unset.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;
Environment ProcessEnvironment();

// Sections of a shared credentials or config file: profile name, then
// setting name (lower case) to value. In a config file "[profile NAME]"
// names NAME. Comment lines start with "#" or ";"; indented lines belong to
// the setting above them and are skipped.
using Profiles = std::map<std::string, std::map<std::string, std::string>>;
Result<Profiles> ParseSharedFile(std::string_view text, bool config_file);

// The shared files of the environment, read once.
struct SharedFiles {
  Profiles credentials;
  Profiles config;
  std::string profile;     // the profile in use
  bool profile_named = false;  // set by AWS_PROFILE or AWS_DEFAULT_PROFILE
};
Result<SharedFiles> LoadSharedFiles(const Environment& env);

// The chain above, without the static step; none when nothing is set.
Result<std::optional<Credentials>> ResolveCredentials(const Environment& env,
                                                      const SharedFiles& files);

}  // namespace kiv::vfs::pkg::backend::s3

#endif  // KIV_VFS_PKG_BACKEND_S3_CREDENTIALS_H_
