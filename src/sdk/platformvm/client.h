// The balance client of the platform chain's "/v1/P" endpoint.
#ifndef KIV_SDK_PLATFORMVM_CLIENT_H_
#define KIV_SDK_PLATFORMVM_CLIENT_H_

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"
#include "ids/id.h"
#include "jsonreader/reader.h"
#include "ids/short_id.h"
#include "rpc/requester.h"
#include "rpc/uint.h"

namespace kiv::sdk::platformvm {

using Options = std::span<const rpc::Option>;

struct UTXOIDReply {
  ids::ID txID;
  uint32_t outputIndex = 0;
  Result<void> FromJSON(const jsonreader::Value& j);
};

struct GetBalanceResponse {
  rpc::Uint64 balance;
  rpc::Uint64 unlocked;
  rpc::Uint64 lockedStakeable;
  rpc::Uint64 lockedNotStakeable;
  // Asset ID text (canonical form; keys that are no asset ID fail) -> amount.
  std::map<std::string, rpc::Uint64> balances;
  std::map<std::string, rpc::Uint64> unlockeds;
  std::map<std::string, rpc::Uint64> lockedStakeables;
  std::map<std::string, rpc::Uint64> lockedNotStakeables;
  std::vector<UTXOIDReply> utxoIDs;
  Result<void> FromJSON(const jsonreader::Value& j);
};

class Client {
 public:
  // Bound to `uri` + "/v1/P"; the URI is used as written.
  explicit Client(std::string_view uri);
  explicit Client(std::shared_ptr<rpc::EndpointRequester> r) : Requester(std::move(r)) {}

  // Sends each address as its bare cb58 text (no chain alias, no bech32).
  Result<GetBalanceResponse> GetBalance(std::span<const ids::ShortID> addrs,
                                        Options options = {}) const;

  std::shared_ptr<rpc::EndpointRequester> Requester;

 private:
  uint32_t networkID = 0;  // carried, never set or read
};

}  // namespace kiv::sdk::platformvm

#endif  // KIV_SDK_PLATFORMVM_CLIENT_H_
