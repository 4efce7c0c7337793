// Node replies on arbitrary bytes: the response envelope and every reply
// record of the platform, info and balance clients.
#include <cstdint>
#include <string_view>

#include "node/vms/platformvm/api.h"
#include "node/vms/platformvm/client.h"
#include "rpc/requester.h"
#include "rpc/uint.h"
#include "sdk/info/client.h"
#include "sdk/platformvm/client.h"

// Gives the same bytes to each decoder in turn, each with its own target. Decode errors are
// dropped because bad input is expected; only a crash or a sanitizer report counts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view s(reinterpret_cast<const char*>(data), size);
  using namespace kiv;
  namespace pvm = node::vms::platformvm;
  pvm::GetUTXOsReply utxos;
  // Decoding the UTXOs needs a filled reply, so it runs only when the envelope was accepted.
  if (rpc::DecodeResponseBody(s, rpc::Into(utxos))) (void)pvm::DecodeUTXOsReply(utxos);
  pvm::GetTxStatusResponse status;
  (void)rpc::DecodeResponseBody(s, rpc::Into(status));
  pvm::GetFeeStateReply fee;
  (void)rpc::DecodeResponseBody(s, rpc::Into(fee));
  pvm::FormattedTx tx;
  (void)rpc::DecodeResponseBody(s, rpc::Into(tx));
  sdk::info::GetNodeIDReply node;
  (void)rpc::DecodeResponseBody(s, rpc::Into(node));
  sdk::platformvm::GetBalanceResponse balance;
  (void)rpc::DecodeResponseBody(s, rpc::Into(balance));
  // From here the bytes go straight to the value parsers, with no envelope around them.
  rpc::Uint64 u;
  (void)u.UnmarshalJSON(s);
  pvm::Status st{};
  (void)pvm::UnmarshalJSON(st, s);
  return 0;
}
