// The local test node: a JSON-RPC 2.0 peer on 127.0.0.1 that answers the
// info and platform-chain methods the tool and the wallet call. It is strict:
// every issued transaction is parsed, its ID recomputed, its credentials
// checked by public-key recovery against the owners of what it spends (and,
// for a chain, of its network), its fee checked at the node's price, and only
// then committed to the in-memory state. Faults can be switched on per
// method so that tests reach the callers' error paths.
#ifndef KIV_DEVNODE_DEVNODE_H_
#define KIV_DEVNODE_DEVNODE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "errors/error.h"
#include "ids/id.h"
#include "ids/node_id.h"
#include "ids/short_id.h"
#include "node/vms/components/gas/config.h"
#include "utxo/secp256k1fx/records.h"

namespace httplib {
class Server;
}

namespace kiv::devnode {

struct Config {
  uint32_t NetworkID = 1337;
  ids::NodeID NodeID;
  ids::ID StakingAssetID;
  // The exchange chain's ID; with HasXChain false the node answers its alias
  // as an unknown one.
  bool HasXChain = true;
  ids::ID XChainID;
};

enum class FaultKind {
  HTTP500,     // the request is answered with status 500
  RPCError,    // a JSON-RPC error with Fault::Message
  Abort,       // platform.issueTx: the node decides Aborted with the message as reason
  Drop,        // platform.issueTx: the status stays Dropped
  Processing,  // platform.issueTx: Processing for Fault::Polls status calls, then the real decision
  WrongTx,     // platform.getTx: answers the bytes of another transaction
};

struct Fault {
  FaultKind Kind = FaultKind::RPCError;
  std::string Message = "injected fault";
  // How many calls the fault applies to; -1 for every call.
  int Times = -1;
  int Polls = 0;
};

struct ChainRecord {
  ids::ID ID;
  std::string Name;
  ids::ID NetworkID;
  ids::ID VMID;
};

class Node {
 public:
  Node();
  explicit Node(Config cfg);
  ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // Listens on 127.0.0.1:`port` (0 picks a free port) on a thread of its own
  // and returns the port.
  Result<int> Start(int port = 0);
  void Stop();
  std::string URI() const;

  // New UTXOs of the staking asset owned by `addr` alone, one per amount.
  // With a source chain they are atomic UTXOs exported from it to the
  // platform chain.
  void Fund(const ids::ShortID& addr, const std::vector<uint64_t>& amounts,
            const ids::ID& sourceChain = ids::Empty);
  // A chain the listing reports, as if created before.
  void AddChain(const ChainRecord& c);

  void SetFault(std::string_view method, Fault f);
  void ClearFaults();

  // Gas price the fee check uses and platform.getFeeState reports.
  void SetGasPrice(uint64_t price);
  uint64_t GasPrice() const;
  const node::vms::components::gas::Config& FeeConfig() const { return feeConfig_; }

  std::vector<ChainRecord> Chains() const;
  std::vector<ids::ID> Networks() const;
  // "Committed", "Aborted", ... or empty for an unknown transaction.
  std::string Status(const ids::ID& txID) const;
  std::string Reason(const ids::ID& txID) const;
  size_t Calls(std::string_view method) const;
  size_t UTXOCount() const;
  uint64_t Balance(const ids::ShortID& addr) const;
  const Config& config() const { return cfg_; }

  // One JSON-RPC request on `path`: the HTTP status and the body. The
  // server calls it; tests may too.
  std::pair<int, std::string> Handle(std::string_view path, std::string_view body);

 private:
  struct Entry;
  struct TxRecord;
  struct Decision;

  Result<nlohmann::json> dispatch(const std::string& path, const std::string& method,
                                  const nlohmann::json& params);
  Result<nlohmann::json> getUTXOs(const nlohmann::json& params);
  Result<nlohmann::json> getBalance(const nlohmann::json& params);
  Result<nlohmann::json> issueTx(const nlohmann::json& params);
  Result<nlohmann::json> getTx(const nlohmann::json& params);
  Result<nlohmann::json> getTxStatus(const nlohmann::json& params);
  Result<nlohmann::json> getBlockchains();
  // Checks a parsed transaction against the state; the error is the reason
  // the node aborts it.
  Result<void> verifyAndCommit(const std::vector<uint8_t>& bytes, const ids::ID& txID);
  std::optional<Fault> takeFault(const std::string& method);
  Result<ids::ShortID> parseAddress(std::string_view text) const;
  std::string formatAddress(const ids::ShortID& a) const;
  void addUTXO(std::map<ids::ID, std::shared_ptr<Entry>>& set, const ids::ID& txID, uint32_t index,
               const ids::ID& asset, uint64_t amount, const std::vector<ids::ShortID>& owners,
               std::vector<uint8_t> outBytes);

  Config cfg_;
  node::vms::components::gas::Config feeConfig_;
  uint64_t gasPrice_ = 0;

  mutable std::mutex mu_;
  std::map<ids::ID, std::shared_ptr<Entry>> utxos_;
  std::map<ids::ID, std::map<ids::ID, std::shared_ptr<Entry>>> atomic_;
  std::map<ids::ID, std::shared_ptr<TxRecord>> txs_;
  std::map<ids::ID, utxo::secp256k1fx::OutputOwners> networkOwners_;
  std::vector<ChainRecord> chains_;
  std::map<std::string, Fault, std::less<>> faults_;
  std::map<std::string, size_t, std::less<>> calls_;
  uint64_t fundCounter_ = 0;

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace kiv::devnode

#endif  // KIV_DEVNODE_DEVNODE_H_
