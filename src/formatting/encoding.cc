/*
 * Turns byte strings into 0x-prefixed hex and back, and maps encoding names to and from JSON
 * strings. For the checksummed forms Encode writes the payload and then its checksum; Decode
 * splits off the last four bytes and compares them with a checksum computed anew over the rest.
 * Both test the enum value first, since a cast can put any uint8_t into it.
 */
#include "formatting/encoding.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "crypto/hash/hashing.h"
#include "formatting/hex.h"

namespace kiv::formatting {

namespace {

// Checksummed payloads stay below 2^31 bytes with their checksum.
constexpr size_t kMaxChecksummed = 2147483643;

// Relies on JSON being the highest enumerator and on the values having no gaps; an encoding added
// after it needs a new bound.
bool Valid(Encoding e) { return static_cast<uint8_t>(e) <= static_cast<uint8_t>(Encoding::JSON); }

bool Checksummed(Encoding e) { return e == Encoding::Hex || e == Encoding::HexC; }

}  // namespace

std::string_view String(Encoding e) {
  switch (e) {
    case Encoding::Hex: return "hex";
    case Encoding::HexNC: return "hexnc";
    case Encoding::HexC: return "hexc";
    case Encoding::JSON: return "json";
  }
  // Reached just for values outside the enum, as each enumerator returns above.
  return errInvalidEncoding.text();
}

Result<std::string> MarshalJSON(Encoding e) {
  if (!Valid(e)) return Fail(errInvalidEncoding);
  std::string s = "\"";
  s += String(e);
  s.push_back('"');
  return s;
}

Result<void> UnmarshalJSON(Encoding& e, std::string_view text) {
  if (text == "null") return {};
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (Encoding v : {Encoding::Hex, Encoding::HexNC, Encoding::HexC, Encoding::JSON}) {
    // The quotes are part of the comparison, so a bare hex without them does not match.
    if (lower == *MarshalJSON(v)) {
      e = v;
      return {};
    }
  }
  return Fail(errInvalidEncoding);
}

Result<std::string> Encode(Encoding e, std::span<const uint8_t> b) {
  if (!Valid(e)) return Fail(errInvalidEncoding);
  if (e == Encoding::JSON) return Fail(errUnsupportedEncodingInMethod);
  std::string out = "0x";
  if (Checksummed(e)) {
    // The largest payload allowed gives 2147483643 + 4 = 2147483647 bytes, which is 2^31 - 1.
    if (b.size() > kMaxChecksummed) return Fail(errEncodingOverFlow);
    // One payload byte needs 2 + (1 + 4) * 2 = 12 characters.
    out.reserve(2 + (b.size() + checksumLen) * 2);
    HexAppend(b, out);
    HexAppend(crypto::hash::Checksum(b, checksumLen), out);
  } else {
    HexAppend(b, out);
  }
  return out;
}

Result<std::vector<uint8_t>> Decode(Encoding e, std::string_view s) {
  if (!Valid(e)) return Fail(errInvalidEncoding);
  // Empty text means no bytes, even for JSON and for the checksummed forms, so this test has to
  // come before the JSON, prefix and checksum tests.
  if (s.empty()) return std::vector<uint8_t>();
  if (e == Encoding::JSON) return Fail(errUnsupportedEncodingInMethod);
  if (!s.starts_with("0x")) return Fail(errMissingHexPrefix);
  auto bytes = HexDecode(s.substr(2));
  if (!bytes) return Fail(bytes.error());
  if (!Checksummed(e)) return bytes;
  // Also keeps the unsigned subtraction on the next line from wrapping round.
  if (bytes->size() < checksumLen) return Fail(errMissingChecksum);
  const size_t n = bytes->size() - checksumLen;
  std::vector<uint8_t> sum = crypto::hash::Checksum(std::span(*bytes).first(n), checksumLen);
  if (std::memcmp(sum.data(), bytes->data() + n, checksumLen) != 0) return Fail(errBadChecksum);
  bytes->resize(n);
  return bytes;
}

}  // namespace kiv::formatting
