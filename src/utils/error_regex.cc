#include "utils/error_regex.h"

#include "errors/panic.h"

namespace kiv::utils {

const re2::RE2* errorRegEx = nullptr;

void Init() {
  // Compiled once and kept for the process.
  static const re2::RE2 re("(?im)(^.*error.*)", re2::RE2::Quiet);
  if (!re.ok()) Panic("utils: bad built-in error-line pattern");
  errorRegEx = &re;
}

}  // namespace kiv::utils
