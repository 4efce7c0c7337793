#include "sdk/platformvm/client.h"

#include "rpc/json.h"

namespace kiv::sdk::platformvm {

using nlohmann::json;
using nlohmann::ordered_json;
using rpc::Member;

namespace {

// A per-asset map: each key is an asset ID in its bare text form (empty and
// "null" name the empty ID), kept as the ID's canonical text; each value is
// read into a fresh amount.
Result<void> ReadAssetMap(const json& obj, std::string_view key,
                          std::map<std::string, rpc::Uint64>& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_object()) return Fail(Errorf("{} (member {})", rpc::TypeMismatch(*it, "map"), key));
  for (auto e = it->begin(); e != it->end(); ++e) {
    ids::ID asset;
    if (auto r = asset.UnmarshalText(e.key()); !r) {
      return Fail(Errorf("{} (member {})", r.error(), key));
    }
    rpc::Uint64 amount;
    if (auto r = amount.FromJSON(*e); !r) return Fail(Errorf("{} (member {})", r.error(), key));
    out[asset.String()] = amount;
  }
  return {};
}

}  // namespace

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
  KIV_RPC_TRY(ReadAssetMap(j, "balances", balances));
  KIV_RPC_TRY(ReadAssetMap(j, "unlockeds", unlockeds));
  KIV_RPC_TRY(ReadAssetMap(j, "lockedStakeables", lockedStakeables));
  KIV_RPC_TRY(ReadAssetMap(j, "lockedNotStakeables", lockedNotStakeables));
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
