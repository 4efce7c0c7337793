/*
 * Turns an optional byte string into JSON text and back, using the same hex encoding, HexNC, in
 * both directions.
 */
#include "vm/types/json_byte_slice.h"

#include <nlohmann/json.hpp>

#include "formatting/encoding.h"

namespace kiv::vm::types {

std::string JSONByteSlice::MarshalJSON() const {
  if (!b_) return "null";
  auto text = formatting::Encode(formatting::Encoding::HexNC, *b_);
  std::string s(1, '"');
  s += text ? *text : std::string("0x");
  s.push_back('"');
  return s;
}

Result<void> JSONByteSlice::UnmarshalJSON(std::string_view text) {
  if (text == "null") return {};
  // With exceptions off, malformed text yields a discarded value, which the next line turns into
  // an error.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return Fail(Error::New("json: invalid byte string value"));
  if (!j.is_string()) return Fail(Errorf("json: cannot unmarshal {} into a byte string", j.type_name()));
  const std::string& s = j.get_ref<const std::string&>();
  if (s.empty()) {
    b_.reset();
    return {};
  }
  auto bytes = formatting::Decode(formatting::Encoding::HexNC, s);
  if (!bytes) return Fail(bytes.error());
  // Set last, so a failed parse or decode leaves the earlier bytes in place.
  b_ = std::move(*bytes);
  return {};
}

}  // namespace kiv::vm::types
