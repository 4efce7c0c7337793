/*
 * Keeps the process-wide back-end preference and the GPU switch, both set from environment
 * variables by Init. Names and switch values pass through the same trimming and lowercasing before
 * they are compared. Until Init runs, the preference is Auto and the GPU is not disabled.
 */
#include "crypto/backend/backend.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <string>

namespace kiv::crypto::backend {

namespace {

std::atomic<int32_t> current{static_cast<int32_t>(Backend::Auto)};
bool gpuDisabled = false;

std::string TrimLower(std::string_view text) {
  // The cast matters: passing a negative char to isspace or tolower is undefined.
  auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::pair<Backend, bool> Parse(std::string_view text) {
  const std::string t = TrimLower(text);
  if (t.empty() || t == "auto") return {Backend::Auto, true};
  if (t == "pure" || t == "vanilla" || t == "cpp") return {Backend::Vanilla, true};
  if (t == "c" || t == "native" || t == "ffi") return {Backend::Native, true};
  if (t == "gpu" || t == "accel") return {Backend::GPU, true};
  return {Backend::Auto, false};
}

bool parseTruthy(std::string_view text) {
  const std::string t = TrimLower(text);
  // The whole text must match, so "00" and "nope" count as true.
  return !(t.empty() || t == "0" || t == "no" || t == "off" || t == "false");
}

Backend Current() { return static_cast<Backend>(current.load()); }
bool GPUDisabled() { return gpuDisabled; }

void Init() {
  const char* disable = std::getenv("GPU_DISABLE");
  // An unset variable is read as "", so each Init sets this flag anew and can turn it back to
  // false.
  gpuDisabled = parseTruthy(disable ? disable : "");
  if (const char* want = std::getenv("CRYPTO_BACKEND")) {
    auto [b, ok] = Parse(want);
    // An unknown name leaves the earlier preference in place, while an empty but set variable
    // parses as Auto and is stored.
    if (ok) current.store(static_cast<int32_t>(b));
  }
}

}  // namespace kiv::crypto::backend
