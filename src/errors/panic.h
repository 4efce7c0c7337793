// Stops the process for conditions that correct use cannot reach: a damaged
// built-in table, a second registration, a programming error.
#ifndef KIV_ERRORS_PANIC_H_
#define KIV_ERRORS_PANIC_H_

#include <string_view>

namespace kiv::errors {

// Writes "panic: " and `text` to standard error and exits with status 2.
[[noreturn]] void Panic(std::string_view text);

}  // namespace kiv::errors

namespace kiv {
using errors::Panic;
}

#endif  // KIV_ERRORS_PANIC_H_
