// The 0x-hex codec shared by the two hexutil packages. Each package supplies
// a Policy naming its own error values and its reading of the empty number,
// so the packages keep distinct error identities over one implementation.
#ifndef KIV_ETHCOMMON_HEXUTIL_CODEC_H_
#define KIV_ETHCOMMON_HEXUTIL_CODEC_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gmpxx.h>

#include "errors/error.h"

namespace kiv::ethcommon::hexutil::detail {

// Names the target of a JSON type-mismatch error, e.g. "hexutil.Uint64".
struct TypeRecord {
  std::string_view name;
};

struct Policy {
  const Sentinel* errSyntax;
  const Sentinel* errMissingPrefix;
  const Sentinel* errOddLength;
  const Sentinel* errEmptyNumber;
  const Sentinel* errLeadingZero;
  const Sentinel* errUint64Range;
  const Sentinel* errUintRange;
  const Sentinel* errBig256Range;
  const Sentinel* errEmptyString;  // null: the empty number reads as 0
  const TypeRecord* bytesT;
  const TypeRecord* bigT;
  const TypeRecord* uintT;
  const TypeRecord* uint64T;
};

// True for the decoder errors of `p` (the decError values).
bool IsDecError(const Policy& p, const Error& err);

// "json: cannot unmarshal <what> into value of type <type>".
Error TypeMismatch(std::string_view what, std::string_view type);

std::string EncodeBytes(std::span<const uint8_t> b);
std::string EncodeUint64(uint64_t v);
std::string EncodeBig(const mpz_class& v);

Result<std::vector<uint8_t>> DecodeBytesText(const Policy& p, std::string_view s);
Result<uint64_t> DecodeUint64Text(const Policy& p, std::string_view s, const Sentinel& rangeErr);
Result<mpz_class> DecodeBigText(const Policy& p, std::string_view s);

// The quoted JSON string's contents, or the "non-string" mismatch error.
Result<std::string_view> JSONString(std::string_view input, std::string_view type);
// A decoder error becomes the mismatch error naming `type`; others pass.
Error JSONError(const Policy& p, const Error& err, std::string_view type);

Result<void> UnmarshalFixedText(const Policy& p, std::string_view typname, std::string_view s,
                                std::span<uint8_t> out);
Result<void> UnmarshalFixedJSON(const Policy& p, const TypeRecord& t, std::string_view input,
                                std::span<uint8_t> out);

// The value types; each package instantiates them with its policy.
template <const Policy& P>
class BasicBytes {
 public:
  BasicBytes() = default;
  explicit BasicBytes(std::vector<uint8_t> v) : value(std::move(v)) {}

  std::string MarshalText() const { return EncodeBytes(value); }
  std::string String() const { return MarshalText(); }
  Result<void> UnmarshalText(std::string_view s) {
    auto b = DecodeBytesText(P, s);
    if (!b) return Fail(b.error());
    value = std::move(*b);
    return {};
  }
  Result<void> UnmarshalJSON(std::string_view input) {
    auto s = JSONString(input, P.bytesT->name);
    if (!s) return Fail(s.error());
    if (auto r = UnmarshalText(*s); !r) return Fail(JSONError(P, r.error(), P.bytesT->name));
    return {};
  }
  friend bool operator==(const BasicBytes&, const BasicBytes&) = default;

  std::vector<uint8_t> value;
};

template <const Policy& P>
class BasicBig {
 public:
  BasicBig() = default;
  explicit BasicBig(mpz_class v) : value(std::move(v)) {}

  std::string MarshalText() const { return EncodeBig(value); }
  std::string String() const { return MarshalText(); }
  Result<void> UnmarshalText(std::string_view s) {
    auto v = DecodeBigText(P, s);
    if (!v) return Fail(v.error());
    value = std::move(*v);
    return {};
  }
  Result<void> UnmarshalJSON(std::string_view input) {
    auto s = JSONString(input, P.bigT->name);
    if (!s) return Fail(s.error());
    if (auto r = UnmarshalText(*s); !r) return Fail(JSONError(P, r.error(), P.bigT->name));
    return {};
  }
  friend bool operator==(const BasicBig& a, const BasicBig& b) { return a.value == b.value; }

  mpz_class value;
};

template <const Policy& P, bool IsUint64>
class BasicUint {
 public:
  BasicUint() = default;
  explicit BasicUint(uint64_t v) : value(v) {}

  std::string MarshalText() const { return EncodeUint64(value); }
  std::string String() const { return MarshalText(); }
  Result<void> UnmarshalText(std::string_view s) {
    auto v = DecodeUint64Text(P, s, IsUint64 ? *P.errUint64Range : *P.errUintRange);
    if (!v) return Fail(v.error());
    value = *v;
    return {};
  }
  Result<void> UnmarshalJSON(std::string_view input) {
    const auto name = IsUint64 ? P.uint64T->name : P.uintT->name;
    auto s = JSONString(input, name);
    if (!s) return Fail(s.error());
    if (auto r = UnmarshalText(*s); !r) return Fail(JSONError(P, r.error(), name));
    return {};
  }
  friend bool operator==(const BasicUint&, const BasicUint&) = default;

  uint64_t value = 0;
};

}  // namespace kiv::ethcommon::hexutil::detail

#endif  // KIV_ETHCOMMON_HEXUTIL_CODEC_H_
