#include "sdk/info/client.h"

#include "rpc/json.h"

namespace kiv::sdk::info {

using nlohmann::json;
using nlohmann::ordered_json;
using rpc::Member;

Result<void> ProofOfPossession::FromJSON(const json& j) {
  KIV_RPC_BEGIN_RECORD(j, "ProofOfPossession");
  KIV_RPC_TRY(Member(j, "publicKey", publicKey));
  KIV_RPC_TRY(Member(j, "proofOfPossession", proofOfPossession));
  return {};
}

Result<void> GetNodeIDReply::FromJSON(const json& j) {
  KIV_RPC_BEGIN_RECORD(j, "GetNodeIDReply");
  KIV_RPC_TRY(Member(j, "nodeID", nodeID));
  if (auto it = j.find("nodePOP"); it != j.end() && !it->is_null()) {
    ProofOfPossession pop = nodePOP.value_or(ProofOfPossession{});
    if (auto r = pop.FromJSON(*it); !r) return Fail(Errorf("{} (member nodePOP)", r.error()));
    nodePOP = std::move(pop);
  }
  return {};
}

Result<void> GetNetworkIDReply::FromJSON(const json& j) {
  KIV_RPC_BEGIN_RECORD(j, "GetNetworkIDReply");
  KIV_RPC_TRY(Member(j, "networkID", networkID));
  return {};
}

Result<void> GetBlockchainIDReply::FromJSON(const json& j) {
  KIV_RPC_BEGIN_RECORD(j, "GetBlockchainIDReply");
  KIV_RPC_TRY(Member(j, "blockchainID", blockchainID));
  return {};
}

Client::Client(std::string_view uri)
    : Requester(rpc::NewEndpointRequester(std::string(uri) + "/v1/info")) {}

Result<GetNodeIDReply> Client::GetNodeID(Options options) const {
  GetNodeIDReply reply;
  KIV_RPC_TRY(Requester->SendRequest("info.getNodeID", ordered_json::object(), rpc::Into(reply), options));
  return reply;
}

Result<uint32_t> Client::GetNetworkID(Options options) const {
  GetNetworkIDReply reply;
  KIV_RPC_TRY(Requester->SendRequest("info.getNetworkID", ordered_json::object(), rpc::Into(reply), options));
  return reply.networkID.value;
}

Result<ids::ID> Client::GetBlockchainID(std::string_view alias, Options options) const {
  GetBlockchainIDReply reply;
  ordered_json params = {{"alias", std::string(alias)}};
  KIV_RPC_TRY(Requester->SendRequest("info.getBlockchainID", params, rpc::Into(reply), options));
  return reply.blockchainID;
}

}  // namespace kiv::sdk::info
