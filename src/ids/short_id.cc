/*
 * Converts ShortID values to and from cb58 text, bare, quoted or prefixed. Each parser decodes
 * through a Cb58Scratch and passes the payload to ToShortID, which enforces the 20-byte length.
 */
#include "ids/short_id.h"

#include "crypto/hash/hashing.h"
#include "ids/cb58_scratch.h"
#include "ids/id.h"

namespace kiv::ids {

std::string ShortID::String() const { return *crypto::cb58::Encode(span()); }

std::string ShortID::PrefixedString(std::string_view prefix) const {
  std::string s(prefix);
  s += String();
  return s;
}

std::string ShortID::MarshalJSON() const {
  std::string s = "\"";
  s += String();
  s.push_back('"');
  return s;
}

Result<void> ShortID::UnmarshalJSON(std::string_view text) {
  if (text == "null") return {};
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return Fail(errMissingQuotes);
  // The scratch is kept alive until the payload has been converted, and is also asked afterwards
  // why decoding failed.
  Cb58Scratch scratch;
  auto payload = scratch.Decode(text.substr(1, text.size() - 2), ShortIDLen);
  // A text over the length bound counts as a wrong length, not as bad base58: it zeroes the value
  // and its error gets no "couldn't decode" wrapper. Other decoding failures leave the value
  // untouched.
  if (!payload && scratch.TooLong()) {
    *this = ShortEmpty;
    return Fail(payload.error());
  }
  if (!payload) return Fail(Errorf("couldn't decode ID to bytes: {}", payload.error()));
  auto id = ToShortID(*payload);
  if (!id) {
    *this = ShortEmpty;
    return Fail(id.error());
  }
  *this = *id;
  return {};
}

Result<ShortID> ToShortID(std::span<const uint8_t> b) {
  auto h = crypto::hash::ToHash160(b);
  if (!h) return Fail(h.error());
  return ShortID(*h);
}

Result<ShortID> ShortFromString(std::string_view s) {
  Cb58Scratch scratch;
  auto payload = scratch.Decode(s, ShortIDLen);
  if (!payload) return Fail(payload.error());
  return ToShortID(*payload);
}

Result<ShortID> ShortFromPrefixedString(std::string_view s, std::string_view prefix) {
  if (!s.starts_with(prefix)) {
    return Fail(Errorf("ID: {} is missing the prefix: {}", s, prefix));
  }
  return ShortFromString(s.substr(prefix.size()));
}

std::vector<std::string> ShortIDsToStrings(std::span<const ShortID> ids) {
  std::vector<std::string> out;
  out.reserve(ids.size());
  for (const ShortID& id : ids) out.push_back(id.String());
  return out;
}

}  // namespace kiv::ids
