/*
 * Runs an in-memory chain node that answers JSON-RPC over a local HTTP server or through direct
 * calls to Handle. A request goes from Handle through dispatch to one method, and the result or
 * error is wrapped as a JSON-RPC reply. State lives in maps of UTXOs, transactions, network owners
 * and chains, guarded by one mutex that Handle holds for the whole method, so the private methods
 * take no lock of their own. Fund creates money, issueTx decides a transaction at once through
 * verifyAndCommit, and getTxStatus and getTx read the stored decision. Injected faults are taken
 * in Handle before dispatch and either answer the request there or are parked for the method to
 * find.
 */
#include "devnode/devnode.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <limits>
#include <set>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "address/address.h"
#include "constants/chain_ids.h"
#include "constants/network_ids.h"
#include "crypto/hash/hashing.h"
#include "crypto/secp256k1/secp256k1.h"
#include "formatting/encoding.h"
#include "math/safe_math.h"
#include "node/vms/components/gas/dimensions.h"
#include "node/vms/platformvm/txs/fee/complexity.h"
#include "node/vms/platformvm/txs/fee/intrinsic.h"
#include "node/vms/platformvm/txs/layout.h"
#include "node/vms/platformvm/txs/tx.h"
#include "node/vms/platformvm/txs/unsigned_tx.h"
#include "qeb/builder.h"
#include "utxo/utxo_id.h"
#include "utxo/wire/layout.h"

