/*
 * Asks a node for its ID, its network ID and a blockchain ID by alias, and turns the JSON replies
 * into typed values. A Client method sends its request through the shared Requester, with a local
 * reply record wrapped by rpc::Into as the target. The record's FromJSON then reads its members by
 * name. On a failed call or decode the method returns the error, so a partly filled record does
 * not reach the caller.
 */
#include "sdk/info/client.h"

#include "rpc/json.h"

namespace kiv::sdk::info {

using jsonreader::Value;
using nlohmann::ordered_json;
using rpc::Custom;
using rpc::Field;
using rpc::ReadMembers;

Result<void> ProofOfPossession::FromJSON(const Value& j) {
  KIV_RPC_BEGIN_RECORD(j, "ProofOfPossession");
  return ReadMembers(j, Field("publicKey", publicKey), Field("proofOfPossession", proofOfPossession));
}

Result<void> GetNodeIDReply::FromJSON(const Value& j) {
  KIV_RPC_BEGIN_RECORD(j, "GetNodeIDReply");
  // Works on a copy and stores it after the read has succeeded, so a bad proof leaves nodePOP as
  // it was. The copy starts from the present proof, if there is one, and the error gains the
  // member's name.
  auto readPOP = [&](const Value& v) -> Result<void> {
    ProofOfPossession pop = nodePOP.value_or(ProofOfPossession{});
    if (auto r = pop.FromJSON(v); !r) return Fail(Errorf("{} (member nodePOP)", r.error()));
    nodePOP = std::move(pop);
    return {};
  };
  return ReadMembers(j, Field("nodeID", nodeID), Custom("nodePOP", readPOP));
}

Result<void> GetNetworkIDReply::FromJSON(const Value& j) {
  KIV_RPC_BEGIN_RECORD(j, "GetNetworkIDReply");
  return ReadMembers(j, Field("networkID", networkID));
}

Result<void> GetBlockchainIDReply::FromJSON(const Value& j) {
  KIV_RPC_BEGIN_RECORD(j, "GetBlockchainIDReply");
  return ReadMembers(j, Field("blockchainID", blockchainID));
}

// Plain concatenation: a URI that ends in a slash would give "//v1/info".
Client::Client(std::string_view uri)
    : Requester(rpc::NewEndpointRequester(std::string(uri) + "/v1/info")) {}

Result<GetNodeIDReply> Client::GetNodeID(Options options) const {
  GetNodeIDReply reply;
  // The parameters are an empty object, not null or left out.
  KIV_RPC_TRY(Requester->SendRequest("info.getNodeID", ordered_json::object(), rpc::Into(reply), options));
  return reply;
}

Result<uint32_t> Client::GetNetworkID(Options options) const {
  GetNetworkIDReply reply;
  KIV_RPC_TRY(Requester->SendRequest("info.getNetworkID", ordered_json::object(), rpc::Into(reply), options));
  // Unwraps the quoted-number type, which matters just for the JSON form; a reply above 4294967295
  // has already failed in decoding.
  return reply.networkID.value;
}

Result<ids::ID> Client::GetBlockchainID(std::string_view alias, Options options) const {
  GetBlockchainIDReply reply;
  ordered_json params = {{"alias", std::string(alias)}};
  KIV_RPC_TRY(Requester->SendRequest("info.getBlockchainID", params, rpc::Into(reply), options));
  return reply.blockchainID;
}

}  // namespace kiv::sdk::info
