// The platform-chain API client: UTXO pages, the staking asset, issuing,
// fetching and polling transactions, and the fee configuration and state.
#ifndef KIV_NODE_VMS_PLATFORMVM_CLIENT_H_
#define KIV_NODE_VMS_PLATFORMVM_CLIENT_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"
#include "ids/id.h"
#include "ids/short_id.h"
#include "node/vms/platformvm/api.h"
#include "rpc/requester.h"

namespace kiv::node::vms::platformvm {

using Options = std::span<const rpc::Option>;

// One page of UTXOs and where the next page starts.
struct UTXOPage {
  std::vector<std::vector<uint8_t>> utxos;
  ids::ShortID endAddress;
  ids::ID endUTXO;
};

// The byte strings of a page, decoded with the reply's encoding, and the
// page's end parsed ("P-" bech32 address, ID text).
Result<UTXOPage> DecodeUTXOsReply(const GetUTXOsReply& reply);

class Client {
 public:
  // Bound to `uri` + "/v1/bc/P"; the URI is used as written.
  explicit Client(std::string_view uri);
  explicit Client(std::shared_ptr<rpc::EndpointRequester> requester) : Requester(std::move(requester)) {}

  Result<UTXOPage> GetAtomicUTXOs(std::span<const ids::ShortID> addrs, std::string_view sourceChain,
                                  uint32_t limit, const ids::ShortID& startAddress,
                                  const ids::ID& startUTXO, Options options = {}) const;
  Result<ids::ID> GetStakingAssetID(const ids::ID& netID, Options options = {}) const;
  // Sends `txBytes` in the checksummed "hex" encoding; returns the ID the
  // node assigned.
  Result<ids::ID> IssueTx(std::span<const uint8_t> txBytes, Options options = {}) const;
  Result<std::vector<uint8_t>> GetTx(const ids::ID& txID, Options options = {}) const;
  Result<GetTxStatusResponse> GetTxStatus(const ids::ID& txID, Options options = {}) const;
  Result<components::gas::Config> GetFeeConfig(Options options = {}) const;
  // The gas state, the current price and the node's timestamp.
  Result<GetFeeStateReply> GetFeeState(Options options = {}) const;

  void SetNetworkID(uint32_t id) { networkID = id; }
  uint32_t NetworkID() const { return networkID; }

  std::shared_ptr<rpc::EndpointRequester> Requester;

 private:
  Result<std::vector<std::string>> formatAddresses(std::span<const ids::ShortID> addrs) const;
  uint32_t networkID = 0;
};

}  // namespace kiv::node::vms::platformvm

#endif  // KIV_NODE_VMS_PLATFORMVM_CLIENT_H_
