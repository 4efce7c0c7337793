#include "ids/id.h"

#include <array>
#include <vector>

#include "ids/cb58_scratch.h"
#include "crypto/hash/hashing.h"
#include "errors/panic.h"

namespace kiv::ids {

namespace {

constexpr std::string_view kNativeLetters = "ABCDFGIKMPQXZ";

bool IsNativeLetter(char c) { return kNativeLetters.find(c) != std::string_view::npos; }

// Steps shared by the JSON and text parsers once quoting is settled: a
// decoding failure leaves the value, a length failure zeroes it.
Result<void> SetFromCb58(ID& target, std::string_view text) {
  Cb58Scratch scratch;
  auto payload = scratch.Decode(text, IDLen);
  if (!payload && scratch.TooLong()) {
    target = Empty;
    return Fail(payload.error());
  }
  if (!payload) return Fail(Errorf("couldn't decode ID to bytes: {}", payload.error()));
  auto id = ToID(*payload);
  if (!id) {
    target = Empty;
    return Fail(id.error());
  }
  target = *id;
  return {};
}

}  // namespace

std::string NativeChainString(const ID& id) {
  for (size_t i = 0; i < nativeChainLetterPos; ++i) {
    if (id[i] != 0) return {};
  }
  const char letter = static_cast<char>(id[nativeChainLetterPos]);
  if (!IsNativeLetter(letter)) return {};
  std::string s(32, '1');
  s.push_back(letter);
  return s;
}

std::pair<ID, bool> NativeChainFromString(std::string_view s) {
  if (s.size() == 1) {
    char c = s[0];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (IsNativeLetter(c)) return {NativeChainID(c), true};
    return {Empty, false};
  }
  if (s.size() == 33 && IsNativeLetter(s[32])) {
    for (size_t i = 0; i < 32; ++i) {
      if (s[i] != '1') return {Empty, false};
    }
    return {NativeChainID(s[32]), true};
  }
  return {Empty, false};
}

std::string ID::String() const {
  std::string native = NativeChainString(*this);
  if (!native.empty()) return native;
  // 32 bytes are far below the cb58 limit: encoding cannot fail.
  return *crypto::cb58::Encode(span());
}

std::string ID::MarshalJSON() const {
  std::string s = "\"";
  s += String();
  s.push_back('"');
  return s;
}

Result<void> ID::UnmarshalJSON(std::string_view text) {
  if (text == "null") return {};
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return Fail(errMissingQuotes);
  if (text.size() == 2) {
    *this = Empty;
    return {};
  }
  std::string_view inner = text.substr(1, text.size() - 2);
  if (auto [id, ok] = NativeChainFromString(inner); ok) {
    *this = id;
    return {};
  }
  return SetFromCb58(*this, inner);
}

Result<void> ID::UnmarshalText(std::string_view text) {
  if (text.empty() || text == "null") {
    *this = Empty;
    return {};
  }
  if (auto [id, ok] = NativeChainFromString(text); ok) {
    *this = id;
    return {};
  }
  return SetFromCb58(*this, text);
}

ID ID::Prefix(std::span<const uint64_t> prefixes) const {
  std::vector<uint8_t> buf;
  buf.reserve(prefixes.size() * 8 + IDLen);
  for (uint64_t p : prefixes) {
    for (int i = 7; i >= 0; --i) buf.push_back(static_cast<uint8_t>(p >> (i * 8)));
  }
  buf.insert(buf.end(), begin(), end());
  return ID(crypto::hash::ComputeHash256Array(buf));
}

Result<ID> ToID(std::span<const uint8_t> b) {
  auto h = crypto::hash::ToHash256(b);
  if (!h) return Fail(h.error());
  return ID(*h);
}

Result<ID> FromString(std::string_view s) {
  if (auto [id, ok] = NativeChainFromString(s); ok) return id;
  Cb58Scratch scratch;
  auto payload = scratch.Decode(s, IDLen);
  if (!payload) return Fail(payload.error());
  return ToID(*payload);
}

ID FromStringOrPanic(std::string_view s) {
  auto id = FromString(s);
  if (!id) Panic(id.error().message());
  return *id;
}

}  // namespace kiv::ids
