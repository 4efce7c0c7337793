// The reply reader against the JSON library's own lenient reader: both
// accept or both refuse, and accepted values are equal.
#include <cstdint>
#include <sstream>
#include <string_view>

#include <nlohmann/json.hpp>

#include "rpc/json_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view s(reinterpret_cast<const char*>(data), size);
  auto got = kiv::rpc::ReadJSONValue(s, 64);
  // A member's raw text, when found, lies inside the input and reads back
  // as that member's value.
  if (auto raw = kiv::rpc::RawTopLevelMember(s, "error", 64)) {
    if (raw->data() < s.data() || raw->data() + raw->size() > s.data() + s.size()) __builtin_trap();
    auto member = kiv::rpc::ReadJSONValue(*raw, 64);
    if (!member || !got || !got->is_object() || !got->contains("error") || (*got)["error"] != *member) {
      __builtin_trap();
    }
  }
  // The library skips a leading byte-order mark and has no nesting limit;
  // such inputs are only checked for not crashing.
  if (s.starts_with("\xEF\xBB\xBF")) return 0;
  nlohmann::json want;
  bool ok = true;
  try {
    std::istringstream in{std::string(s)};
    in >> want;
  } catch (const nlohmann::json::exception&) {
    ok = false;
  }
  if (got.has_value() != ok) {
    if (!got && std::string_view(got.error().message()).find("nested too deeply") != std::string_view::npos) {
      return 0;
    }
    __builtin_trap();
  }
  if (ok && *got != want) __builtin_trap();
  return 0;
}