namespace kiv::devnode {

namespace txs = node::vms::platformvm::txs;
namespace fee = node::vms::platformvm::txs::fee;
namespace gas = node::vms::components::gas;
namespace secp = utxo::secp256k1fx;
using nlohmann::json;

// Requests larger than this are refused before parsing.
constexpr size_t maxBodyBytes = 8 << 20;
// Caps the UTXOs in one getUTXOs page and also the number of addresses one such request may name.
constexpr uint32_t maxPage = 1024;

// One unspent output, keyed by utxoID in its map. The fields serve the checks and balance sums,
// while bytes is encoded once on creation and handed out by getUTXOs, so a change to the fields
// alone doesn't reach what clients see.
struct Node::Entry {
  ids::ID utxoID;
  ids::ID txID;
  uint32_t index = 0;
  ids::ID asset;
  uint64_t amount = 0;
  secp::OutputOwners owners;
  std::vector<uint8_t> bytes;  // the UTXO record as served
};

// What is remembered of an issued transaction, whatever the decision. The status is final when the
// record is stored; processingPolls only delays when getTxStatus reveals it.
struct Node::TxRecord {
  std::vector<uint8_t> bytes;
  std::string status;
  std::string reason;
  int processingPolls = 0;
};

namespace {

// Transaction IDs, funding IDs and the default asset and chain IDs all come from this hash, so
// equal bytes give equal IDs on every run.
ids::ID hashID(std::span<const uint8_t> b) { return ids::ID(crypto::hash::ComputeHash256Array(b)); }

// Builds the served form of a UTXO: one type-kind byte, one shape-kind byte, then the built
// message holding transaction ID, index, asset and the encoded output. The two leading bytes sit
// outside the message, so offsets within it don't count them.
Result<std::vector<uint8_t>> utxoRecord(const ids::ID& txID, uint32_t index, const ids::ID& asset,
                                        std::span<const uint8_t> out) {
  auto b = qeb::NewBuilder(128 + out.size());
  auto o = b->StartObject(utxo::wire::SizeUTXO);
  o.SetBytesFixed(utxo::wire::OffsetUTXO_TxID, txID.span());
  o.SetUint32(utxo::wire::OffsetUTXO_OutputIndex, index);
  o.SetBytesFixed(utxo::wire::OffsetUTXO_AssetID, asset.span());
  o.SetBytes(utxo::wire::OffsetUTXO_Output, out);
  o.FinishAsRoot();
  auto msg = b->Finish();
  if (!msg) return Fail(msg.error());
  std::vector<uint8_t> rec = {static_cast<uint8_t>(utxo::wire::TypeKind::TypeKindReserved),
                              static_cast<uint8_t>(utxo::wire::ShapeKind::ShapeKindUTXO)};
  rec.insert(rec.end(), msg->begin(), msg->end());
  return rec;
}

std::string rpcReply(const json& id, const json& result) {
  json r = {{"jsonrpc", "2.0"}, {"result", result}, {"id", id}};
  return r.dump();
}

std::string rpcError(const json& id, int code, std::string_view message) {
  json r = {{"jsonrpc", "2.0"}, {"error", {{"code", code}, {"message", message}}}, {"id", id}};
  return r.dump();
}

// Expects params to be an object, which Handle has checked. An absent member and one of another
// JSON type give the same error; an empty string passes and is left to the caller's parser.
Result<std::string> stringMember(const json& params, const char* name) {
  auto it = params.find(name);
  if (it == params.end() || !it->is_string()) return Fail(Error::New(fmt::format("missing string member {:?}", name)));
  return it->get<std::string>();
}

Result<ids::ID> idMember(const json& params, const char* name) {
  auto s = stringMember(params, name);
  if (!s) return Fail(s.error());
  return ids::FromString(*s);
}

// A limit is a quoted decimal (or a bare number); out-of-range values take
// the node's page size.
uint32_t pageLimit(const json& params) {
  // Zero stands for "no usable limit" and ends up as maxPage, as do a negative number, a fraction
  // and a string with a non-digit. For example "50" gives 50, while "0", "5000" and -3 give 1024.
  auto it = params.find("limit");
  uint64_t v = 0;
  if (it != params.end()) {
    if (it->is_number_unsigned()) v = it->get<uint64_t>();
    if (it->is_string()) {
      const auto& s = it->get_ref<const std::string&>();
      // At most ten digits are let through, so the largest value is 9999999999 and std::stoull can
      // neither overflow nor throw.
      if (!s.empty() && s.size() < 11 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        v = std::stoull(s);
      }
    }
  }
  if (v == 0 || v > maxPage) return maxPage;
  return static_cast<uint32_t>(v);
}

// UTC with whole seconds; the trailing Z is literal text in the format, which holds because gmtime
// is used and not local time.
std::string nowRFC3339() {
  std::time_t t = std::time(nullptr);
  return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", fmt::gmtime(t));
}

// Recovers the signer of every slot and checks it against the owners the
// input's signature indices name.
Result<void> verifySigs(std::span<const uint8_t> unsignedBytes, const std::vector<uint32_t>& sigIndices,
                        const secp::OutputOwners& owners, const secp::Credential& cred) {
  // Signatures and indices pair up by position, so the counts must agree before the loop reads
  // cred.Sigs[i].
  if (sigIndices.size() != cred.Sigs.size()) {
    return Fail(Error::New(fmt::format("credential has {} signatures, input wants {}", cred.Sigs.size(),
                                       sigIndices.size())));
  }
  // With the strict ordering checked below, this count means that at least Threshold different
  // owner positions signed. With threshold 2 and three addresses, indices {0, 2} pass, {0} is too
  // few and {1, 1} fails on order.
  if (sigIndices.size() < owners.Threshold) return Fail(Error::New("not enough signatures for the owner's threshold"));
  for (size_t i = 0; i < sigIndices.size(); ++i) {
    // Strictly rising indices rule out one owner's signature being counted twice towards the
    // threshold.
    if (i > 0 && sigIndices[i] <= sigIndices[i - 1]) return Fail(Error::New("signature indices not sorted and unique"));
    // Must come before the address lookup below, which indexes Addrs without a bounds check.
    if (sigIndices[i] >= owners.Addrs.size()) return Fail(Error::New("signature index out of range"));
    // No public key travels with the signature: it is recovered from the unsigned bytes, and its
    // address must equal the owner's. Other bytes than those signed would yield a different key
    // and so fail the comparison.
    auto pub = crypto::secp256k1::RecoverPublicKey(unsignedBytes, cred.Sigs[i]);
    if (!pub) return Fail(Errorf("signature {} does not recover: {}", i, pub.error()));
    if (pub->Address() != owners.Addrs[sigIndices[i]]) return Fail(Error::New(fmt::format("signature {} is not by the owner", i)));
  }
  return {};
}

}  // namespace

Node::Node() : Node(Config{}) {}

// Fills in the identity fields the caller left empty with fixed values, so that two nodes with
// default configs agree on their IDs. Values given by the caller are kept.
Node::Node(Config cfg) : cfg_(std::move(cfg)) {
  if (cfg_.NodeID == ids::NodeID{}) {
    // Gives the bytes 0xD0, 0xD1, 0xD2 and so on, a recognisable ID that is not the empty one.
    for (size_t i = 0; i < cfg_.NodeID.size(); ++i) cfg_.NodeID[i] = static_cast<uint8_t>(0xD0 + i);
  }
  if (cfg_.StakingAssetID == ids::Empty) {
    std::string seed = "devnode staking asset";
    cfg_.StakingAssetID = hashID(std::span(reinterpret_cast<const uint8_t*>(seed.data()), seed.size()));
  }
  // Filled in even when HasXChain is false; the methods test that flag themselves before they use
  // the ID.
  if (cfg_.XChainID == ids::Empty) {
    std::string seed = "devnode exchange chain";
    cfg_.XChainID = hashID(std::span(reinterpret_cast<const uint8_t*>(seed.data()), seed.size()));
  }
  // These settings stay fixed for the node's life. platform.getFeeConfig reports them, and the fee
  // check uses the same weights, so a client computing its fee from the reply arrives at the
  // node's own figures.
  feeConfig_.Weights = gas::Dimensions{};
  feeConfig_.Weights[gas::Bandwidth] = 1;
  feeConfig_.Weights[gas::DBRead] = 1000;
  feeConfig_.Weights[gas::DBWrite] = 1000;
  feeConfig_.Weights[gas::Compute] = 4;
  feeConfig_.MaxCapacity = 1000000;
  feeConfig_.MaxPerSecond = 100000;
  feeConfig_.TargetPerSecond = 50000;
  feeConfig_.MinPrice = 1;
  feeConfig_.ExcessConversionConstant = 2164043;
  // Starts at the MinPrice set above. From here on it moves only through SetGasPrice, not with
  // load.
  gasPrice_ = 1;
}

// The server thread's handler uses this object, so it has to be joined before any member is
// destroyed.
Node::~Node() { Stop(); }

// Binds on the calling thread so that a taken port comes back as an error here, and only then
// hands the listening to a thread. Calling it again while running fails; after Stop it may be
// called again, with the chain state kept.
Result<int> Node::Start(int port) {
  if (server_) return Fail(Error::New("devnode: already started"));
  server_ = std::make_unique<httplib::Server>();
  server_->set_payload_max_length(maxBodyBytes);
  // The reply's content type follows the HTTP status: JSON-RPC errors travel with status 200 and
  // are JSON, while 413 and 500 carry plain text.
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    auto [status, body] = Handle(req.path, req.body);
    res.status = status;
    res.set_content(body, status == 200 ? "application/json" : "text/plain");
  };
  for (const char* p : {"/v1/info", "/v1/bc/P", "/v1/P"}) server_->Post(p, handler);
  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
  } else {
    port_ = server_->bind_to_port("127.0.0.1", port) ? port : -1;
  }
  // Dropping the server on failure clears the "already started" mark, so the caller can try
  // another port.
  if (port_ <= 0) {
    server_.reset();
    return Fail(Error::New(fmt::format("devnode: cannot listen on 127.0.0.1:{}", port)));
  }
  // The port is bound by now. The loop below waits until the server reports that it runs, so a
  // caller may send requests, or call Stop, as soon as Start returns.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return port_;
}

