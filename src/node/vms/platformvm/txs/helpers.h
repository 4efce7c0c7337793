// Writers and readers of the blocks shared by several kinds: owners,
// authorisations, IDs, ID lists, the security block and network validators.
#ifndef KIV_NODE_VMS_PLATFORMVM_TXS_HELPERS_H_
#define KIV_NODE_VMS_PLATFORMVM_TXS_HELPERS_H_

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "errors/error.h"
#include "ids/id.h"
#include "ids/node_id.h"
#include "ids/short_id.h"
#include "qeb/builder.h"
#include "qeb/message.h"
#include "utxo/secp256k1fx/records.h"
#include "utxo/state.h"

namespace kiv::node::vms::platformvm::txs {

// An owner of a network or chain; only secp256k1 OutputOwners can be written.
using Owner = utxo::WireSerializable;

// The security block of a network.
struct Mode {
  bool RestakeParent = false;
  uint8_t Admission = 0;
  uint64_t Threshold = 0;
  uint8_t Manager = 0;
};

// A validator block (node ID, start, end, weight).
struct Validator {
  ids::NodeID NodeID;
  uint64_t Start = 0;
  uint64_t End = 0;
  uint64_t Wght = 0;
};

struct ProofOfPossession {
  std::array<uint8_t, 48> PublicKey{};
  std::array<uint8_t, 96> ProofOfPossession{};
};

struct PChainOwner {
  uint32_t Threshold = 0;
  std::vector<ids::ShortID> Addresses;
};

struct NetworkValidator {
  std::vector<uint8_t> NodeID;
  uint64_t Weight = 0;
  uint64_t Balance = 0;
  ProofOfPossession Signer;
  PChainOwner RemainingBalanceOwner;
  PChainOwner DeactivationOwner;
};

struct ownerPtrs {
  uint32_t threshold = 0;
  uint64_t locktime = 0;
  uint64_t addrOff = 0, addrCount = 0;
};

struct validatorPtrs {
  uint64_t listOff = 0, listCount = 0;
  std::vector<uint8_t> nodeIDPool;
  std::vector<ids::ShortID> addrs;
};

Result<ownerPtrs> writeOwner(qeb::Builder& b, const Owner* owner);
void setOwner(qeb::ObjectBuilder& o, size_t thresholdOff, size_t locktimeOff, size_t addrOff, const ownerPtrs& p);
std::shared_ptr<utxo::secp256k1fx::OutputOwners> readOwner(const qeb::Object& obj, size_t thresholdOff,
                                                            size_t locktimeOff, size_t addrOff);

// Position and count of the written signature-index list.
Result<std::pair<uint64_t, uint64_t>> writeAuth(qeb::Builder& b, const utxo::Verifiable* auth);
std::shared_ptr<utxo::Verifiable> readAuth(const qeb::Object& obj, size_t field);

void setID(qeb::ObjectBuilder& o, size_t off, const ids::ID& id);
std::pair<uint64_t, uint64_t> writeIDList(qeb::Builder& b, const std::vector<ids::ID>& list);
void setSecurity(qeb::ObjectBuilder& o, size_t restakeOff, size_t admissionOff, size_t managerOff,
                 size_t thresholdOff, const Mode& m);
Result<validatorPtrs> writeNetworkValidators(qeb::Builder& b, const std::vector<NetworkValidator>& vals);

}  // namespace kiv::node::vms::platformvm::txs

#endif  // KIV_NODE_VMS_PLATFORMVM_TXS_HELPERS_H_
