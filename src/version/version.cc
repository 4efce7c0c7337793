/*
 * Turns dotted version text into numbers and holds the process-wide version values. Parsing runs
 * from the prefix check to the split into three pieces to the integer reader, and bad text comes
 * back as an error. The start-up helpers use the same parsers but panic on a failure. Init
 * resolves the settings first and then fills the globals, which are zero or empty until it runs.
 * Both record types cache their text on the first String call, and assignment drops that cache.
 */
#include "version/version.h"

#include <charconv>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "errors/panic.h"
#include "strconv/quote.h"

namespace kiv::version {

#ifndef KIV_VERSION_MAJOR
#define KIV_VERSION_MAJOR ""
#endif
#ifndef KIV_VERSION_MINOR
#define KIV_VERSION_MINOR ""
#endif
#ifndef KIV_VERSION_PATCH
#define KIV_VERSION_PATCH ""
#endif

const std::string_view VersionMajor = KIV_VERSION_MAJOR;
const std::string_view VersionMinor = KIV_VERSION_MINOR;
const std::string_view VersionPatch = KIV_VERSION_PATCH;

Semantic Current;
Application CurrentApp;
std::map<unsigned, std::vector<Semantic>> RPCChainVMProtocolCompatibility;

// A view from an earlier String call dangles after this, because the old text is deleted.
// Self-assignment returns early and keeps both the text and its views.
Semantic& Semantic::operator=(const Semantic& o) {
  if (this == &o) return *this;
  Major = o.Major;
  Minor = o.Minor;
  Patch = o.Patch;
  // The cached text describes the old numbers; null makes the next String call format again.
  delete str_.exchange(nullptr);
  return *this;
}

Semantic::~Semantic() { delete str_.load(); }

std::string_view Semantic::String() const {
  const std::string* s = str_.load(std::memory_order_acquire);
  if (s != nullptr) return *s;
  auto* made = new std::string(fmt::format("v{}.{}.{}", Major, Minor, Patch));
  const std::string* expected = nullptr;
  // The release half publishes the finished string to the acquire load above. If two threads both
  // format, one exchange succeeds; in the other, `expected` receives the winner's pointer.
  if (str_.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) return *made;
  delete made;  // another caller published first
  return *expected;
}

Application& Application::operator=(const Application& o) {
  if (this == &o) return *this;
  Name = o.Name;
  Major = o.Major;
  Minor = o.Minor;
  Patch = o.Patch;
  // A once_flag that has fired cannot be reset, so a new one is needed for String to format the
  // new values.
  once_ = std::make_unique<std::once_flag>();
  str_.clear();
  return *this;
}

std::string_view Application::String() const {
  std::call_once(*once_, [this] { str_ = fmt::format("{}/{}.{}.{}", Name, Major, Minor, Patch); });
  return str_;
}

namespace {

inline constexpr Sentinel errSyntax{"invalid syntax"};
inline constexpr Sentinel errRange{"value out of range"};

// A signed decimal integer with an optional leading sign, as the platform's
// integer parser reads it.
Result<int64_t> Atoi(std::string_view s) {
  // `s` keeps the sign, so error texts quote the input as it was given.
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // Catches a lone sign as well as empty text.
  if (digits.empty()) return Fail(Errorf("strconv.Atoi: parsing {}: {}", strconv::Quote(s), errSyntax));
  uint64_t mag = 0;
  // Checking every character first means that only overflow can fail below, and that a long number
  // with a stray letter reports a syntax error, not a range error.
  for (char c : digits) {
    if (c < '0' || c > '9') return Fail(Errorf("strconv.Atoi: parsing {}: {}", strconv::Quote(s), errSyntax));
  }
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), mag);
  constexpr uint64_t kMaxPos = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  // A negative number may be one larger in magnitude: 9223372036854775808 passes only with a minus
  // sign.
  if (ec == std::errc::result_out_of_range || mag > kMaxPos + (negative ? 1 : 0)) {
    return Fail(Errorf("strconv.Atoi: parsing {}: {}", strconv::Quote(s), errRange));
  }
  (void)ptr;
  // Negating while still unsigned avoids signed overflow for the smallest int64_t.
  if (negative) return static_cast<int64_t>(0 - mag);
  return static_cast<int64_t>(mag);
}

}  // namespace

