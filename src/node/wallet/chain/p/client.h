// The issuing client: sends a signed transaction to the node, waits for its
// decision, calls the caller's hooks and applies the transaction to the
// wallet's backend.
#ifndef KIV_NODE_WALLET_CHAIN_P_CLIENT_H_
#define KIV_NODE_WALLET_CHAIN_P_CLIENT_H_

#include <memory>

#include "errors/error.h"
#include "node/vms/platformvm/client.h"
#include "node/wallet/chain/p/backend.h"
#include "node/wallet/chain/p/wallet/wallet.h"

namespace kiv::node::wallet::chain::p {

// The node answered platform.issueTx with the ID of another transaction; its
// decision says nothing about ours, so nothing is awaited or applied.
inline constexpr Sentinel ErrIssuedTxIDMismatch{"node reported another transaction ID"};

class Client final : public p::wallet::Client {
 public:
  Client(std::shared_ptr<const vms::platformvm::Client> client, std::shared_ptr<Backend> backend)
      : client_(std::move(client)), backend_(std::move(backend)) {}

  // The store changes only once the node has committed the transaction: an
  // issue or wait error (aborted and dropped included) leaves it as it was
  // and is returned unchanged.
  Result<void> IssueTx(const txs::Tx& tx, p::wallet::OptionList options = {}) override;

 private:
  std::shared_ptr<const vms::platformvm::Client> client_;
  std::shared_ptr<Backend> backend_;
};

std::shared_ptr<p::wallet::Client> NewClient(std::shared_ptr<const vms::platformvm::Client> client,
                                             std::shared_ptr<Backend> backend);

// Makes the platform-chain wallet; the wallet synchronisation calls it.
using NewWalletFunc = std::shared_ptr<p::wallet::Wallet> (*)(std::shared_ptr<p::wallet::Client>,
                                                             std::shared_ptr<builder::Builder>,
                                                             std::shared_ptr<signer::Signer>);
inline constexpr NewWalletFunc NewWallet = &p::wallet::New;

}  // namespace kiv::node::wallet::chain::p

#endif  // KIV_NODE_WALLET_CHAIN_P_CLIENT_H_
