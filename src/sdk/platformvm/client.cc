/*
 * Fetches the balance of a set of addresses from the platform chain and decodes it into totals,
 * per-asset maps and UTXO references. GetBalance sends the addresses as text through the
 * Requester, which fills a local response by way of FromJSON. Plain members go through Field,
 * while the four asset maps go through AssetMap and ReadAssetMap, which check keys as well as
 * amounts. An error in one entry fails the whole reply.
 */
#include "sdk/platformvm/client.h"

#include "rpc/json.h"

namespace kiv::sdk::platformvm {

using jsonreader::Value;
using nlohmann::ordered_json;
using rpc::Custom;
using rpc::Field;
using rpc::ReadMembers;

namespace {

// A per-asset map: each key is an asset ID in its bare text form (empty and
// "null" name the empty ID), kept as the ID's canonical text; each value is
// read into a fresh amount.
Result<void> ReadAssetMap(const Value& v, std::string_view key, std::map<std::string, rpc::Uint64>& out) {
  if (!v.is_object()) return Fail(Errorf("{} (member {})", rpc::TypeMismatch(v, "map"), key));
  // Entries stored before a bad one stay in the output map; GetBalance drops its whole reply on an
  // error, so they do not reach its caller.
  return v.Members([&](std::string_view name, const Value& e) -> Result<void> {
    ids::ID asset;
    if (auto r = asset.UnmarshalText(name); !r) return Fail(Errorf("{} (member {})", r.error(), key));
    // Starts at zero, so a null amount is stored as 0 and the asset still appears in the map.
    rpc::Uint64 amount;
    if (auto r = amount.FromJSON(e); !r) return Fail(Errorf("{} (member {})", r.error(), key));
    // Keys that name the same ID share one entry and the later one wins: after "" and then "null",
    // the empty ID holds the second amount.
    out[asset.String()] = amount;
    return {};
  });
}

auto AssetMap(std::string_view key, std::map<std::string, rpc::Uint64>& out) {
  // The reader holds a reference to the map and a view of the key, so both must outlive it. Here
  // the keys are literals and the maps are members of the record being read.
  return Custom(key, [key, &out](const Value& v) { return ReadAssetMap(v, key, out); });
}

}  // namespace

Result<void> UTXOIDReply::FromJSON(const Value& j) {
  KIV_RPC_BEGIN_RECORD(j, "UTXOID");
  // outputIndex is a plain uint32_t, not the quoted-number type used for the amounts.
  return ReadMembers(j, Field("txID", txID), Field("outputIndex", outputIndex));
}

Result<void> GetBalanceResponse::FromJSON(const Value& j) {
  KIV_RPC_BEGIN_RECORD(j, "GetBalanceResponse");
  return ReadMembers(j, Field("balance", balance), Field("unlocked", unlocked),
                     Field("lockedStakeable", lockedStakeable), Field("lockedNotStakeable", lockedNotStakeable),
                     AssetMap("balances", balances), AssetMap("unlockeds", unlockeds),
                     AssetMap("lockedStakeables", lockedStakeables),
                     AssetMap("lockedNotStakeables", lockedNotStakeables), Field("utxoIDs", utxoIDs));
}

Client::Client(std::string_view uri)
    : Requester(rpc::NewEndpointRequester(std::string(uri) + "/v1/P")) {}

Result<GetBalanceResponse> Client::GetBalance(std::span<const ids::ShortID> addrs,
                                              Options options) const {
  (void)networkID;
  // Made an array from the start, so an empty address list is sent as [] and not as null.
  ordered_json list = ordered_json::array();
  for (const auto& a : addrs) list.push_back(a.String());
  ordered_json params = {{"addresses", list}};
  GetBalanceResponse reply;
  KIV_RPC_TRY(Requester->SendRequest("platform.getBalance", params, rpc::Into(reply), options));
  return reply;
}

}  // namespace kiv::sdk::platformvm
