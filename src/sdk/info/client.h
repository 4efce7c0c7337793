// The info API client: node ID, network ID and chain IDs by alias.
#ifndef KIV_SDK_INFO_CLIENT_H_
#define KIV_SDK_INFO_CLIENT_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "errors/error.h"
#include "ids/id.h"
#include "jsonreader/reader.h"
#include "ids/node_id.h"
#include "rpc/requester.h"
#include "rpc/uint.h"

namespace kiv::sdk::info {

using Options = std::span<const rpc::Option>;

struct ProofOfPossession {
  std::string publicKey;
  std::string proofOfPossession;
  Result<void> FromJSON(const jsonreader::Value& j);
};

struct GetNodeIDReply {
  ids::NodeID nodeID;
  std::optional<ProofOfPossession> nodePOP;  // absent when the node sends none
  Result<void> FromJSON(const jsonreader::Value& j);
};

struct GetNetworkIDReply {
  rpc::Uint32 networkID;
  Result<void> FromJSON(const jsonreader::Value& j);
};

struct GetBlockchainIDReply {
  ids::ID blockchainID;
  Result<void> FromJSON(const jsonreader::Value& j);
};

class Client {
 public:
  // Bound to `uri` + "/v1/info"; the URI is used as written.
  explicit Client(std::string_view uri);
  explicit Client(std::shared_ptr<rpc::EndpointRequester> r) : Requester(std::move(r)) {}

  Result<GetNodeIDReply> GetNodeID(Options options = {}) const;
  Result<uint32_t> GetNetworkID(Options options = {}) const;
  Result<ids::ID> GetBlockchainID(std::string_view alias, Options options = {}) const;

  std::shared_ptr<rpc::EndpointRequester> Requester;
};

}  // namespace kiv::sdk::info

#endif  // KIV_SDK_INFO_CLIENT_H_
