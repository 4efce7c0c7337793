/*
 * Takes one signed transaction from the caller to the wallet's own state. The bytes go to the
 * node, the ID it returns is compared with the local one, and the issuance hook runs. Unless the
 * options assume a decision, the call then blocks until acceptance and reports the timings. The
 * backend update comes last, so an error return before it leaves the backend untouched.
 */
#include "node/wallet/chain/p/client.h"

#include <chrono>

#include "node/vms/platformvm/await.h"

namespace kiv::node::wallet::chain::p {

Result<void> Client::IssueTx(const txs::Tx& tx, p::wallet::OptionList options) {
  common::Options o = common::NewOptions(options);
  common::Context ctx = o.Context();
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();

  auto txID = client_->IssueTx(tx.Bytes());
  if (!txID) return Fail(txID.error());
  if (*txID != tx.ID()) {
    return Fail(Errorf("{}: issued {}, node reported {}", ErrIssuedTxIDMismatch, tx.ID().String(),
                       txID->String()));
  }
  // Measured before the hook runs, so time spent inside the hook counts as confirmation time, not
  // issuance time.
  const auto issuanceDuration = Clock::now() - start;

  if (const auto& f = o.PostIssuanceFunc()) f(*txID);

  // With a decision assumed, the confirmation handler is never called and the backend is updated
  // straight away.
  if (!o.AssumeDecided()) {
    // Rounded up, so a period below a millisecond still polls at that pace.
    auto period = std::chrono::ceil<std::chrono::milliseconds>(o.PollFrequency());
    if (auto r = vms::platformvm::AwaitTxAccepted(*client_, *txID, period); !r) return Fail(r.error());
    if (const auto& h = o.ConfirmationHandler()) {
      const auto total = Clock::now() - start;
      h(common::ConfirmationReceipt{
          .ChainAlias = "P",
          .TxID = *txID,
          .IssuanceDuration = std::chrono::duration_cast<std::chrono::nanoseconds>(issuanceDuration),
          .ConfirmationDuration = std::chrono::duration_cast<std::chrono::nanoseconds>(total - issuanceDuration),
          .TotalDuration = std::chrono::duration_cast<std::chrono::nanoseconds>(total)});
    }
  }
  return backend_->AcceptTx(ctx, tx);
}

std::shared_ptr<p::wallet::Client> NewClient(std::shared_ptr<const vms::platformvm::Client> client,
                                             std::shared_ptr<Backend> backend) {
  return std::make_shared<Client>(std::move(client), std::move(backend));
}

}  // namespace kiv::node::wallet::chain::p
