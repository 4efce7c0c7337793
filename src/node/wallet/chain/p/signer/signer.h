// The platform-chain transaction signer: one credential per input, and one
// more for a network owner's authorisation, each holding a 65-byte
// recoverable signature per slot that the keychain can sign.
#ifndef KIV_NODE_WALLET_CHAIN_P_SIGNER_SIGNER_H_
#define KIV_NODE_WALLET_CHAIN_P_SIGNER_SIGNER_H_

#include <memory>

#include "errors/error.h"
#include "ids/id.h"
#include "keychain/keychain.h"
#include "node/vms/platformvm/txs/helpers.h"
#include "node/vms/platformvm/txs/tx.h"
#include "node/vms/platformvm/txs/unsigned_tx.h"
#include "node/wallet/network/primary/common/context.h"
#include "node/wallet/network/primary/common/utxos.h"
#include "utxo/secp256k1fx/records.h"

namespace kiv::node::wallet::chain::p::signer {

namespace common = network::primary::common;
namespace txs = vms::platformvm::txs;

inline constexpr Sentinel ErrUnsupportedTxType{"unsupported tx type"};
inline constexpr Sentinel ErrUnknownInputType{"unknown input type"};
inline constexpr Sentinel ErrUnknownOutputType{"unknown output type"};
inline constexpr Sentinel ErrInvalidUTXOSigIndex{"invalid UTXO signature index"};
inline constexpr Sentinel ErrUnknownAuthType{"unknown auth type"};
inline constexpr Sentinel ErrUnknownOwnerType{"unknown owner type"};
inline constexpr Sentinel ErrUnknownCredentialType{"unknown credential type"};

// A slot equal to this is unsigned.
inline constexpr utxo::secp256k1fx::Signature emptySig{};

// What the signer needs of the wallet.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual Result<std::shared_ptr<const txs::Owner>> GetOwner(const common::Context& ctx,
                                                             const ids::ID& ownerID) const = 0;
  // database::ErrNotFound means the wallet does not hold the UTXO.
  virtual Result<common::UTXOPtr> GetUTXO(const common::Context& ctx, const ids::ID& sourceChainID,
                                          const ids::ID& utxoID) const = 0;
};

class Signer {
 public:
  virtual ~Signer() = default;
  // Fills tx's credentials and, on success, its signed bytes and ID. Slots
  // whose key the keychain lacks stay unsigned.
  virtual Result<void> Sign(const common::Context& ctx, txs::Tx& tx) const = 0;
};

class txSigner final : public Signer {
 public:
  txSigner(std::shared_ptr<const keychain::Keychain> kc, std::shared_ptr<const Backend> backend)
      : kc_(std::move(kc)), backend_(std::move(backend)) {}
  Result<void> Sign(const common::Context& ctx, txs::Tx& tx) const override;

 private:
  std::shared_ptr<const keychain::Keychain> kc_;
  std::shared_ptr<const Backend> backend_;
};

std::shared_ptr<Signer> New(std::shared_ptr<const keychain::Keychain> kc, std::shared_ptr<const Backend> backend);

// A new Tx of `utx` signed by `s`, or the signing error.
Result<std::shared_ptr<txs::Tx>> SignUnsigned(const common::Context& ctx, const Signer& s,
                                              std::shared_ptr<txs::UnsignedTx> utx);

}  // namespace kiv::node::wallet::chain::p::signer

#endif  // KIV_NODE_WALLET_CHAIN_P_SIGNER_SIGNER_H_