// Does nothing on a node that isn't running, so the destructor may follow an explicit call. The
// order matters: stop ends the listening loop, join waits for the thread to leave it, and only
// then may the server object go.
void Node::Stop() {
  if (!server_) return;
  server_->stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
}

// Useful only after a successful Start, since port_ is 0 until then.
std::string Node::URI() const { return fmt::format("http://127.0.0.1:{}", port_); }

// Stores one output under the ID derived from its transaction and index; an entry with the same ID
// is replaced. The caller holds mu_ and picks the map, the platform chain's own or a source
// chain's.
void Node::addUTXO(std::map<ids::ID, std::shared_ptr<Entry>>& set, const ids::ID& txID, uint32_t index,
                   const ids::ID& asset, uint64_t amount, const std::vector<ids::ShortID>& owners,
                   std::vector<uint8_t> outBytes) {
  auto e = std::make_shared<Entry>();
  e->txID = txID;
  e->index = index;
  e->utxoID = utxo::UTXOID(txID, index).InputID();
  e->asset = asset;
  e->amount = amount;
  // Gives the entry a threshold of 1, which is right for funding. verifyAndCommit overwrites the
  // owners afterwards with those of the real output.
  e->owners = secp::OutputOwners(0, 1, owners);
  auto rec = utxoRecord(txID, index, asset, outBytes);
  if (!rec) return;  // a record we wrote ourselves always fits
  e->bytes = std::move(*rec);
  // The move happens inside the assignment, after the key has been read, so using e on both sides
  // is fine.
  set[e->utxoID] = std::move(e);
}

// Invents a transaction ID for each call and adds the amounts as its outputs. A first call with
// {5, 7} hashes "devnode funding 0" and creates outputs 0 and 1 worth 5 and 7. No transaction
// record is made, so Status knows nothing of that ID.
void Node::Fund(const ids::ShortID& addr, const std::vector<uint64_t>& amounts, const ids::ID& sourceChain) {
  std::lock_guard lock(mu_);
  // The counter keeps the IDs of two calls apart even when address and amounts are the same;
  // without it the second call would replace the first one's UTXOs.
  std::string seed = fmt::format("devnode funding {}", fundCounter_++);
  ids::ID txID = hashID(std::span(reinterpret_cast<const uint8_t*>(seed.data()), seed.size()));
  // UTXOs put under a source chain are listed by getUTXOs for that chain only. They don't count in
  // Balance or UTXOCount, and verifyAndCommit doesn't look there for inputs.
  auto& set = sourceChain == ids::Empty ? utxos_ : atomic_[sourceChain];
  for (uint32_t i = 0; i < amounts.size(); ++i) {
    secp::TransferOutput out;
    out.Amt = amounts[i];
    out.OutputOwners = secp::OutputOwners(0, 1, {addr});
    auto b = out.Bytes();
    if (!b) continue;
    addUTXO(set, txID, i, cfg_.StakingAssetID, amounts[i], {addr}, std::move(*b));
  }
}

void Node::AddChain(const ChainRecord& c) {
  std::lock_guard lock(mu_);
  chains_.push_back(c);
}

// A method has at most one fault at a time, so a second call replaces the first along with its
// remaining count. Use the full method name, such as platform.issueTx.
void Node::SetFault(std::string_view method, Fault f) {
  std::lock_guard lock(mu_);
  faults_[std::string(method)] = std::move(f);
}

void Node::ClearFaults() {
  std::lock_guard lock(mu_);
  faults_.clear();
}

// Applies from the next transaction issued; decisions already stored are not made again. The price
// isn't held to MinPrice.
void Node::SetGasPrice(uint64_t price) {
  std::lock_guard lock(mu_);
  gasPrice_ = price;
}

uint64_t Node::GasPrice() const {
  std::lock_guard lock(mu_);
  return gasPrice_;
}

std::vector<ChainRecord> Node::Chains() const {
  std::lock_guard lock(mu_);
  return chains_;
}

// Lists networks created by committed transactions, in ID order rather than order of creation.
std::vector<ids::ID> Node::Networks() const {
  std::lock_guard lock(mu_);
  std::vector<ids::ID> out;
  for (const auto& [id, _] : networkOwners_) out.push_back(id);
  return out;
}

// Gives the stored decision straight away, even while getTxStatus still answers Processing, and
// doesn't use up one of those polls.
std::string Node::Status(const ids::ID& txID) const {
  std::lock_guard lock(mu_);
  auto it = txs_.find(txID);
  return it == txs_.end() ? "" : it->second->status;
}

std::string Node::Reason(const ids::ID& txID) const {
  std::lock_guard lock(mu_);
  auto it = txs_.find(txID);
  return it == txs_.end() ? "" : it->second->reason;
}

// Counts requests that were well formed enough to carry a method name, including those a fault
// answered and those naming an unknown method.
size_t Node::Calls(std::string_view method) const {
  std::lock_guard lock(mu_);
  auto it = calls_.find(method);
  return it == calls_.end() ? 0 : it->second;
}

size_t Node::UTXOCount() const {
  std::lock_guard lock(mu_);
  return utxos_.size();
}

// Adds up amounts over all assets and counts an output in full for each of its owners, whatever
// its threshold. platform.getBalance keeps the assets apart.
uint64_t Node::Balance(const ids::ShortID& addr) const {
  std::lock_guard lock(mu_);
  uint64_t sum = 0;
  for (const auto& [_, e] : utxos_) {
    if (std::find(e->owners.Addrs.begin(), e->owners.Addrs.end(), addr) != e->owners.Addrs.end()) sum += e->amount;
  }
  return sum;
}

