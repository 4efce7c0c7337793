// Errors are values. An Error carries its full text, the causes it wraps, and
// an identity: sentinels (named errors with static storage) are compared by
// address, so two sentinels with the same text stay distinct, and Is() finds a
// sentinel through any number of wraps.
#ifndef KIV_ERRORS_ERROR_H_
#define KIV_ERRORS_ERROR_H_

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace kiv::errors {

// A named error with a fixed text. Declare as `inline constexpr Sentinel`.
class Sentinel {
 public:
  constexpr explicit Sentinel(std::string_view text) : text_(text) {}
  Sentinel(const Sentinel&) = delete;
  Sentinel& operator=(const Sentinel&) = delete;

  constexpr std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

class Error {
 public:
  // A sentinel as an error value; no allocation.
  Error(const Sentinel& s) : sentinel_(&s) {}  // NOLINT: implicit on purpose

  // A new error with its own identity.
  static Error New(std::string text);
  // A new error whose text is `text` and which wraps `causes` (each stays
  // retrievable through Is).
  static Error Wrap(std::string text, std::vector<Error> causes);

  std::string_view message() const;
  std::span<const Error> causes() const;

  // True when this error is `target` or wraps it, at any depth.
  bool Is(const Sentinel& target) const;
  bool Is(const Error& target) const;

 private:
  struct Rep {
    std::string text;
    std::vector<Error> causes;
  };
  Error() = default;
  bool SameAs(const Error& other) const;

  const Sentinel* sentinel_ = nullptr;
  std::shared_ptr<const Rep> rep_;
};

inline bool Is(const Error& err, const Sentinel& target) { return err.Is(target); }
inline bool Is(const Error& err, const Error& target) { return err.Is(target); }

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }

namespace detail {
template <class A>
void CollectCause(std::vector<Error>& out, const A& a) {
  if constexpr (std::is_same_v<std::decay_t<A>, Error> ||
                std::is_same_v<std::decay_t<A>, Sentinel>) {
    out.emplace_back(a);
  }
}
}  // namespace detail

// A formatted error (fmt syntax). Every Error or Sentinel argument prints its
// text and is wrapped, as "%w" does; pass message() to print without wrapping.
template <class... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  std::vector<Error> causes;
  (detail::CollectCause(causes, args), ...);
  std::string text = fmt::format(format, std::forward<Args>(args)...);
  if (causes.empty()) return Error::New(std::move(text));
  return Error::Wrap(std::move(text), std::move(causes));
}

}  // namespace kiv::errors

namespace kiv {
using errors::Errorf;
using errors::Error;
using errors::Fail;
using errors::Is;
using errors::Result;
using errors::Sentinel;
}  // namespace kiv

template <>
struct fmt::formatter<kiv::errors::Error> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const kiv::errors::Error& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};

template <>
struct fmt::formatter<kiv::errors::Sentinel> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const kiv::errors::Sentinel& s, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(s.text(), ctx);
  }
};

#endif  // KIV_ERRORS_ERROR_H_
