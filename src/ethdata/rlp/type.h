// Type descriptors: what the codec knows about a C++ type, built once per
// type by TypeOf<T>(). The registry (typecache.h) turns a descriptor into a
// writer and a decoder.
//
// A struct takes part by declaring its fields once, in order:
//
//   struct Withdrawal {
//     uint64_t Index;
//     uint64_t Validator;
//     ethcommon::Address Address;
//     uint64_t Amount;
//     std::optional<mpz_class> Extra;
//
//     static constexpr auto Fields() {
//       return std::tuple{
//           rlp::Field("Index", &Withdrawal::Index),
//           rlp::Field("Validator", &Withdrawal::Validator),
//           rlp::Field("Address", &Withdrawal::Address),
//           rlp::Field("Amount", &Withdrawal::Amount),
//           rlp::Field("Extra", &Withdrawal::Extra, "optional"),
//       };
//     }
//   };
//
// The tag text is the field's rlp tag: comma-separated parts out of "-",
// "nil", "nilString", "nilList", "optional" and "tail". rlp::Private declares
// a field that is never encoded (it still counts for the "tail" rule).
//
// Types and their encodings: bool; unsigned integers of 8 to 64 bits;
// std::string (text); std::vector<uint8_t> (byte string); std::array<uint8_t,
// N> and the fixed byte values derived from ids::FixedBytes<N> (byte
// strings of exactly N bytes); other std::vector and std::array (lists);
// std::optional and std::unique_ptr (pointers: absent is an empty string or
// list); mpz_class (non-negative big integer); uint256::Int; RawValue (an
// already-encoded value); Any (a value of any type); structs with Fields();
// and any type with `Result<void> EncodeRLP(rlp::Writer&) const` and/or
// `Result<void> DecodeRLP(rlp::Stream&)`. Everything else (signed or floating
// numbers, maps, ...) gives "rlp: type T is not RLP-serializable" when used.
#ifndef KIV_ETHDATA_RLP_TYPE_H_
#define KIV_ETHDATA_RLP_TYPE_H_

#include <array>
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include <gmpxx.h>

#include "errors/error.h"
#include "ids/fixed_bytes.h"
#include "math/uint256/uint256.h"

namespace kiv::ethdata::rlp {

class Stream;
class Writer;

// An already-encoded value, written unchanged and read whole.
class RawValue : public std::vector<uint8_t> {
 public:
  using std::vector<uint8_t>::vector;
  RawValue() = default;
  explicit RawValue(std::vector<uint8_t> v) : std::vector<uint8_t>(std::move(v)) {}
};

enum class TypeKind : uint8_t { Bool, Uint, String, Array, Slice, Pointer, Struct, Interface, Other };
enum class Special : uint8_t { None, RawValue, BigInt, Uint256 };

struct Type;
using TypeFn = const Type& (*)();

struct FieldInfo {
  std::string_view name;
  bool exported;
  std::string_view tag;
  TypeFn type;
  void* (*get)(void*);  // the field inside the struct
};

// One type's descriptor. Operations take the value's address; those that do
// not apply to the kind are null.
struct Type {
  TypeKind kind = TypeKind::Other;
  Special special = Special::None;
  std::string name;  // display name used in messages
  int bits = 0;      // Uint
  size_t len = 0;    // Array
  TypeFn elem = nullptr;  // Array, Slice, Pointer
  std::vector<FieldInfo> fields;  // Struct, in declaration order

  bool (*isZero)(const void*) = nullptr;
  void (*setZero)(void*) = nullptr;
  Result<void> (*encodeRLP)(const void*, Writer&) = nullptr;
  Result<void> (*decodeRLP)(void*, Stream&) = nullptr;
  // Array and Slice: element i (contiguous).
  void* (*at)(void*, size_t) = nullptr;
  // Slice.
  size_t (*size)(const void*) = nullptr;
  size_t (*capacity)(const void*) = nullptr;
  void (*reserve)(void*, size_t) = nullptr;
  void (*resize)(void*, size_t) = nullptr;
  // Pointer: the target (null when absent), a new zero target, absent.
  void* (*deref)(const void*) = nullptr;
  void* (*emplace)(void*) = nullptr;
  void (*reset)(void*) = nullptr;

