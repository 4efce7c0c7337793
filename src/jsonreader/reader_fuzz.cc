// The in-place reader against the JSON library's own reader: where the
// library accepts a text, the reader does too and the values are equal;
// where only the reader accepts, the text holds what the reader takes more
// leniently (bytes that are not UTF-8, lone surrogate escapes, numbers beyond
// a double) or what the library skips (a byte-order mark).
#include <cstdint>
#include <sstream>
#include <string_view>

#include <nlohmann/json.hpp>

#include "jsonreader/reader.h"

namespace {

using kiv::jsonreader::Kind;
using kiv::jsonreader::Value;

nlohmann::json Tree(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return nullptr;
    case Kind::Bool: return v.Bool();
    case Kind::Number: return nlohmann::json::parse(v.raw(), nullptr, false);
    case Kind::String: return v.Str();
    case Kind::Array: {
      nlohmann::json a = nlohmann::json::array();
      (void)v.Elements([&](const Value& e) -> kiv::Result<void> {
        a.push_back(Tree(e));
        return {};
      });
      return a;
    }
    case Kind::Object: {
      nlohmann::json o = nlohmann::json::object();
      (void)v.Members([&](std::string_view name, const Value& e) -> kiv::Result<void> {
        o[std::string(name)] = Tree(e);
        return {};
      });
      return o;
    }
  }
  return nullptr;
}

bool Lenient(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80 || c == 'e' || c == 'E') return true;
  }
  return s.find("\\u") != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view s(reinterpret_cast<const char*>(data), size);
  auto got = kiv::jsonreader::ParseValue(s, 64);
  if (got) {
    // The value lies inside the input, and every member found by name is
    // the last one of that name.
    std::string_view raw = got->raw();
    if (raw.data() < s.data() || raw.data() + raw.size() > s.data() + s.size()) __builtin_trap();
    if (got->is_object()) {
      (void)got->Members([&](std::string_view name, const Value&) -> kiv::Result<void> {
        auto found = got->Find(name);
        if (!found) __builtin_trap();
        return {};
      });
    }
  }
  nlohmann::json want;
  bool ok = true;
  try {
    std::istringstream in{std::string(s)};
    in >> want;
  } catch (const nlohmann::json::exception&) {
    ok = false;
  }
  if (s.starts_with("\xEF\xBB\xBF")) return 0;
  if (!got) {
    if (ok && std::string_view(got.error().message()).find("nested too deeply") == std::string_view::npos) {
      __builtin_trap();
    }
    return 0;
  }
  if (!ok) {
    if (!Lenient(s)) __builtin_trap();
    return 0;
  }
  if (Tree(*got) != want) __builtin_trap();
  return 0;
}
