// The node's version records and the catalogue of which node versions speak
// which version of the VM plug-in protocol. Filled once by Init.
#ifndef KIV_VERSION_VERSION_H_
#define KIV_VERSION_VERSION_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"

namespace kiv::version {

// A semantic version. The text form is made on first use and published
// atomically, so concurrent first callers are safe.
class Semantic {
 public:
  Semantic() = default;
  Semantic(int64_t major, int64_t minor, int64_t patch) : Major(major), Minor(minor), Patch(patch) {}
  Semantic(const Semantic& o) : Major(o.Major), Minor(o.Minor), Patch(o.Patch) {}
  Semantic& operator=(const Semantic& o);
  ~Semantic();

  int64_t Major = 0;
  int64_t Minor = 0;
  int64_t Patch = 0;

  // "v" major "." minor "." patch.
  std::string_view String() const;

  friend bool operator==(const Semantic& a, const Semantic& b) {
    return a.Major == b.Major && a.Minor == b.Minor && a.Patch == b.Patch;
  }

 private:
  mutable std::atomic<const std::string*> str_{nullptr};
};

// An application name with its version. The text form is made exactly once.
class Application {
 public:
  Application() = default;
  Application(std::string name, int64_t major, int64_t minor, int64_t patch)
      : Name(std::move(name)), Major(major), Minor(minor), Patch(patch) {}
  Application(const Application& o) : Name(o.Name), Major(o.Major), Minor(o.Minor), Patch(o.Patch) {}
  Application& operator=(const Application& o);

  std::string Name;
  int64_t Major = 0;
  int64_t Minor = 0;
  int64_t Patch = 0;

  // Name "/" major "." minor "." patch.
  std::string_view String() const;

 private:
  mutable std::unique_ptr<std::once_flag> once_ = std::make_unique<std::once_flag>();
  mutable std::string str_;
};

inline constexpr Sentinel errMissingVersionPrefix{"missing required version prefix"};
inline constexpr Sentinel errMissingVersions{"missing version numbers"};

// Parses "v" major "." minor "." patch.
Result<Semantic> Parse(std::string_view text);
// The numbers after the "v".
struct Numbers {
  int64_t major = 0;
  int64_t minor = 0;
  int64_t patch = 0;
};
Result<Numbers> parseVersions(std::string_view rest);

// The build settings: empty unless the build sets KIV_VERSION_MAJOR,
// KIV_VERSION_MINOR or KIV_VERSION_PATCH; empty means the defaults.
extern const std::string_view VersionMajor;
extern const std::string_view VersionMinor;
extern const std::string_view VersionPatch;

inline constexpr int64_t defaultMajor = 1;
inline constexpr int64_t defaultMinor = 22;
inline constexpr int64_t defaultPatch = 75;

inline constexpr unsigned RPCChainVMProtocol = 42;
inline constexpr unsigned RPCDAGVMProtocol = 1;

// Set by Init.
extern Semantic Current;
extern Application CurrentApp;
extern std::map<unsigned, std::vector<Semantic>> RPCChainVMProtocolCompatibility;

// The embedded protocol-compatibility document.
extern const std::string_view rpcChainVMProtocolCompatibilityBytes;

void Init();

namespace internal {

// The parser and start-up steps shared with node/version, which keeps its own
// errors, settings and document.
Result<Semantic> ParseWith(std::string_view text, const Sentinel& missingPrefix,
                           const Sentinel& missingVersions);
Result<Numbers> ParseVersionsWith(std::string_view rest, const Sentinel& missingVersions);
// The setting's number, or the default when it is empty; a setting that is
// not a number stops the process.
int64_t SettingOrDefault(std::string_view name, std::string_view setting, int64_t def);
// Reads a compatibility document; a malformed one stops the process.
std::map<unsigned, std::vector<Semantic>> LoadCompatibility(
    std::string_view doc, const Sentinel& missingPrefix, const Sentinel& missingVersions);

}  // namespace internal

}  // namespace kiv::version

#endif  // KIV_VERSION_VERSION_H_