  bool isByte() const { return kind == TypeKind::Uint && bits == 8; }
};

template <class T>
const Type& TypeOf();

namespace detail {
// GMP arithmetic yields expression objects that refer to their operands;
// they are taken as the integer they evaluate to.
template <class T>
struct ValueOf {
  using type = T;
};
template <class U>
  requires(!std::same_as<U, mpz_t>)
struct ValueOf<__gmp_expr<mpz_t, U>> {
  using type = mpz_class;
};
}  // namespace detail
template <class T>
using ValueType = typename detail::ValueOf<std::decay_t<T>>::type;

// A value of any describable type, or none. Copies share the value.
class Any {
 public:
  Any() = default;
  template <class T>
    requires(!std::same_as<std::decay_t<T>, Any>)
  Any(T&& v)  // NOLINT: implicit, so that lists of values read naturally
      : type_(&TypeOf<ValueType<T>>()),
        value_(std::make_shared<ValueType<T>>(std::forward<T>(v))) {}

  bool has_value() const { return type_ != nullptr; }
  const Type* type() const { return type_; }
  const void* data() const { return value_.get(); }
  // The value when it is a T, else null.
  template <class T>
  const T* get() const {
    return type_ == &TypeOf<T>() ? static_cast<const T*>(value_.get()) : nullptr;
  }

