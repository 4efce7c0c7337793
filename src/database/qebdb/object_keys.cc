/*
 * Builds object names from a prefix, a directory and a version, and reads the version back from a
 * name. objectKey passes through joinPath and cleanPath, which normalize the prefix.
 * discriminatedKey relies on the fixed 20 digits to place its mark, and versionFromKey reads names
 * with or without it.
 */
#include "database/qebdb/object_keys.h"

#include <algorithm>
#include <limits>
#include <vector>

#include <fmt/format.h>

namespace kiv::database::qebdb {
namespace {

// An empty string is not a number, so "42~" and a bare ".qeb" both read as version 0.
bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

void trimSuffix(std::string_view& s, std::string_view suffix) {
  if (s.ends_with(suffix)) s.remove_suffix(suffix.size());
}

}  // namespace

std::string cleanPath(std::string_view p) {
  const bool rooted = p.starts_with('/');
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view e = p.substr(i, j - i);
    i = j + 1;
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      // A ".." cancels the element before it unless that is itself a kept "..". With nothing to
      // cancel it is dropped under a root and kept otherwise: "/a/../.." gives "/", "a/../.."
      // gives "..".
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!rooted) {
        out.push_back(e);
      }
      continue;
    }
    out.push_back(e);
  }
  std::string s = rooted ? "/" : "";
  for (size_t k = 0; k < out.size(); ++k) {
    if (k > 0) s += '/';
    s += out[k];
  }
  return s.empty() ? "." : s;
}

std::string joinPath(std::initializer_list<std::string_view> elems) {
  std::string s;
  for (std::string_view e : elems) {
    if (e.empty()) continue;
    if (!s.empty()) s += '/';
    s += e;
  }
  if (s.empty()) return "";
  return cleanPath(s);
}

std::string ext(bool compress, bool encrypted) {
  std::string s = ".qeb";
  if (compress) s += ".zst";
  if (encrypted) s += ".age";
  return s;
}

std::string physExt(bool compress, bool encrypted) {
  std::string s = ".qtar";
  if (compress) s += ".zst";
  if (encrypted) s += ".age";
  return s;
}

std::string objectKey(std::string_view prefix, std::string_view dir, uint64_t version,
                      std::string_view suffix) {
  return joinPath({prefix, dir, fmt::format("{:020d}{}", version, suffix)});
}

std::string discriminatedKey(std::string_view key, int n) {
  const size_t slash = key.rfind('/');
  // For "p/inc/" and 20 digits the slash is at 5, so `at` is 26, just past the digits. A key that
  // ends sooner gets the mark at its end.
  const size_t at = (slash == std::string_view::npos ? 0 : slash + 1) + 20;
  std::string s(key.substr(0, std::min(at, key.size())));
  s += fmt::format("~{}", n);
  if (at < key.size()) s += key.substr(at);
  return s;
}

uint64_t versionFromKey(std::string_view key) {
  while (key.ends_with('/')) key.remove_suffix(1);
  if (size_t slash = key.rfind('/'); slash != std::string_view::npos) key.remove_prefix(slash + 1);
  trimSuffix(key, ".age");
  trimSuffix(key, ".zst");
  trimSuffix(key, ".qeb");
  trimSuffix(key, ".qtar");
  if (size_t tilde = key.find('~'); tilde != std::string_view::npos) {
    if (!allDigits(key.substr(tilde + 1))) return 0;
    key = key.substr(0, tilde);
  }
  if (!allDigits(key)) return 0;
  uint64_t v = 0;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  for (char c : key) {
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so v cannot wrap. At v = 1844674407370955161 a digit 5 still fits
    // and gives 2^64 - 1, while a 6 returns the maximum at once.
    if (v > (kMax - d) / 10) return kMax;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace kiv::database::qebdb