// Returns the fault for this call and uses up one of its times; the caller holds mu_. With Times 2
// the first call leaves 1, the second removes the entry and the third finds none. A Times of zero
// or less is never counted down.
std::optional<Fault> Node::takeFault(const std::string& method) {
  auto it = faults_.find(method);
  if (it == faults_.end()) return std::nullopt;
  // Copied first, because the erase below would end the life of the entry.
  Fault f = it->second;
  if (it->second.Times > 0 && --it->second.Times == 0) faults_.erase(it);
  return f;
}

// Checks the envelope, applies faults, runs the method and wraps the outcome. Parsing is done
// before the lock is taken, so a large or malformed body doesn't hold up other callers.
std::pair<int, std::string> Node::Handle(std::string_view path, std::string_view body) {
  // The HTTP server has the same limit; this test covers callers that come here directly.
  if (body.size() > maxBodyBytes) return {413, "request too large"};
  // The last argument turns parse exceptions off, and bad input shows up as a discarded value
  // instead. Its id can't be known, so the error carries null.
  json req = json::parse(body, nullptr, false);
  if (req.is_discarded() || !req.is_object()) return {200, rpcError(nullptr, -32700, "parse error")};
  json id = req.contains("id") ? req["id"] : json(nullptr);
  auto ver = req.find("jsonrpc");
  auto m = req.find("method");
  if (ver == req.end() || *ver != "2.0" || m == req.end() || !m->is_string()) {
    return {200, rpcError(id, -32600, "invalid request")};
  }
  json params = req.contains("params") ? req["params"] : json::object();
  if (!params.is_object()) return {200, rpcError(id, -32602, "params must be an object")};
  std::string method = m->get<std::string>();

  // Held until the reply is built. The mutex isn't recursive, so nothing reached from dispatch may
  // call a public method that locks, such as Status or GasPrice.
  std::lock_guard lock(mu_);
  ++calls_[method];
  // The fault is used up here, before the parameters are looked at. A one-time Abort is therefore
  // gone even if the request then fails on an undecodable transaction.
  if (auto f = takeFault(method)) {
    if (f->Kind == FaultKind::HTTP500) return {500, f->Message};
    if (f->Kind == FaultKind::RPCError) return {200, rpcError(id, -32000, f->Message)};
    // Parks the other kinds under a suffixed key, for instance "platform.issueTx#", where issueTx
    // and getTx look for them. A method that doesn't look answers as usual.
    faults_[method + "#"] = *f;  // consumed by the method itself
  }
  Result<json> r = [&]() -> Result<json> {
    try {
      // The JSON library throws when a member has the wrong type, for example a number as
      // "encoding". Catching it here turns that into an RPC error instead of letting it escape
      // into the server.
      return dispatch(std::string(path), method, params);
    } catch (const json::exception& e) {
      return Fail(Error::New(fmt::format("invalid params: {}", e.what())));
    }
  }();
  // Removes the parked fault whether or not the method used it, so it can't leak into the next
  // call.
  faults_.erase(method + "#");
  if (!r) {
    // The code is chosen by the message's opening words, so the text at the end of dispatch has to
    // keep them.
    if (r.error().message().starts_with("method not found")) return {200, rpcError(id, -32601, r.error().message())};
    return {200, rpcError(id, -32000, r.error().message())};
  }
  return {200, rpcReply(id, *r)};
}

// Picks the method by path and name together: a known method on the wrong path, such as
// platform.getUTXOs on /v1/P, falls through to "method not found". The caller holds mu_.
Result<json> Node::dispatch(const std::string& path, const std::string& method, const json& params) {
  if (path == "/v1/info") {
    if (method == "info.getNodeID") return json{{"nodeID", cfg_.NodeID.String()}};
    if (method == "info.getNetworkID") return json{{"networkID", std::to_string(cfg_.NetworkID)}};
    if (method == "info.getBlockchainID") {
      auto alias = stringMember(params, "alias");
      if (!alias) return Fail(alias.error());
      if (*alias == "P") return json{{"blockchainID", constants::PlatformChainID.String()}};
      if (*alias == "X" && cfg_.HasXChain) return json{{"blockchainID", cfg_.XChainID.String()}};
      return Fail(Error::New(fmt::format("there is no ID with alias: {}", *alias)));
    }
  } else if (path == "/v1/P") {
    if (method == "platform.getBalance") return getBalance(params);
  } else if (path == "/v1/bc/P") {
    if (method == "platform.getUTXOs") return getUTXOs(params);
    if (method == "platform.getStakingAssetID") {
      auto net = idMember(params, "netID");
      if (!net) return Fail(net.error());
      if (*net != constants::PrimaryNetworkID) return Fail(Error::New("network has no staking asset here"));
      return json{{"assetID", cfg_.StakingAssetID.String()}};
    }
    if (method == "platform.getFeeConfig") {
      const auto& w = feeConfig_.Weights;
      // The weights go out as a four-element array in index order, the same indexing the fee check
      // uses.
      return json{{"weights", {w[0], w[1], w[2], w[3]}},
                  {"maxCapacity", feeConfig_.MaxCapacity},
                  {"maxPerSecond", feeConfig_.MaxPerSecond},
                  {"targetPerSecond", feeConfig_.TargetPerSecond},
                  {"minPrice", feeConfig_.MinPrice},
                  {"excessConversionConstant", feeConfig_.ExcessConversionConstant}};
    }
    if (method == "platform.getFeeState") {
      // Capacity is reported as full and excess as 0 whatever has been issued; only the price and
      // the timestamp vary.
      return json{{"capacity", feeConfig_.MaxCapacity}, {"excess", 0}, {"price", gasPrice_}, {"timestamp", nowRFC3339()}};
    }
    if (method == "platform.getBlockchains") return getBlockchains();
    if (method == "platform.issueTx") return issueTx(params);
    if (method == "platform.getTxStatus") return getTxStatus(params);
    if (method == "platform.getTx") return getTx(params);
  }
  return Fail(Error::New(fmt::format("method not found: {} on {}", method, path)));
}

