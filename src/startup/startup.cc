#include "startup/startup.h"

namespace kiv::startup {

void Init() {
  static bool done = false;
  if (done) return;
  done = true;

  // Platform foundations. (Identifiers need nothing: the native chain IDs are
  // compile-time constants.)
}

}  // namespace kiv::startup
