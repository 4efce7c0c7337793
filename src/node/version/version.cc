/*
 * Assembles the node's version from build settings with numeric defaults, and delegates parsing to
 * the shared version package with this package's own errors. Init computes the three numbers once
 * and uses them for both Current and CurrentApp, so the two agree.
 */
#include "node/version/version.h"

namespace kiv::node::version {

#ifndef KIV_NODE_VERSION_MAJOR
// Defined only when the build has not done so, which lets each part be set independently.
#define KIV_NODE_VERSION_MAJOR ""
#endif
#ifndef KIV_NODE_VERSION_MINOR
#define KIV_NODE_VERSION_MINOR ""
#endif
#ifndef KIV_NODE_VERSION_PATCH
#define KIV_NODE_VERSION_PATCH ""
#endif

const std::string_view VersionMajor = KIV_NODE_VERSION_MAJOR;
const std::string_view VersionMinor = KIV_NODE_VERSION_MINOR;
const std::string_view VersionPatch = KIV_NODE_VERSION_PATCH;

Semantic Current;
Application CurrentApp;
std::map<unsigned, std::vector<Semantic>> RPCChainVMProtocolCompatibility;

Result<Semantic> Parse(std::string_view text) {
  return kiv::version::internal::ParseWith(text, errMissingVersionPrefix, errMissingVersions);
}

Result<Numbers> parseVersions(std::string_view rest) {
  return kiv::version::internal::ParseVersionsWith(rest, errMissingVersions);
}

void Init() {
  namespace vi = kiv::version::internal;
  // Passes the setting's name, its build-time text and the numeric default, here 1.
  int64_t major = vi::SettingOrDefault("VersionMajor", VersionMajor, defaultMajor);
  int64_t minor = vi::SettingOrDefault("VersionMinor", VersionMinor, defaultMinor);
  int64_t patch = vi::SettingOrDefault("VersionPatch", VersionPatch, defaultPatch);
  Current = Semantic(major, minor, patch);
  CurrentApp = Application("kivd", major, minor, patch);
  // Uses the same two error values as Parse, so both report this package's errors.
  RPCChainVMProtocolCompatibility = vi::LoadCompatibility(
      rpcChainVMProtocolCompatibilityBytes, errMissingVersionPrefix, errMissingVersions);
}

}  // namespace kiv::node::version
