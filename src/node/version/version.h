// The node package's own version catalogue: the same shape as version/, with
// its own numbers, errors and compatibility document.
#ifndef KIV_NODE_VERSION_VERSION_H_
#define KIV_NODE_VERSION_VERSION_H_

#include <map>
#include <string_view>
#include <vector>

#include "errors/error.h"
#include "version/version.h"

namespace kiv::node::version {

using kiv::version::Application;
using kiv::version::Numbers;
using kiv::version::Semantic;

inline constexpr Sentinel errMissingVersionPrefix{"missing required version prefix"};
inline constexpr Sentinel errMissingVersions{"missing version numbers"};

Result<Semantic> Parse(std::string_view text);
Result<Numbers> parseVersions(std::string_view rest);

// Empty unless the build sets KIV_NODE_VERSION_MAJOR, _MINOR or _PATCH.
extern const std::string_view VersionMajor;
extern const std::string_view VersionMinor;
extern const std::string_view VersionPatch;

inline constexpr int64_t defaultMajor = 1;
inline constexpr int64_t defaultMinor = 36;
inline constexpr int64_t defaultPatch = 28;

inline constexpr unsigned RPCChainVMProtocol = 42;

extern Semantic Current;
extern Application CurrentApp;
extern std::map<unsigned, std::vector<Semantic>> RPCChainVMProtocolCompatibility;

extern const std::string_view rpcChainVMProtocolCompatibilityBytes;

void Init();

}  // namespace kiv::node::version

#endif  // KIV_NODE_VERSION_VERSION_H_