 private:
  const Type* type_ = nullptr;
  std::shared_ptr<void> value_;
};
using AnyList = std::vector<Any>;

// Field declarations for a struct's static Fields().
template <class S, class M>
struct FieldSpec {
  using member_type = M;
  std::string_view name;
  M S::*member;
  std::string_view tag;
  bool exported;
};
template <class S, class M>
constexpr FieldSpec<S, M> Field(std::string_view name, M S::*member, std::string_view tag = {}) {
  return {name, member, tag, true};
}
template <class S, class M>
constexpr FieldSpec<S, M> Private(std::string_view name, M S::*member) {
  return {name, member, {}, false};
}

// Types that write or read themselves. EncodeRLP is given the sink; when the
// codec calls it, the sink is the encoding in progress, so Encode or an
// EncoderBuffer on it appends there. DecodeRLP must read exactly one value.
template <class T>
concept Encoder = requires(const T& v, Writer& w) {
  { v.EncodeRLP(w) } -> std::same_as<Result<void>>;
};
template <class T>
concept Decoder = requires(T& v, Stream& s) {
  { v.DecodeRLP(s) } -> std::same_as<Result<void>>;
};
template <class T>
concept Described = requires { T::Fields(); };

namespace detail {

template <class T>
struct PointerTraits : std::false_type {};
template <class U>
struct PointerTraits<std::unique_ptr<U>> : std::true_type {
  using elem = U;
  static U* get(const std::unique_ptr<U>& p) { return p.get(); }
  static U* emplace(std::unique_ptr<U>& p) {
    p = std::make_unique<U>();
    return p.get();
  }
};
template <class U>
struct PointerTraits<std::optional<U>> : std::true_type {
  using elem = U;
  static U* get(const std::optional<U>& p) { return p ? const_cast<U*>(&*p) : nullptr; }
  static U* emplace(std::optional<U>& p) { return &p.emplace(); }
};

template <class T>
struct VectorTraits : std::false_type {};
template <class U>
  requires(!std::same_as<U, bool>)
struct VectorTraits<std::vector<U>> : std::true_type {
  using elem = U;
};

template <class T>
struct ArrayTraits : std::false_type {};
template <class U, size_t N>
struct ArrayTraits<std::array<U, N>> : std::true_type {
  using elem = U;
  static constexpr size_t len = N;
};

template <class T>
concept FixedByteArray = requires { T::kLen; } && std::derived_from<T, ids::FixedBytes<T::kLen>>;

template <class T>
concept UnsignedInt = std::unsigned_integral<T> && !std::same_as<T, bool> &&
                      !std::same_as<T, char8_t> && !std::same_as<T, char16_t> &&
                      !std::same_as<T, char32_t> && !std::same_as<T, wchar_t>;

// "ns.Name" of a class type.
std::string ShortName(const std::type_info& t);

inline std::string Cat(std::string_view a, std::string_view b) {
  std::string out(a);
  out += b;
  return out;
}

template <class T>
std::string NameOf() {
  if constexpr (std::same_as<T, bool>) {
    return "bool";
  } else if constexpr (UnsignedInt<T>) {
    return Cat("uint", std::to_string(sizeof(T) * 8));
  } else if constexpr (std::same_as<T, std::string>) {
    return "string";
  } else if constexpr (std::same_as<T, RawValue>) {
    return "rlp.RawValue";
  } else if constexpr (std::same_as<T, mpz_class>) {
    return "big.Int";
  } else if constexpr (std::same_as<T, math::uint256::Int>) {
    return "uint256.Int";
  } else if constexpr (std::same_as<T, Any>) {
    return "interface {}";
  } else if constexpr (PointerTraits<T>::value) {
    return Cat("*", NameOf<typename PointerTraits<T>::elem>());
  } else if constexpr (VectorTraits<T>::value) {
    return Cat("[]", NameOf<typename VectorTraits<T>::elem>());
  } else if constexpr (ArrayTraits<T>::value) {
    return Cat(Cat("[", std::to_string(ArrayTraits<T>::len)),
               Cat("]", NameOf<typename ArrayTraits<T>::elem>()));
  } else {
    return ShortName(typeid(T));
  }
}

// Zero as the optional-field rule sees it: absent pointers and values, empty
// lists and texts, 0, false, and arrays and structs whose members are all zero.
template <class T>
bool IsZero(const T& v) {
  if constexpr (std::same_as<T, bool>) {
    return !v;
  } else if constexpr (UnsignedInt<T>) {
    return v == 0;
  } else if constexpr (std::same_as<T, std::string>) {
    return v.empty();
  } else if constexpr (std::same_as<T, mpz_class>) {
    return sgn(v) == 0;
  } else if constexpr (std::same_as<T, math::uint256::Int>) {
    return v.IsZero();
  } else if constexpr (std::same_as<T, Any>) {
    return !v.has_value();
  } else if constexpr (PointerTraits<T>::value) {
    return PointerTraits<T>::get(v) == nullptr;
  } else if constexpr (std::same_as<T, RawValue> || VectorTraits<T>::value) {
    return v.empty();
  } else if constexpr (ArrayTraits<T>::value) {
    for (const auto& e : v) {
      if (!IsZero(e)) return false;
    }
    return true;
  } else if constexpr (FixedByteArray<T>) {
    for (uint8_t b : v) {
      if (b != 0) return false;
    }
    return true;
  } else if constexpr (Described<T>) {
    return std::apply(
        [&](const auto&... f) { return (IsZero(v.*(f.member)) && ...); }, T::Fields());
  } else if constexpr (std::equality_comparable<T> && std::is_default_constructible_v<T>) {
    return v == T{};
  } else {
    return false;
  }
}

template <class S, size_t I>
FieldInfo FieldAt() {
  constexpr auto f = std::get<I>(S::Fields());
  using M = typename decltype(f)::member_type;
  return {f.name, f.exported, f.tag, &TypeOf<M>, [](void* p) -> void* {
            constexpr auto m = std::get<I>(S::Fields()).member;
            return &(static_cast<S*>(p)->*m);
          }};
}

template <class S, size_t... I>
std::vector<FieldInfo> FieldsOf(std::index_sequence<I...>) {
  return {FieldAt<S, I>()...};
}

template <class T>
Type Build() {
  Type t;
  t.name = NameOf<T>();
  t.isZero = [](const void* p) { return IsZero(*static_cast<const T*>(p)); };
  if constexpr (std::is_default_constructible_v<T> && std::is_move_assignable_v<T>) {
    t.setZero = [](void* p) { *static_cast<T*>(p) = T{}; };
  }
  if constexpr (Encoder<T>) {
    t.encodeRLP = [](const void* p, Writer& w) { return static_cast<const T*>(p)->EncodeRLP(w); };
  }
  if constexpr (Decoder<T>) {
    t.decodeRLP = [](void* p, Stream& s) { return static_cast<T*>(p)->DecodeRLP(s); };
  }
  if constexpr (std::same_as<T, RawValue>) {
    t.kind = TypeKind::Slice;
    t.special = Special::RawValue;
    t.elem = &TypeOf<uint8_t>;
  } else if constexpr (std::same_as<T, mpz_class>) {
    t.kind = TypeKind::Struct;
    t.special = Special::BigInt;
  } else if constexpr (std::same_as<T, math::uint256::Int>) {
    t.kind = TypeKind::Struct;
    t.special = Special::Uint256;
  } else if constexpr (std::same_as<T, Any>) {
    t.kind = TypeKind::Interface;
  } else if constexpr (std::same_as<T, bool>) {
    t.kind = TypeKind::Bool;
  } else if constexpr (UnsignedInt<T>) {
    t.kind = TypeKind::Uint;
    t.bits = static_cast<int>(sizeof(T) * 8);
  } else if constexpr (std::same_as<T, std::string>) {
    t.kind = TypeKind::String;
  } else if constexpr (PointerTraits<T>::value) {
    using P = PointerTraits<T>;
    t.kind = TypeKind::Pointer;
    t.elem = &TypeOf<typename P::elem>;
    t.deref = [](const void* p) -> void* { return P::get(*static_cast<const T*>(p)); };
    t.emplace = [](void* p) -> void* { return P::emplace(*static_cast<T*>(p)); };
    t.reset = [](void* p) { static_cast<T*>(p)->reset(); };
  } else if constexpr (VectorTraits<T>::value) {
    t.kind = TypeKind::Slice;
    t.elem = &TypeOf<typename VectorTraits<T>::elem>;
    t.at = [](void* p, size_t i) -> void* { return static_cast<T*>(p)->data() + i; };
    t.size = [](const void* p) { return static_cast<const T*>(p)->size(); };
    t.capacity = [](const void* p) { return static_cast<const T*>(p)->capacity(); };
    t.reserve = [](void* p, size_t n) { static_cast<T*>(p)->reserve(n); };
    t.resize = [](void* p, size_t n) { static_cast<T*>(p)->resize(n); };
  } else if constexpr (ArrayTraits<T>::value) {
    t.kind = TypeKind::Array;
    t.len = ArrayTraits<T>::len;
    t.elem = &TypeOf<typename ArrayTraits<T>::elem>;
    t.at = [](void* p, size_t i) -> void* { return static_cast<T*>(p)->data() + i; };
  } else if constexpr (FixedByteArray<T>) {
    t.kind = TypeKind::Array;
    t.len = T::kLen;
    t.elem = &TypeOf<uint8_t>;
    t.at = [](void* p, size_t i) -> void* { return static_cast<T*>(p)->data() + i; };
  } else if constexpr (Described<T>) {
    using F = decltype(T::Fields());
    t.kind = TypeKind::Struct;
    t.fields = FieldsOf<T>(std::make_index_sequence<std::tuple_size_v<F>>());
  }
  return t;
}

}  // namespace detail

template <class T>
const Type& TypeOf() {
  static const Type t = detail::Build<std::remove_cv_t<T>>();
  return t;
}

}  // namespace kiv::ethdata::rlp

#endif  // KIV_ETHDATA_RLP_TYPE_H_
