/*
 * Signs a platform-chain transaction in two stages. Visiting it by kind first turns its inputs,
 * and for some kinds an owner's authorisation, into one signer list per credential, using the
 * backend to find who owns what and the keychain to find the keys. `sign` then writes the
 * signatures into the transaction's credentials and initialises it. List order is credential order
 * throughout, so lists must be added in the order in which the transaction's inputs and
 * authorisation are laid out.
 */
#include "node/wallet/chain/p/signer/signer.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "constants/chain_ids.h"
#include "crypto/hash/hashing.h"
#include "database/errors.h"
#include "node/vms/platformvm/stakeable/lock.h"
#include "node/vms/platformvm/txs/visitor.h"
#include "strconv/quote.h"

namespace kiv::node::wallet::chain::p::signer {

namespace secp = utxo::secp256k1fx;
using vms::platformvm::stakeable::LockIn;
using vms::platformvm::stakeable::LockOut;

namespace {

// One entry per signature slot of a credential; null where no key signs.
using SignerList = std::vector<std::shared_ptr<keychain::Signer>>;

// Selects the keychain call: `Bytes` hands `Sign` the whole unsigned message, `Digest` hands
// `SignHash` its 256-bit hash. The kind of transaction alone decides which is used.
enum class Mode { Bytes, Digest };

// Lives for one `Sign` call and keeps references only, so the keychain, backend, context and
// transaction must outlast it.
class visitor final : public txs::Visitor {
 public:
  visitor(const keychain::Keychain& kc, const Backend& backend, const common::Context& ctx, txs::Tx& tx)
      : kc_(kc), backend_(backend), ctx_(ctx), tx_(tx) {}

  // This kind and the next are refused before any credential is touched.
  Result<void> AdvanceTimeTx(const txs::AdvanceTimeTx&) override { return Fail(ErrUnsupportedTxType); }
  Result<void> RewardValidatorTx(const txs::RewardValidatorTx&) override { return Fail(ErrUnsupportedTxType); }

  Result<void> AddValidatorTx(const txs::AddValidatorTx& tx) override { return inputsOnly(tx, Mode::Bytes); }
  Result<void> AddDelegatorTx(const txs::AddDelegatorTx& tx) override { return inputsOnly(tx, Mode::Bytes); }
  Result<void> CreateNetworkTx(const txs::CreateNetworkTx& tx) override { return inputsOnly(tx, Mode::Bytes); }
  Result<void> ExportTx(const txs::ExportTx& tx) override { return inputsOnly(tx, Mode::Bytes); }
  Result<void> BaseTx(const txs::BaseTx& tx) override { return inputsOnly(tx, Mode::Bytes); }

  Result<void> CreateChainTx(const txs::CreateChainTx& tx) override {
    return withAuth(tx, tx.ChainID(), tx.ChainAuth().get(), Mode::Bytes);
  }
  Result<void> AddChainValidatorTx(const txs::AddChainValidatorTx& tx) override {
    return withAuth(tx, tx.Chain(), tx.ChainAuth().get(), Mode::Bytes);
  }
  Result<void> ConvertNetworkTx(const txs::ConvertNetworkTx& tx) override {
    return withAuth(tx, tx.Network(), tx.Auth().get(), Mode::Bytes);
  }
  // The imported inputs are looked up under the source chain and their lists follow the
  // envelope's. With one envelope input and two imported ones, credential 0 is the envelope's and
  // credentials 1 and 2 are the imported ones.
  Result<void> ImportTx(const txs::ImportTx& tx) override {
    auto signers = getSigners(constants::PlatformChainID, tx.Inputs());
    if (!signers) return Fail(signers.error());
    auto imported = getSigners(tx.SourceChain(), tx.ImportedInputs());
    if (!imported) return Fail(imported.error());
    for (auto& l : *imported) signers->push_back(std::move(l));
    return sign(Mode::Bytes, *signers);
  }