// Returns an empty string if formatting fails, so callers get no error to handle.
std::string Node::formatAddress(const ids::ShortID& a) const {
  auto s = address::Format("P", constants::GetHRP(cfg_.NetworkID), a.span());
  return s ? *s : "";
}

// Accepts only addresses with the alias P and this network's prefix, so an address made for
// another network is refused even though its bytes would decode.
Result<ids::ShortID> Node::parseAddress(std::string_view text) const {
  auto p = address::Parse(text);
  if (!p) return Fail(Errorf("couldn't parse address {:?}: {}", std::string(text), p.error()));
  if (p->chain_alias != "P") return Fail(Error::New(fmt::format("address {:?} is not on chain P", std::string(text))));
  if (p->hrp != constants::GetHRP(cfg_.NetworkID)) {
    return Fail(Error::New(fmt::format("address {:?} has the wrong prefix", std::string(text))));
  }
  auto a = ids::ToShortID(p->bytes);
  if (!a) return Fail(a.error());
  return *a;
}

// Lists UTXOs page by page. With addresses A and B, where A owns u1 and u2 and B owns u3, a limit
// of 2 gives u1 and u2 with end index (A, u2). Passing that back gives u3 with (B, u3), and a
// third call gives no rows and the same index again, which ends the walk.
Result<json> Node::getUTXOs(const json& params) {
  auto addrsIt = params.find("addresses");
  if (addrsIt == params.end() || !addrsIt->is_array() || addrsIt->empty()) return Fail(Error::New("no addresses given"));
  if (addrsIt->size() > maxPage) return Fail(Error::New("too many addresses"));
  std::vector<ids::ShortID> addrs;
  for (const auto& a : *addrsIt) {
    if (!a.is_string()) return Fail(Error::New("address must be a string"));
    auto sa = parseAddress(a.get<std::string>());
    if (!sa) return Fail(sa.error());
    addrs.push_back(*sa);
  }
  std::string source = params.value("sourceChain", std::string());
  // Points at the map to read, so none of it is copied. The static empty map stands in for a
  // source chain that has had no funding, which gives an empty page and not an error.
  const std::map<ids::ID, std::shared_ptr<Entry>>* set = &utxos_;
  static const std::map<ids::ID, std::shared_ptr<Entry>> none;
  if (!source.empty()) {
    ids::ID src;
    if (source == "X") {
      src = cfg_.XChainID;
    } else {
      auto s = ids::FromString(source);
      if (!s) return Fail(Errorf("couldn't parse sourceChain: {}", s.error()));
      src = *s;
    }
    // With HasXChain false this refuses any source chain, even one naming the configured ID.
    if (!cfg_.HasXChain || src != cfg_.XChainID) return Fail(Error::New("unknown source chain"));
    auto it = atomic_.find(src);
    set = it == atomic_.end() ? &none : &it->second;
  }
  if (params.value("encoding", std::string("hex")) != "hex") return Fail(Error::New("unsupported encoding"));
  const uint32_t limit = pageLimit(params);

  // Pages run over (address position, UTXO ID) and resume after the start.
  std::optional<std::pair<size_t, ids::ID>> start;
  if (auto si = params.find("startIndex"); si != params.end() && si->is_object()) {
    std::string sa = si->value("address", std::string());
    std::string su = si->value("utxo", std::string());
    // Two empty strings mean the first page. If just one is given, both are parsed and the missing
    // one makes the request fail.
    if (!sa.empty() || !su.empty()) {
      auto a = parseAddress(sa);
      if (!a) return Fail(a.error());
      auto u = ids::FromString(su);
      if (!u) return Fail(Errorf("couldn't parse startIndex utxo: {}", u.error()));
      auto pos = std::find(addrs.begin(), addrs.end(), *a);
      if (pos == addrs.end()) return Fail(Error::New("startIndex address is not among the addresses"));
      // The cursor holds the address's position in this request, so a client must send the
      // addresses in the same order on each page.
      start = std::make_pair(static_cast<size_t>(pos - addrs.begin()), *u);
    }
  }

  json utxos = json::array();
  std::set<ids::ID> seen;
  // Where nothing is found, the end index repeats the start, or names the first address with the
  // empty ID if there was no start.
  std::string endAddr = formatAddress(start ? addrs[start->first] : addrs[0]);
  std::string endUTXO = start ? start->second.String() : ids::Empty.String();
  for (size_t ai = 0; ai < addrs.size() && utxos.size() < limit; ++ai) {
    if (start && ai < start->first) continue;
    for (const auto& [uid, e] : *set) {
      if (utxos.size() >= limit) break;
      // The comparison is strict because the start was already served. It applies to the start
      // address only; later addresses are read from the beginning of the map. Map order is ID
      // order, which is what makes resuming possible.
      if (start && ai == start->first && !(start->second < uid)) continue;
      const auto& owners = e->owners.Addrs;
      if (std::find(owners.begin(), owners.end(), addrs[ai]) == owners.end()) continue;
      // Drops the repeat when one output belongs to two of the addresses. It must follow the owner
      // test: marking an output before that would hide it from the later address that does own it.
      if (!seen.insert(uid).second) continue;
      auto hex = formatting::Encode(formatting::Encoding::Hex, e->bytes);
      if (!hex) return Fail(hex.error());
      utxos.push_back(*hex);
      endAddr = formatAddress(addrs[ai]);
      endUTXO = uid.String();
    }
  }
  return json{{"numFetched", std::to_string(utxos.size())},
              {"utxos", utxos},
              {"endIndex", {{"address", endAddr}, {"utxo", endUTXO}}},
              {"encoding", "hex"}};
}

