// Parameter and reply records of the platform-chain API methods.
#ifndef KIV_NODE_VMS_PLATFORMVM_API_H_
#define KIV_NODE_VMS_PLATFORMVM_API_H_

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "errors/error.h"
#include "formatting/encoding.h"
#include "ids/id.h"
#include "jsonreader/reader.h"
#include "node/vms/components/gas/config.h"
#include "node/vms/platformvm/status.h"
#include "rpc/uint.h"

namespace kiv::node::vms::platformvm {

using jsonreader::Value;
using nlohmann::ordered_json;

// A paging position that travels both ways: sent as startIndex in the request and read back as
// endIndex from the reply, which is why it has a writer and a reader. For a first page both
// strings go out empty.
struct Index {
  std::string address;
  std::string utxo;
  ordered_json ToJSON() const;
  Result<void> FromJSON(const Value& j);
};

struct GetUTXOsArgs {
  std::vector<std::string> addresses;
  std::string sourceChain;
  // Goes out as quoted decimal text, so 1024 is sent as "1024".
  rpc::Uint32 limit;
  Index startIndex;
  formatting::Encoding encoding = formatting::Encoding::Hex;
  ordered_json ToJSON() const;
};

struct GetUTXOsReply {
  rpc::Uint64 numFetched;
  std::vector<std::string> utxos;
  Index endIndex;
  // The client decodes the entries of utxos by this value, not by the encoding it asked for.
  formatting::Encoding encoding = formatting::Encoding::Hex;
  Result<void> FromJSON(const Value& j);
};

struct GetStakingAssetIDResponse {
  ids::ID assetID;
  Result<void> FromJSON(const Value& j);
};

struct FormattedTx {
  std::string tx;
  formatting::Encoding encoding = formatting::Encoding::Hex;
  ordered_json ToJSON() const;
  Result<void> FromJSON(const Value& j);
};

struct JSONTxID {
  ids::ID txID;
  Result<void> FromJSON(const Value& j);
};

struct GetTxStatusResponse {
  // AwaitTxAccepted counts Unknown as undecided, so a reply still holding this default never
  // passes for a final answer.
  Status status = Status::Unknown;
  std::string reason;  // left out of the JSON form when empty
  ordered_json ToJSON() const;
  Result<void> FromJSON(const Value& j);
};

struct GetFeeStateReply {
  components::gas::State state;  // "capacity", "excess" at the top level
  // Read from a bare JSON number; a quoted "12" is refused as a type mismatch.
  components::gas::Price price = 0;
  std::chrono::system_clock::time_point time{};  // "timestamp", RFC 3339
  Result<void> FromJSON(const Value& j);
};

// RFC 3339 date and time ("2006-01-02T15:04:05.999999999Z07:00").
Result<std::chrono::system_clock::time_point> ParseRFC3339(std::string_view s);

}  // namespace kiv::node::vms::platformvm

#endif  // KIV_NODE_VMS_PLATFORMVM_API_H_