  Result<void> RemoveChainValidatorTx(const txs::RemoveChainValidatorTx& tx) override {
    return withAuth(tx, tx.Chain(), tx.ChainAuth().get(), Mode::Digest);
  }
  Result<void> TransformChainTx(const txs::TransformChainTx& tx) override {
    return withAuth(tx, tx.Chain(), tx.ChainAuth().get(), Mode::Digest);
  }
  Result<void> TransferChainOwnershipTx(const txs::TransferChainOwnershipTx& tx) override {
    return withAuth(tx, tx.Chain(), tx.ChainAuth().get(), Mode::Digest);
  }
  Result<void> DisableL1ValidatorTx(const txs::DisableL1ValidatorTx& tx) override {
    // The owner is looked up by validation ID here, not by a chain or network ID, so the backend
    // has to know owners under that key too.
    return withAuth(tx, tx.ValidationID(), tx.DisableAuth().get(), Mode::Digest);
  }
  Result<void> AddPermissionlessValidatorTx(const txs::AddPermissionlessValidatorTx& tx) override {
    return inputsOnly(tx, Mode::Digest);
  }
  Result<void> AddPermissionlessDelegatorTx(const txs::AddPermissionlessDelegatorTx& tx) override {
    return inputsOnly(tx, Mode::Digest);
  }
  Result<void> RegisterL1ValidatorTx(const txs::RegisterL1ValidatorTx& tx) override {
    return inputsOnly(tx, Mode::Digest);
  }
  Result<void> SetL1ValidatorWeightTx(const txs::SetL1ValidatorWeightTx& tx) override {
    return inputsOnly(tx, Mode::Digest);
  }
  Result<void> IncreaseL1ValidatorBalanceTx(const txs::IncreaseL1ValidatorBalanceTx& tx) override {
    return inputsOnly(tx, Mode::Digest);
  }

 private:
  Result<void> inputsOnly(const txs::spendingTx& tx, Mode mode) {
    auto signers = getSigners(constants::PlatformChainID, tx.Inputs());
    if (!signers) return Fail(signers.error());
    return sign(mode, *signers);
  }

  // The authorisation's list comes last.
  Result<void> withAuth(const txs::spendingTx& tx, const ids::ID& ownerID, const utxo::Verifiable* auth, Mode mode) {
    auto signers = getSigners(constants::PlatformChainID, tx.Inputs());
    if (!signers) return Fail(signers.error());
    auto authSigners = getAuthSigners(ownerID, auth);
    if (!authSigners) return Fail(authSigners.error());
    signers->push_back(std::move(*authSigners));
    return sign(mode, *signers);
  }

  // Fills `list` from the owner addresses that the indices point at.
  Result<void> fill(SignerList& list, const std::vector<uint32_t>& sigIndices, const std::vector<ids::ShortID>& addrs) {
    // Slot `p` belongs to the address at index `i`, and the two differ as a rule: indices {1} over
    // addresses {A, B} put B's signer in slot 0. An index past the end is an error, while an
    // address without a key just leaves its slot null. `list` must have as many slots as there are
    // indices; both callers size it so.
    for (size_t p = 0; p < sigIndices.size(); ++p) {
      uint32_t i = sigIndices[p];
      if (i >= addrs.size()) return Fail(ErrInvalidUTXOSigIndex);
      auto [s, ok] = kc_.Get(addrs[i]);
      if (ok) list[p] = std::move(s);
    }
    return {};
  }

  // Returns one list per input, in input order, including inputs whose UTXO is not held. Skipping
  // one would shift the later credentials onto the wrong inputs.
  Result<std::vector<SignerList>> getSigners(const ids::ID& sourceChainID,
                                             const std::vector<utxo::TransferableInput>& inputs) {
    std::vector<SignerList> out;
    out.reserve(inputs.size());
    for (const auto& in : inputs) {
      const utxo::TransferableIn* inner = in.In.get();
      // A stake-locked input wraps the real one, and the signature indices are on the inner one.
      // One layer is removed; the output gets the same treatment below.
      if (auto* li = dynamic_cast<const LockIn*>(inner)) inner = li->TransferableIn.get();
      auto* ti = dynamic_cast<const secp::TransferInput*>(inner);
      if (ti == nullptr) return Fail(ErrUnknownInputType);
      // Sized from the input alone, so the credential has the right number of slots even when the
      // UTXO is not found.
      SignerList list(ti->Input.SigIndices.size());

      auto u = backend_.GetUTXO(ctx_, sourceChainID, in.UTXOID.InputID());
      if (!u) {
        // A UTXO the wallet does not hold leaves its slots unsigned.
        if (Is(u.error(), database::ErrNotFound)) {
          out.push_back(std::move(list));
          continue;
        }
        return Fail(u.error());
      }
      // A null UTXO or a null output passes through both casts as null and ends in the unknown
      // output error.
      const utxo::State* output = *u ? (*u)->Out.get() : nullptr;
      if (auto* lo = dynamic_cast<const LockOut*>(output)) output = lo->TransferableOut.get();
      auto* to = dynamic_cast<const secp::TransferOutput*>(output);
      if (to == nullptr) return Fail(ErrUnknownOutputType);
      if (auto r = fill(list, ti->Input.SigIndices, to->OutputOwners.Addrs); !r) return Fail(r.error());
      out.push_back(std::move(list));
    }
    return out;
  }

