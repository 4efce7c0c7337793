/*
 * Builds and compares error values: an Error holds either a sentinel pointer or a shared immutable
 * rep, and its text, causes and identity are looked up in the rep first.
 */
#include "errors/error.h"

namespace kiv::errors {

Error Error::New(std::string text) {
  Error e;
  e.rep_ = std::make_shared<const Rep>(Rep{std::move(text), {}});
  return e;
}

Error Error::Wrap(std::string text, std::vector<Error> causes) {
  Error e;
  e.rep_ = std::make_shared<const Rep>(Rep{std::move(text), std::move(causes)});
  return e;
}

std::string_view Error::message() const {
  if (rep_) return rep_->text;
  return sentinel_ ? sentinel_->text() : std::string_view();
}

std::span<const Error> Error::causes() const {
  if (rep_) return rep_->causes;
  return {};
}

// Errors with a rep match only when they share it, so copies are the same error and equal texts
// are not. A rep compared with a sentinel error is false, because the other side's rep is null.
bool Error::SameAs(const Error& other) const {
  if (rep_ || other.rep_) return rep_ == other.rep_;
  return sentinel_ == other.sentinel_;
}

bool Error::Is(const Error& target) const {
  if (SameAs(target)) return true;
  for (const Error& c : causes()) {
    if (c.Is(target)) return true;
  }
  return false;
}

bool Error::Is(const Sentinel& target) const {
  if (!rep_ && sentinel_ == &target) return true;
  for (const Error& c : causes()) {
    if (c.Is(target)) return true;
  }
  return false;
}

}  // namespace kiv::errors
