/*
 * Turns byte strings and numbers into 0x-hex and back, as plain text and as quoted JSON. The
 * decoders look at the prefix and shape first, then at the size, then at the digits, and stop at
 * the first failure, so a text with several faults reports the earliest check. The caller's Policy
 * supplies the sentinel errors. The JSON path strips the quotes, runs the text decoder and rewords
 * its errors as type mismatches.
 */
#include "ethcommon/hexutil/codec.h"

#include <fmt/format.h>

namespace kiv::ethcommon::hexutil::detail {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Has0xPrefix(std::string_view s) {
  return s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
}

// The digits of a number after the checks that precede the range test.
Result<std::string_view> CheckNumber(const Policy& p, std::string_view s) {
  if (!Has0xPrefix(s)) return Fail(*p.errMissingPrefix);
  std::string_view digits = s.substr(2);
  if (digits.empty()) return Fail(*p.errEmptyNumber);
  // A lone zero digit is the one number that may start with 0: "0x0" passes and "0x00" fails.
  if (digits.size() > 1 && digits[0] == '0') return Fail(*p.errLeadingZero);
  return digits;
}

}  // namespace

bool IsDecError(const Policy& p, const Error& err) {
  for (const Sentinel* s : {p.errSyntax, p.errMissingPrefix, p.errOddLength, p.errEmptyNumber,
                            p.errLeadingZero, p.errUint64Range, p.errUintRange, p.errBig256Range,
                            p.errEmptyString}) {
    // errEmptyString is null in a policy that reads empty text as 0, so each pointer is tested
    // before use.
    if (s != nullptr && Is(err, *s)) return true;
  }
  return false;
}

Error TypeMismatch(std::string_view what, std::string_view type) {
  return Error::New(fmt::format("json: cannot unmarshal {} into value of type {}", what, type));
}

std::string EncodeBytes(std::span<const uint8_t> b) {
  // The fill already supplies the '0' of the prefix. Each byte then takes two characters, so
  // {0x01, 0xab} becomes "0x01ab" and an empty span becomes "0x".
  std::string out(2 + 2 * b.size(), '0');
  out[1] = 'x';
  for (size_t i = 0; i < b.size(); ++i) {
    out[2 + 2 * i] = kDigits[b[i] >> 4];
    out[3 + 2 * i] = kDigits[b[i] & 0x0f];
  }
  return out;
}

std::string EncodeUint64(uint64_t v) { return fmt::format("0x{:x}", v); }

std::string EncodeBig(const mpz_class& v) {
  if (v == 0) return "0x0";
  // The sign belongs before the prefix, so the digits come from the magnitude: -255 becomes
  // "-0xff".
  mpz_class mag = abs(v);
  std::string digits = mag.get_str(16);
  return (v < 0 ? "-0x" : "0x") + digits;
}

Result<std::vector<uint8_t>> DecodeBytesText(const Policy& p, std::string_view s) {
  if (s.empty()) return std::vector<uint8_t>{};
  if (!Has0xPrefix(s)) return Fail(*p.errMissingPrefix);
  // The prefix is two characters long, so the whole text has the same parity as its digits.
  if (s.size() % 2 != 0) return Fail(*p.errOddLength);
  std::string_view digits = s.substr(2);
  std::vector<uint8_t> out(digits.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    int hi = Nibble(digits[2 * i]), lo = Nibble(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) return Fail(*p.errSyntax);
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return out;
}

// The caller picks the range error, which lets two integer types share the 64-bit limit and still
// fail with different sentinels.
Result<uint64_t> DecodeUint64Text(const Policy& p, std::string_view s, const Sentinel& rangeErr) {
  if (s.empty()) {
    if (p.errEmptyString != nullptr) return Fail(*p.errEmptyString);
    return uint64_t{0};
  }
  auto digits = CheckNumber(p, s);
  if (!digits) return Fail(digits.error());
  // Sixteen digits fill 64 bits. Leading zeros are already refused, so a longer number cannot fit,
  // and the shifts below lose no bits. An over-long text with a bad digit gets the range error.
  if (digits->size() > 16) return Fail(rangeErr);
  uint64_t v = 0;
  for (char c : *digits) {
    int n = Nibble(c);
    if (n < 0) return Fail(*p.errSyntax);
    v = v << 4 | static_cast<uint64_t>(n);
  }
  return v;
}

Result<mpz_class> DecodeBigText(const Policy& p, std::string_view s) {
  if (s.empty()) {
    if (p.errEmptyString != nullptr) return Fail(*p.errEmptyString);
    return mpz_class(0);
  }
  auto digits = CheckNumber(p, s);
  if (!digits) return Fail(digits.error());
  // 64 digits of four bits each make 256 bits, the largest size accepted.
  if (digits->size() > 64) return Fail(*p.errBig256Range);
  // GMP skips white space in a number and the mpz_class constructor throws on malformed text, so
  // the digits are checked here first.
  for (char c : *digits)
    if (Nibble(c) < 0) return Fail(*p.errSyntax);
  return mpz_class(std::string(*digits), 16);
}

Result<std::string_view> JSONString(std::string_view input, std::string_view type) {
  // The size test stops a lone quote from counting as both ends. The result is a view into input,
  // with escapes left uninterpreted.
  if (input.size() < 2 || input.front() != '"' || input.back() != '"')
    return Fail(TypeMismatch("non-string", type));
  return input.substr(1, input.size() - 2);
}

Error JSONError(const Policy& p, const Error& err, std::string_view type) {
  // The reworded error keeps the sentinel's text but does not wrap it, so Is no longer finds the
  // sentinel after a JSON failure.
  if (IsDecError(p, err)) return TypeMismatch(err.message(), type);
  return err;
}

Result<void> UnmarshalFixedText(const Policy& p, std::string_view typname, std::string_view s,
                                std::span<uint8_t> out) {
  // Empty text skips the prefix test and leaves digits empty, so it fails on length unless out is
  // empty too.
  std::string_view digits;
  if (!s.empty()) {
    if (!Has0xPrefix(s)) return Fail(*p.errMissingPrefix);
    if (s.size() % 2 != 0) return Fail(*p.errOddLength);
    digits = s.substr(2);
  }
  if (digits.size() != 2 * out.size())
    return Fail(Error::New(fmt::format("hex string has length {}, want {} for {}", digits.size(),
                                       2 * out.size(), typname)));
  // Check every digit before writing, so an error leaves the array whole.
  for (char c : digits)
    if (Nibble(c) < 0) return Fail(*p.errSyntax);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<uint8_t>(Nibble(digits[2 * i]) << 4 | Nibble(digits[2 * i + 1]));
  return {};
}

Result<void> UnmarshalFixedJSON(const Policy& p, const TypeRecord& t, std::string_view input,
                                std::span<uint8_t> out) {
  auto s = JSONString(input, t.name);
  if (!s) return Fail(s.error());
  // A wrong length is not one of the policy's sentinels, so JSONError passes that message on
  // unchanged.
  if (auto r = UnmarshalFixedText(p, t.name, *s, out); !r) return Fail(JSONError(p, r.error(), t.name));
  return {};
}

}  // namespace kiv::ethcommon::hexutil::detail