  // Resolves the authorisation's indices against the owner's addresses. Unlike an unheld UTXO, an
  // owner that can't be fetched fails the signing, whatever the cause. A null `auth` fails the
  // first cast and is reported as an unknown type.
  Result<SignerList> getAuthSigners(const ids::ID& ownerID, const utxo::Verifiable* auth) {
    auto* in = dynamic_cast<const secp::Input*>(auth);
    if (in == nullptr) return Fail(ErrUnknownAuthType);
    auto owner = backend_.GetOwner(ctx_, ownerID);
    if (!owner) {
      return Fail(Errorf("failed to fetch owner for {}: {}", strconv::Quote(ownerID.String()), owner.error()));
    }
    auto* owners = dynamic_cast<const secp::OutputOwners*>(owner->get());
    if (owners == nullptr) return Fail(ErrUnknownOwnerType);
    SignerList list(in->SigIndices.size());
    if (auto r = fill(list, in->SigIndices, owners->Addrs); !r) return Fail(r.error());
    return list;
  }

  // Fills the empty slots of `tx_` in place. Slots that already hold a signature are kept, so a
  // transaction signed in part can be completed by a later call with another keychain. An error
  // halfway leaves the slots filled so far and skips the final initialisation.
  Result<void> sign(Mode mode, const std::vector<SignerList>& signers) {
    std::span<const uint8_t> unsignedBytes = tx_.Unsigned->Bytes();
    const auto digest = crypto::hash::ComputeHash256Array(unsignedBytes);

    // Credentials already present are kept only when the count matches.
    if (tx_.Creds.size() != signers.size()) tx_.Creds.assign(signers.size(), nullptr);

    // Every slot signs the same message, so a key signs once per call.
    std::unordered_map<ids::ShortID, secp::Signature> cache;
    for (size_t c = 0; c < signers.size(); ++c) {
      if (!tx_.Creds[c]) tx_.Creds[c] = std::make_shared<secp::Credential>();
      auto cred = std::dynamic_pointer_cast<secp::Credential>(tx_.Creds[c]);
      if (!cred) return Fail(ErrUnknownCredentialType);
      const SignerList& list = signers[c];
      // A wrong slot count discards the signatures of this credential only; the others are kept.
      if (cred->Sigs.size() != list.size()) cred->Sigs.assign(list.size(), emptySig);

      for (size_t p = 0; p < list.size(); ++p) {
        const auto& e = list[p];
        if (!e) continue;
        const ids::ShortID addr = e->Address();
        secp::Signature& slot = cred->Sigs[p];
        // A signature found in place also serves later slots of the same address. If slot 0 of the
        // first credential is filled and the next two credentials need the same address, both are
        // copied from it and the key is not called.
        if (slot != emptySig) {
          cache[addr] = slot;
          continue;
        }
        if (auto hit = cache.find(addr); hit != cache.end()) {
          slot = hit->second;
          continue;
        }
        auto sig = mode == Mode::Digest ? e->SignHash(digest) : e->Sign(unsignedBytes);
        if (!sig) return Fail(Errorf("problem signing tx: {}", sig.error()));
        // A slot is written whole or not at all.
        if (sig->size() != secp::SignatureLen) {
          return Fail(Errorf("problem signing tx: {}",
                             Error::New(fmt::format("signature is {} bytes, want {}", sig->size(),
                                                    secp::SignatureLen))));
        }
        std::copy(sig->begin(), sig->end(), slot.begin());
        cache[addr] = slot;
      }
    }
    // Has to follow the last slot, since the signed bytes and the ID derived from them include the
    // credentials.
    return tx_.Initialize();
  }

  const keychain::Keychain& kc_;
  const Backend& backend_;
  const common::Context& ctx_;
  txs::Tx& tx_;
};

}  // namespace

Result<void> txSigner::Sign(const common::Context& ctx, txs::Tx& tx) const {
  // Checked first because both the visit and `sign` dereference it.
  if (!tx.Unsigned) return Fail(Error::New("signer: no unsigned transaction"));
  visitor v(*kc_, *backend_, ctx, tx);
  return tx.Unsigned->Visit(v);
}

std::shared_ptr<Signer> New(std::shared_ptr<const keychain::Keychain> kc, std::shared_ptr<const Backend> backend) {
  return std::make_shared<txSigner>(std::move(kc), std::move(backend));
}

Result<std::shared_ptr<txs::Tx>> SignUnsigned(const common::Context& ctx, const Signer& s,
                                              std::shared_ptr<txs::UnsignedTx> utx) {
  // The transaction is local until signing succeeds, so on error the caller gets no half-signed
  // one. Calling `Sign` directly on one's own transaction gives no such cover.
  auto tx = std::make_shared<txs::Tx>();
  tx->Unsigned = std::move(utx);
  if (auto r = s.Sign(ctx, *tx); !r) return Fail(r.error());
  return tx;
}

}  // namespace kiv::node::wallet::chain::p::signer
