/*
 * Asks OpenSSL at start-up whether it can supply SHA-256 and panics if not.
 */
#include "tls/tls.h"

#include <openssl/evp.h>

#include <fmt/format.h>

#include "errors/panic.h"
#include "strconv/quote.h"

namespace kiv::tls {

bool SHA256Available() {
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
  if (md == nullptr) return false;
  // The fetch hands over a reference that must be released.
  EVP_MD_free(md);
  return true;
}

void RequireSHA256(bool available) {
  if (!available) Panic(fmt::format("required hash {} is not available", strconv::Quote("SHA-256")));
}

void Init() { RequireSHA256(SHA256Available()); }

}  // namespace kiv::tls
