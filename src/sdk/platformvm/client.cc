#include "sdk/platformvm/client.h"

#include "rpc/json.h"

namespace kiv::sdk::platformvm {

using nlohmann::json;
using nlohmann::ordered_json;
using rpc::Member;

Result<void> UTXOIDReply::FromJSON(const json& j) {
  KIV_RPC_BEGIN_RECORD(j, "UTXOID");
  KIV_RPC_TRY(Member(j, "txID", txID));
  KIV_RPC_TRY(Member(j, "outputIndex", outputIndex));
  return {};
}

Result<void> GetBalanceResponse::FromJSON(const json& j) {
  KIV_RPC_BEGIN_RECORD(j, "GetBalanceResponse");
  KIV_RPC_TRY(Member(j, "balance", balance));
  KIV_RPC_TRY(Member(j, "unlocked", unlocked));
  KIV_RPC_TRY(Member(j, "lockedStakeable", lockedStakeable));
  KIV_RPC_TRY(Member(j, "lockedNotStakeable", lockedNotStakeable));
  KIV_RPC_TRY(Member(j, "balances", balances));
  KIV_RPC_TRY(Member(j, "unlockeds", unlockeds));
  KIV_RPC_TRY(Member(j, "lockedStakeables", lockedStakeables));
  KIV_RPC_TRY(Member(j, "lockedNotStakeables", lockedNotStakeables));
  KIV_RPC_TRY(Member(j, "utxoIDs", utxoIDs));
  return {};
}

Client::Client(std::string_view uri)
    : Requester(rpc::NewEndpointRequester(std::string(uri) + "/v1/P")) {}

Result<GetBalanceResponse> Client::GetBalance(std::span<const ids::ShortID> addrs,
                                              Options options) const {
  (void)networkID;
  ordered_json list = ordered_json::array();
  for (const auto& a : addrs) list.push_back(a.String());
  ordered_json params = {{"addresses", list}};
  GetBalanceResponse reply;
  KIV_RPC_TRY(Requester->SendRequest("platform.getBalance", params, rpc::Into(reply), options));
  return reply;
}

}  // namespace kiv::sdk::platformvm
