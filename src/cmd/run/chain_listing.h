// The tool's own chain-listing request, sent without the JSON-RPC client.
#ifndef KIV_CMD_RUN_CHAIN_LISTING_H_
#define KIV_CMD_RUN_CHAIN_LISTING_H_

#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"
#include "ids/id.h"
#include "jsonreader/reader.h"

namespace kiv::cmd::run {

struct platformBlockchain {
  ids::ID ID;
  std::string Name;
  ids::ID NetworkID;
  ids::ID VMID;
  Result<void> FromJSON(const jsonreader::Value& j);
};

// The exact body of the listing request.
inline constexpr std::string_view listingBody =
    R"({"jsonrpc":"2.0","id":1,"method":"platform.getBlockchains","params":{}})";

// POSTs the listing to `uri` (trailing "/" removed) + "/v1/bc/P" with a
// 15-second limit. A non-200 status fails with "http %d: %s", a JSON-RPC
// error with its message alone, one malformed row fails the whole listing.
// The first JSON value of the body is the reply; what follows is not read.
Result<std::vector<platformBlockchain>> platformGetBlockchains(std::string_view uri);

// The reply body decoded as above.
Result<std::vector<platformBlockchain>> decodeListing(std::string_view body);

}  // namespace kiv::cmd::run

#endif  // KIV_CMD_RUN_CHAIN_LISTING_H_