// Takes addresses in the plain short-ID form, not the P-prefixed form getUTXOs wants. An output
// owned by several of the addresses is counted once.
Result<json> Node::getBalance(const json& params) {
  auto addrsIt = params.find("addresses");
  if (addrsIt == params.end() || !addrsIt->is_array() || addrsIt->empty()) return Fail(Error::New("no addresses given"));
  std::vector<ids::ShortID> addrs;
  for (const auto& a : *addrsIt) {
    if (!a.is_string()) return Fail(Error::New("address must be a string"));
    auto sa = ids::ShortFromString(a.get<std::string>());
    if (!sa) return Fail(Errorf("couldn't parse address {:?}: {}", a.get<std::string>(), sa.error()));
    addrs.push_back(*sa);
  }
  uint64_t total = 0;
  json utxoIDs = json::array();
  std::map<std::string, uint64_t> perAsset;
  for (const auto& [uid, e] : utxos_) {
    bool mine = std::any_of(addrs.begin(), addrs.end(), [&](const ids::ShortID& a) {
      return std::find(e->owners.Addrs.begin(), e->owners.Addrs.end(), a) != e->owners.Addrs.end();
    });
    if (!mine) continue;
    // The lookup creates a missing asset at zero. A sum that doesn't fit 64 bits fails the
    // request.
    auto sum = math::Add(perAsset[e->asset.String()], e->amount);
    if (!sum) return Fail(sum.error());
    perAsset[e->asset.String()] = *sum;
    // Takes over the running sum instead of adding to it: staking outputs of 5 and 7 set it to 5
    // and then 12.
    if (e->asset == cfg_.StakingAssetID) total = *sum;
    utxoIDs.push_back({{"txID", e->txID.String()}, {"outputIndex", e->index}});
  }
  json balances = json::object();
  // Amounts are sent as strings, since many JSON readers lose precision on integers above 2^53.
  for (const auto& [k, v] : perAsset) balances[k] = std::to_string(v);
  const std::string t = std::to_string(total);
  return json{{"balance", t},
              {"unlocked", t},
              {"lockedStakeable", "0"},
              {"lockedNotStakeable", "0"},
              {"balances", balances},
              {"unlockeds", balances},
              {"lockedStakeables", json::object()},
              {"lockedNotStakeables", json::object()},
              {"utxoIDs", utxoIDs}};
}

Result<json> Node::getBlockchains() {
  json rows = json::array();
  for (const auto& c : chains_) {
    rows.push_back({{"id", c.ID.String()},
                    {"name", c.Name},
                    {"networkID", c.NetworkID.String()},
                    {"vmID", c.VMID.String()}});
  }
  return json{{"blockchains", rows}};
}

// Decides the transaction within the call and stores the outcome. The reply is the ID even when
// the transaction was aborted, so callers learn the decision from getTxStatus; only undecodable
// input or a repeat fails here.
Result<json> Node::issueTx(const json& params) {
  auto text = stringMember(params, "tx");
  if (!text) return Fail(text.error());
  std::string enc = params.value("encoding", std::string("hex"));
  if (enc != "hex") return Fail(Error::New("unsupported encoding"));
  auto bytes = formatting::Decode(formatting::Encoding::Hex, *text);
  if (!bytes) return Fail(Errorf("couldn't decode tx: {}", bytes.error()));
  const ids::ID txID = hashID(*bytes);
  // Holds for aborted and dropped transactions too: the same bytes can't be tried a second time.
  if (txs_.contains(txID)) return Fail(Error::New(fmt::format("transaction {} already issued", txID.String())));

  auto rec = std::make_shared<TxRecord>();
  rec->bytes = *bytes;
  std::optional<Fault> f;
  if (auto it = faults_.find("platform.issueTx#"); it != faults_.end()) f = it->second;
  // Abort and Drop skip verification altogether, so the inputs stay unspent and another
  // transaction may use them.
  if (f && f->Kind == FaultKind::Abort) {
    rec->status = "Aborted";
    rec->reason = f->Message;
  } else if (f && f->Kind == FaultKind::Drop) {
    rec->status = "Dropped";
    rec->reason = f->Message;
  } else {
    // Runs before any Processing fault is applied, so the UTXOs have already changed while the
    // status still lags behind.
    auto ok = verifyAndCommit(*bytes, txID);
    if (ok) {
      rec->status = "Committed";
    } else {
      rec->status = "Aborted";
      rec->reason = ok.error().message();
    }
    // With Polls 2 the next two status calls answer Processing and the third gives the decision
    // made above.
    if (f && f->Kind == FaultKind::Processing) rec->processingPolls = f->Polls;
  }
  txs_[txID] = rec;
  return json{{"txID", txID.String()}};
}

Result<json> Node::getTxStatus(const json& params) {
  auto id = idMember(params, "txID");
  if (!id) return Fail(id.error());
  auto it = txs_.find(*id);
  if (it == txs_.end()) return json{{"status", "Unknown"}};
  auto& rec = *it->second;
  // Each query uses up one poll, whoever asks, so two clients polling the same transaction share
  // the count.
  if (rec.processingPolls > 0) {
    --rec.processingPolls;
    return json{{"status", "Processing"}};
  }
  json r = {{"status", rec.status}};
  if (!rec.reason.empty()) r["reason"] = rec.reason;
  return r;
}

