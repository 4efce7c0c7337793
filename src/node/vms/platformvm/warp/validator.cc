/*
 * Makes validators for tests and keeps three of them in testVdrs. Init builds each through
 * newTestValidator, which ties a new signer, a generated node ID and a Validator record together,
 * then sorts the list into the public-key order that Compare defines.
 */
#include "node/vms/platformvm/warp/validator.h"

#include <algorithm>

#include "errors/panic.h"
#include "ids/test_ids.h"
#include "utils/sort.h"

namespace kiv::node::vms::platformvm::warp {

std::vector<testValidator> testVdrs;

int testValidator::Compare(const testValidator& other) const {
  const auto& a = vdr.PublicKeyBytes;
  const auto& b = other.vdr.PublicKeyBytes;
  auto r = std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

testValidator newTestValidator() {
  auto signer = crypto::bls::signer::localsigner::New();
  if (!signer) Panic(signer.error().message());
  const ids::NodeID nodeID = ids::GenerateTestNodeID();
  // The public key is taken here because the signer is moved away in the return statement.
  const crypto::bls::PublicKey pk = signer->PublicKey();
  Validator vdr{
      .PublicKey = pk,
      .PublicKeyBytes = crypto::bls::PublicKeyToUncompressedBytes(&pk),
      .SafflePubKey = {},
      .Weight = 3,
      .NodeIDs = {nodeID},
  };
  return testValidator{nodeID, std::move(*signer), std::move(vdr)};
}

void Init() {
  // Clearing first keeps the list at three if Init runs again, but the old validators and any
  // references to them are gone.
  testVdrs.clear();
  for (int i = 0; i < 3; ++i) testVdrs.push_back(newTestValidator());
  utils::Sort(testVdrs);
}

}  // namespace kiv::node::vms::platformvm::warp
