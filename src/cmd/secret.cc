#include "cmd/secret.h"

#include <openssl/crypto.h>

namespace kiv::cmd {

void Wipe(std::string& s) {
  // The bytes past size() may still hold an earlier, longer content.
  OPENSSL_cleanse(s.data(), s.capacity());
  s.clear();
}

}  // namespace kiv::cmd