Result<json> Node::getTx(const json& params) {
  auto id = idMember(params, "txID");
  if (!id) return Fail(id.error());
  auto it = txs_.find(*id);
  // Aborted and dropped transactions are reported as not found, although their bytes are kept.
  if (it == txs_.end() || it->second->status != "Committed") return Fail(Error::New("couldn't get tx: not found"));
  const std::vector<uint8_t>* b = &it->second->bytes;
  // Declared outside the branch because b may point to it until the encoding below is done.
  std::vector<uint8_t> other;
  if (auto f = faults_.find("platform.getTx#"); f != faults_.end() && f->second.Kind == FaultKind::WrongTx) {
    other = *b;
    other.push_back(0);  // still parses as the same transaction, but hashes differently
    b = &other;
  }
  auto hex = formatting::Encode(formatting::Encoding::Hex, *b);
  if (!hex) return Fail(hex.error());
  return json{{"tx", *hex}, {"encoding", "hex"}};
}

// Runs all checks on signatures, amounts and fee before the first write, so a transaction that
// fails one of them leaves the state as it was. The caller holds mu_.
Result<void> Node::verifyAndCommit(const std::vector<uint8_t>& bytes, const ids::ID& txID) {
  auto parsed = txs::Parse(std::span<const uint8_t>(bytes));
  if (!parsed) return Fail(Errorf("couldn't parse tx: {}", parsed.error()));
  txs::Tx& tx = *parsed;
  if (tx.ID() != txID) return Fail(Error::New("transaction ID does not match its bytes"));
  auto spending = std::dynamic_pointer_cast<const txs::spendingTx>(tx.Unsigned);
  auto cnt = std::dynamic_pointer_cast<const txs::CreateNetworkTx>(tx.Unsigned);
  auto cct = std::dynamic_pointer_cast<const txs::CreateChainTx>(tx.Unsigned);
  auto base = std::dynamic_pointer_cast<const txs::BaseTx>(tx.Unsigned);
  // Must come before spending is used: the cast above yields null for a kind that doesn't spend,
  // and the kinds accepted here all do.
  if (!cnt && !cct && !base) return Fail(Error::New(fmt::format("unsupported transaction kind {}", tx.Unsigned->TypeName())));
  if (spending->NetworkID() != cfg_.NetworkID) return Fail(Error::New("wrong network ID"));
  if (spending->BlockchainID() != constants::PlatformChainID) return Fail(Error::New("wrong blockchain ID"));

  const auto unsignedBytes = tx.Unsigned->Bytes();
  const auto ins = spending->Inputs();
  const auto outs = spending->Outputs();
  // Credential i belongs to input i; a chain creation adds one at the end for its network's
  // owners. With two inputs it needs three credentials.
  const size_t wantCreds = ins.size() + (cct ? 1 : 0);
  if (tx.Creds.size() != wantCreds) {
    return Fail(Error::New(fmt::format("transaction has {} credentials, want {}", tx.Creds.size(), wantCreds)));
  }

  // Sums per asset of what goes in and what comes out, compared once the fee is known. The spent
  // IDs are only gathered here and erased at commit.
  std::map<ids::ID, uint64_t> consumed, produced;
  std::set<ids::ID> spent;
  for (size_t i = 0; i < ins.size(); ++i) {
    const auto& in = ins[i];
    // Strict order also bars naming one UTXO twice. Nothing is erased until commit, so a repeat
    // would otherwise be found again and counted twice.
    if (i > 0 && ins[i - 1].UTXOID.Compare(in.UTXOID) >= 0) return Fail(Error::New("inputs not sorted and unique"));
    const ids::ID uid = in.UTXOID.InputID();
    auto it = utxos_.find(uid);
    if (it == utxos_.end()) return Fail(Error::New(fmt::format("input {} spends an unknown UTXO", i)));
    const Entry& e = *it->second;
    auto* ti = dynamic_cast<const secp::TransferInput*>(in.In.get());
    if (!ti) return Fail(Error::New(fmt::format("input {} has an unsupported type", i)));
    // The input states its own asset and amount. They must equal the stored ones, or the sums and
    // the signed content would disagree with the state.
    if (in.Asset.ID != e.asset || ti->Amt != e.amount) return Fail(Error::New(fmt::format("input {} does not match its UTXO", i)));
    auto* cred = dynamic_cast<const secp::Credential*>(tx.Creds[i].get());
    if (!cred) return Fail(Error::New(fmt::format("credential {} has an unsupported type", i)));
    if (auto r = verifySigs(unsignedBytes, ti->Input.SigIndices, e.owners, *cred); !r) {
      return Fail(Errorf("input {}: {}", i, r.error().message()));
    }
    auto sum = math::Add(consumed[e.asset], e.amount);
    if (!sum) return Fail(sum.error());
    consumed[e.asset] = *sum;
    spent.insert(uid);
  }
  std::vector<secp::TransferOutput> newOuts;
  for (size_t i = 0; i < outs.size(); ++i) {
    auto* to = dynamic_cast<const secp::TransferOutput*>(outs[i].Out.get());
    if (!to) return Fail(Error::New(fmt::format("output {} has an unsupported type", i)));
    // A threshold of zero or above the number of addresses could never be met properly by later
    // signatures, so such an output is refused now.
    if (to->OutputOwners.Threshold == 0 || to->OutputOwners.Threshold > to->OutputOwners.Addrs.size()) {
      return Fail(Error::New(fmt::format("output {} has an unspendable owner", i)));
    }
    auto sum = math::Add(produced[outs[i].Asset.ID], to->Amt);
    if (!sum) return Fail(sum.error());
    produced[outs[i].Asset.ID] = *sum;
    // Kept in the order of outs, so the commit can use one index for both lists.
    newOuts.push_back(*to);
  }

  // The complexity the fee is charged for, as a node with dynamic fees
  // computes it.
  auto inC = fee::InputComplexity(ins);
  if (!inC) return Fail(inC.error());
  auto outC = fee::OutputComplexity(outs);
  if (!outC) return Fail(outC.error());
  gas::Dimensions dynamic;
  // Collects the bytes whose number varies from one transaction to the next: the memo here, and
  // for a chain also its name, genesis and fx IDs.
  dynamic[gas::Bandwidth] = spending->Memo().size();
  Result<gas::Dimensions> total = gas::Dimensions{};
  // Filled in during the checks but added to chains_ only at commit.
  ChainRecord chain;
  if (cnt) {
    auto owner = cnt->Owner();
    if (!owner) return Fail(Error::New("network has no owner"));
    // The owner recorded here has to sign for later chains on this network, so it needs a
    // threshold its addresses can reach.
    if (owner->Threshold == 0 || owner->Threshold > owner->Addrs.size()) return Fail(Error::New("unusable network owner"));
    auto oc = fee::OwnerComplexity(owner.get());
    if (!oc) return Fail(oc.error());
    total = fee::IntrinsicCreateNetworkTxComplexities.Add({*inC, *outC, dynamic, *oc});
  } else if (cct) {
    const ids::ID net = cct->ChainID();
    // The network must come from a transaction committed earlier on this node; its ID is that
    // transaction's ID.
    auto ownerIt = networkOwners_.find(net);
    if (ownerIt == networkOwners_.end()) return Fail(Error::New(fmt::format("network {} does not exist", net.String())));
    const auto authHolder = cct->ChainAuth();
    auto* auth = dynamic_cast<const secp::Input*>(authHolder.get());
    if (!auth) return Fail(Error::New("chain authorisation has an unsupported type"));
    // The last credential, which the count check above guarantees is there. It is checked against
    // the network's owners, not those of a UTXO.
    auto* cred = dynamic_cast<const secp::Credential*>(tx.Creds.back().get());
    if (!cred) return Fail(Error::New("authorisation credential has an unsupported type"));
    if (auto r = verifySigs(unsignedBytes, auth->SigIndices, ownerIt->second, *cred); !r) {
      return Fail(Errorf("network authorisation: {}", r.error().message()));
    }
    const auto root = cct->message().Root();
    auto name = root.Bytes(txs::offCreateChainName);
    auto genesis = root.Bytes(txs::offCreateChainGenesis);
    auto fxs = root.ListStride(txs::offCreateChainFxIDs, 32);
    auto vm = root.BytesFixedSlice(txs::offCreateChainVMID, 32);
    if (name.empty()) return Fail(Error::New("chain has no name"));
    chain.ID = txID;
    chain.Name.assign(name.begin(), name.end());
    chain.NetworkID = net;
    if (auto v = ids::ToID(vm)) chain.VMID = *v;
    // Adds to the memo size already there. A memo of 4 bytes, a name of 5, a genesis of 100 and
    // one fx ID of 32 make 141. After a failed addition the later ones are skipped and the error
    // is returned.
    auto bw = math::Add(dynamic[gas::Bandwidth], name.size());
    if (bw) bw = math::Add(*bw, genesis.size());
    if (bw) bw = math::Add(*bw, fxs.length() * 32);
    if (!bw) return Fail(bw.error());
    dynamic[gas::Bandwidth] = *bw;
    auto ac = fee::AuthComplexity(auth);
    if (!ac) return Fail(ac.error());
    total = fee::IntrinsicCreateChainTxComplexities.Add({*inC, *outC, dynamic, *ac});
  } else {
    total = fee::IntrinsicBaseTxComplexities.Add({*inC, *outC, dynamic});
  }
  if (!total) return Fail(total.error());
  // The weights turn the dimensions into one gas figure, and the price at the time of issue turns
  // that into the fee, in the staking asset.
  auto g = total->ToGas(feeConfig_.Weights);
  if (!g) return Fail(g.error());
  auto required = gas::Cost(*g, gasPrice_);
  if (!required) return Fail(required.error());

  for (const auto& [asset, out] : produced) {
    // Each asset must bring in at least what it pays out, plus the fee for the staking asset. With
    // 1000 in, 900 out and a fee of 100 the need is exactly 1000 and passes; a fee of 101 fails.
    // Any surplus is burned, not returned.
    uint64_t in = consumed.contains(asset) ? consumed[asset] : 0;
    uint64_t need = out;
    if (asset == cfg_.StakingAssetID) {
      auto n = math::Add(out, *required);
      if (!n) return Fail(n.error());
      need = *n;
    }
    if (in < need) return Fail(Error::New(fmt::format("insufficient funds: consumed {} < required {}", in, need)));
  }
  // The loop above charges the fee only if a staking output exists. Without this case, a
  // transaction that has none would pay nothing.
  if (!produced.contains(cfg_.StakingAssetID)) {
    uint64_t in = consumed.contains(cfg_.StakingAssetID) ? consumed[cfg_.StakingAssetID] : 0;
    if (in < *required) return Fail(Error::New(fmt::format("insufficient funds: consumed {} < fee {}", in, *required)));
  }

  // Commit.
  for (const auto& uid : spent) utxos_.erase(uid);
  // The output's position becomes its index, so the new UTXO IDs are those a client can work out
  // from the transaction ID alone.
  for (uint32_t i = 0; i < newOuts.size(); ++i) {
    auto b = newOuts[i].Bytes();
    if (!b) return Fail(b.error());
    addUTXO(utxos_, txID, i, outs[i].Asset.ID, newOuts[i].Amt, newOuts[i].OutputOwners.Addrs, std::move(*b));
    // Puts in the output's full owner record, because addUTXO assumed a threshold of 1. Without
    // it, one signature would be enough to spend a two-signature output.
    utxos_[utxo::UTXOID(txID, i).InputID()]->owners = newOuts[i].OutputOwners;
  }
  // A network takes the ID of the transaction that created it, which is what a later chain
  // creation names.
  if (cnt) networkOwners_[txID] = *cnt->Owner();
  if (cct) chains_.push_back(chain);
  return {};
}

}  // namespace kiv::devnode
