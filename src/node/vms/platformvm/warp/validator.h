// Warp validators, and the three built-in test validators made at start-up
// with fresh BLS keys.
#ifndef KIV_NODE_VMS_PLATFORMVM_WARP_VALIDATOR_H_
#define KIV_NODE_VMS_PLATFORMVM_WARP_VALIDATOR_H_

#include <cstdint>
#include <vector>

#include "crypto/bls/bls.h"
#include "crypto/bls/signer/localsigner/localsigner.h"
#include "ids/node_id.h"

namespace kiv::node::vms::platformvm::warp {

struct Validator {
  crypto::bls::PublicKey PublicKey;
  std::vector<uint8_t> PublicKeyBytes;  // uncompressed, 96 bytes
  std::vector<uint8_t> SafflePubKey;
  uint64_t Weight = 0;
  std::vector<ids::NodeID> NodeIDs;
};

// The secret key stays in memory for the life of the process and is never
// written or logged.
struct testValidator {
  ids::NodeID nodeID;
  crypto::bls::signer::localsigner::LocalSigner sk;
  Validator vdr;

  // Byte-wise order of the public keys.
  int Compare(const testValidator& other) const;
};

testValidator newTestValidator();

// Filled by Init: three validators, ascending by public-key bytes.
extern std::vector<testValidator> testVdrs;

void Init();

}  // namespace kiv::node::vms::platformvm::warp

#endif  // KIV_NODE_VMS_PLATFORMVM_WARP_VALIDATOR_H_
