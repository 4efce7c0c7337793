/*
 * Prints a message to standard error and ends the process without running destructors or atexit
 * handlers.
 */
#include "errors/panic.h"

#include <cstdio>
#include <cstdlib>

namespace kiv::errors {

void Panic(std::string_view text) {
  std::fprintf(stderr, "panic: %.*s\n", static_cast<int>(text.size()), text.data());
  // _Exit may leave stdio buffers unwritten.
  std::fflush(stderr);
  std::_Exit(2);
}

}  // namespace kiv::errors
