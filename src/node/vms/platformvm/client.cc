/*
 * Turns typed calls into JSON-RPC requests on the platform-chain endpoint and their replies into
 * plain values. Each request method builds its parameters, lets the requester fill a reply record,
 * and hands back either the wanted part or the first error unchanged. Addresses are written with a
 * prefix derived from networkID, so the network ID has to be set before UTXOs are requested. The
 * UTXO path has a second stage, in which the raw reply is decoded into bytes and a parsed end
 * position.
 */
#include "node/vms/platformvm/client.h"

#include "address/address.h"
#include "constants/network_ids.h"
#include "formatting/encoding.h"

namespace kiv::node::vms::platformvm {
namespace {

constexpr std::string_view kChainAlias = "P";

Result<std::vector<uint8_t>> DecodeIn(formatting::Encoding e, std::string_view text) {
  return formatting::Decode(e, text);
}

}  // namespace

// The view is copied into a string first because it can't be joined to a literal directly.
Client::Client(std::string_view uri)
    : Requester(rpc::NewEndpointRequester(std::string(uri) + "/v1/bc/P")) {}

// Keeps the input order and is all or nothing: one address that can't be formatted fails the call
// before a request is sent.
Result<std::vector<std::string>> Client::formatAddresses(std::span<const ids::ShortID> addrs) const {
  std::string hrp = constants::GetHRP(networkID);
  std::vector<std::string> out;
  out.reserve(addrs.size());
  for (const auto& a : addrs) {
    auto s = address::Format(kChainAlias, hrp, a.span());
    if (!s) return Fail(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

Result<UTXOPage> Client::GetAtomicUTXOs(std::span<const ids::ShortID> addrs,
                                        std::string_view sourceChain, uint32_t limit,
                                        const ids::ShortID& startAddress, const ids::ID& startUTXO,
                                        Options options) const {
  auto formatted = formatAddresses(addrs);
  if (!formatted) return Fail(formatted.error());
  GetUTXOsArgs args;
  args.addresses = std::move(*formatted);
  args.sourceChain = std::string(sourceChain);
  args.limit.value = limit;
  args.encoding = formatting::Encoding::Hex;
  // One non-empty half is enough to send both, since the position is a pair. With both empty the
  // strings stay blank, which asks for the first page.
  if (startAddress != ids::ShortEmpty || startUTXO != ids::Empty) {
    auto a = address::Format(kChainAlias, constants::GetHRP(networkID), startAddress.span());
    if (!a) return Fail(a.error());
    args.startIndex.address = std::move(*a);
    args.startIndex.utxo = startUTXO.String();
  }

  GetUTXOsReply reply;
  if (auto r = Requester->SendRequest("platform.getUTXOs", args.ToJSON(), rpc::Into(reply), options);
      !r) {
    return Fail(r.error());
  }
  return DecodeUTXOsReply(reply);
}

Result<UTXOPage> DecodeUTXOsReply(const GetUTXOsReply& reply) {
  UTXOPage page;
  page.utxos.reserve(reply.utxos.size());
  for (const auto& text : reply.utxos) {
    // A single entry that doesn't decode fails the whole page, so a caller never gets a page with
    // gaps.
    auto b = DecodeIn(reply.encoding, text);
    if (!b) return Fail(b.error());
    page.utxos.push_back(std::move(*b));
  }
  // The end position is parsed even when the page holds no UTXOs, so an empty end address is an
  // error and not a sign of the last page.
  auto endAddr = address::ParseToID(reply.endIndex.address);
  if (!endAddr) return Fail(endAddr.error());
  auto endUTXO = ids::FromString(reply.endIndex.utxo);
  if (!endUTXO) return Fail(endUTXO.error());
  page.endAddress = *endAddr;
  page.endUTXO = *endUTXO;
  return page;
}

Result<ids::ID> Client::GetStakingAssetID(const ids::ID& netID, Options options) const {
  GetStakingAssetIDResponse reply;
  ordered_json params = {{"netID", netID.String()}};
  if (auto r = Requester->SendRequest("platform.getStakingAssetID", params, rpc::Into(reply), options);
      !r) {
    return Fail(r.error());
  }
  return reply.assetID;
}

Result<ids::ID> Client::IssueTx(std::span<const uint8_t> txBytes, Options options) const {
  auto text = formatting::Encode(formatting::Encoding::Hex, txBytes);
  if (!text) return Fail(text.error());
  FormattedTx args{.tx = std::move(*text), .encoding = formatting::Encoding::Hex};
  JSONTxID reply;
  if (auto r = Requester->SendRequest("platform.issueTx", args.ToJSON(), rpc::Into(reply), options);
      !r) {
    return Fail(r.error());
  }
  return reply.txID;
}

Result<std::vector<uint8_t>> Client::GetTx(const ids::ID& txID, Options options) const {
  // Asks for hex, yet the result below is decoded by the encoding the reply names, so a node that
  // answers in "hexnc" is still read correctly.
  ordered_json params = {{"txID", txID.String()}, {"encoding", "hex"}};
  FormattedTx reply;
  if (auto r = Requester->SendRequest("platform.getTx", params, rpc::Into(reply), options); !r) {
    return Fail(r.error());
  }
  return DecodeIn(reply.encoding, reply.tx);
}

Result<GetTxStatusResponse> Client::GetTxStatus(const ids::ID& txID, Options options) const {
  ordered_json params = {{"txID", txID.String()}};
  // An aborted or dropped transaction is an ordinary successful reply here; AwaitTxAccepted is
  // what turns those states into errors.
  GetTxStatusResponse reply;
  if (auto r = Requester->SendRequest("platform.getTxStatus", params, rpc::Into(reply), options);
      !r) {
    return Fail(r.error());
  }
  return reply;
}

Result<components::gas::Config> Client::GetFeeConfig(Options options) const {
  components::gas::Config reply;
  // A method without arguments still sends an empty object as its parameters.
  if (auto r = Requester->SendRequest("platform.getFeeConfig", ordered_json::object(),
                                      rpc::Into(reply), options);
      !r) {
    return Fail(r.error());
  }
  return reply;
}

Result<GetFeeStateReply> Client::GetFeeState(Options options) const {
  GetFeeStateReply reply;
  if (auto r = Requester->SendRequest("platform.getFeeState", ordered_json::object(),
                                      rpc::Into(reply), options);
      !r) {
    return Fail(r.error());
  }
  return reply;
}

}  // namespace kiv::node::vms::platformvm
