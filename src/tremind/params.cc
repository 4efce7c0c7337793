/*
 * Builds the shared ring, ledger registry and Shamir field at start-up, panicking if the ring or
 * field cannot be made.
 */
#include "tremind/params.h"

#include "errors/panic.h"

namespace kiv::tremind {

std::optional<mlwe::ring::mldsa::Ring> tremindRing;
std::map<std::string, std::shared_ptr<ShareLedger>> shareLedgerRegistry;
std::shared_ptr<mlwe::share::primeField> shamirFieldGF257;

void Init() {
  auto ring = mlwe::ring::mldsa::NewRing(mlwe::ring::mldsa::Profile65);
  if (!ring) Panic(ring.error().message());
  tremindRing = *ring;
  // A repeated Init therefore starts with no ledgers.
  shareLedgerRegistry.clear();
  auto field = mlwe::share::NewPrimeField(257);
  if (!field) Panic(std::string("tremind: GF(257) Shamir field: ") + std::string(field.error().message()));
  shamirFieldGF257 = *field;
}

}  // namespace kiv::tremind