namespace internal {

Result<Numbers> ParseVersionsWith(std::string_view rest, const Sentinel& missingVersions) {
  // At most three pieces: the third keeps any further dots.
  std::vector<std::string_view> pieces;
  std::string_view r = rest;
  while (pieces.size() < 2) {
    size_t dot = r.find('.');
    if (dot == std::string_view::npos) break;
    pieces.push_back(r.substr(0, dot));
    r.remove_prefix(dot + 1);
  }
  pieces.push_back(r);
  if (pieces.size() != 3) {
    return Fail(Errorf("{}: expected 3 only got {}", missingVersions, pieces.size()));
  }
  int64_t out[3];
  for (size_t i = 0; i < 3; ++i) {
    auto v = Atoi(pieces[i]);
    if (!v) return Fail(Errorf("failed to parse {} as a version: {}", rest, v.error()));
    out[i] = *v;
  }
  return Numbers{out[0], out[1], out[2]};
}

Result<Semantic> ParseWith(std::string_view text, const Sentinel& missingPrefix,
                           const Sentinel& missingVersions) {
  if (text.empty() || text[0] != 'v') {
    return Fail(Errorf("{}: {}", missingPrefix, strconv::Quote(text)));
  }
  auto n = ParseVersionsWith(text.substr(1), missingVersions);
  if (!n) return Fail(n.error());
  return Semantic(n->major, n->minor, n->patch);
}

int64_t SettingOrDefault(std::string_view name, std::string_view setting, int64_t def) {
  if (setting.empty()) return def;
  auto v = Atoi(setting);
  if (!v) Panic(fmt::format("invalid {}: {}", name, setting));
  return *v;
}

std::map<unsigned, std::vector<Semantic>> LoadCompatibility(
    std::string_view doc, const Sentinel& missingPrefix, const Sentinel& missingVersions) {
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(doc);
  } catch (const nlohmann::json::exception& e) {
    Panic(e.what());
  }
  if (!j.is_object()) Panic("protocol compatibility document is not an object");
  std::map<unsigned, std::vector<Semantic>> out;
  for (const auto& [key, list] : j.items()) {
    uint64_t protocol = 0;
    auto [ptr, ec] = std::from_chars(key.data(), key.data() + key.size(), protocol);
    // from_chars stops at the first non-digit, so the end check rejects a key like "42x". The
    // range check keeps the later cast from truncating.
    if (ec != std::errc() || ptr != key.data() + key.size() || key.empty() ||
        protocol > std::numeric_limits<unsigned>::max()) {
      Panic(fmt::format("protocol compatibility document has key {}", strconv::Quote(key)));
    }
    if (!list.is_array()) Panic(fmt::format("protocol compatibility entry {} is not a list", key));
    std::vector<Semantic> versions;
    versions.reserve(list.size());
    for (const auto& v : list) {
      if (!v.is_string()) Panic(fmt::format("protocol compatibility entry {} holds a non-text", key));
      auto sem = ParseWith(v.get<std::string>(), missingPrefix, missingVersions);
      if (!sem) Panic(sem.error().message());
      versions.push_back(*sem);
    }
    // Keys that differ only in leading zeros, such as "42" and "042", share one entry, and the one
    // visited later wins.
    out[static_cast<unsigned>(protocol)] = std::move(versions);
  }
  return out;
}

}  // namespace internal

// Binds this package's error values, so Is matches these and not those of node/version.
Result<Semantic> Parse(std::string_view text) {
  return internal::ParseWith(text, errMissingVersionPrefix, errMissingVersions);
}

Result<Numbers> parseVersions(std::string_view rest) {
  return internal::ParseVersionsWith(rest, errMissingVersions);
}

// The globals are assigned without a lock, so this must finish before other threads read them.
void Init() {
  int64_t major = internal::SettingOrDefault("VersionMajor", VersionMajor, defaultMajor);
  int64_t minor = internal::SettingOrDefault("VersionMinor", VersionMinor, defaultMinor);
  int64_t patch = internal::SettingOrDefault("VersionPatch", VersionPatch, defaultPatch);
  Current = Semantic(major, minor, patch);
  CurrentApp = Application("kivd", major, minor, patch);
  RPCChainVMProtocolCompatibility = internal::LoadCompatibility(
      rpcChainVMProtocolCompatibilityBytes, errMissingVersionPrefix, errMissingVersions);
}

}  // namespace kiv::version
