/*
 * Settles the region and the credentials for a client. The shared files are loaded first because
 * both can come from them; the region is then chosen and validated, and credentials are resolved
 * last unless the caller supplied them.
 */
#include "vfs/pkg/backend/s3/config.h"

#include <cctype>

#include "strconv/quote.h"

namespace kiv::vfs::pkg::backend::s3 {
namespace {

// The region goes into host names and the signing scope.
bool ValidRegion(std::string_view r) {
  if (r.empty() || r.size() > 64) return false;
  for (char c : r) {
    unsigned char u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '-' && c != '_' && c != '.') return false;
  }
  return true;
}

}  // namespace

Result<Config> LoadDefaultConfig(const LoadOptions& opts, const Environment& env) {
  // Happens even when the caller gives both region and keys, so a malformed shared file or an
  // unknown named profile fails the load regardless.
  auto files = LoadSharedFiles(env);
  if (!files) return Fail(files.error());
  Config cfg;
  cfg.region = opts.region;
  // Testing for emptiness at each step lets an AWS_REGION that is set but empty fall through to
  // AWS_DEFAULT_REGION.
  for (std::string_view var : {"AWS_REGION", "AWS_DEFAULT_REGION"}) {
    if (!cfg.region.empty()) break;
    if (auto v = env(var)) cfg.region = *v;
  }
  if (cfg.region.empty()) {
    if (auto p = files->config.find(files->profile); p != files->config.end()) {
      if (auto r = p->second.find("region"); r != p->second.end()) cfg.region = r->second;
    }
  }
  if (cfg.region.empty()) cfg.region = std::string(DefaultRegion);
  if (!ValidRegion(cfg.region)) return Fail(Errorf("invalid region {}", strconv::Quote(cfg.region)));
  if (opts.credentials) {
    cfg.credentials = std::make_shared<const Credentials>(*opts.credentials);
    return cfg;
  }
  auto creds = ResolveCredentials(env, *files);
  if (!creds) return Fail(creds.error());
  if (*creds) cfg.credentials = std::make_shared<const Credentials>(std::move(**creds));
  return cfg;
}

}  // namespace kiv::vfs::pkg::backend::s3
