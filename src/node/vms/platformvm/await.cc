/*
 * Polls GetTxStatus until the node commits, aborts or drops the transaction, and sleeps on a
 * steady clock between polls. The loop sets no deadline of its own.
 */
#include "node/vms/platformvm/await.h"

#include <thread>

namespace kiv::node::vms::platformvm {

Result<void> AwaitTxAccepted(const Client& c, const ids::ID& txID, std::chrono::milliseconds period,
                             Options options) {
  using Clock = std::chrono::steady_clock;
  // Zero would become the divisor of the remainder below, and a negative period would move the
  // tick backwards.
  if (period <= std::chrono::milliseconds::zero()) period = DefaultPollPeriod;
  // Ticks at start + k * period; a call that overruns is followed at once,
  // and missed ticks are not made up.
  Clock::time_point tick = Clock::now();
  for (;;) {
    auto status = c.GetTxStatus(txID, options);
    if (!status) return Fail(status.error());
    const std::string reason = status->reason.empty() ? "no reason given" : status->reason;
    switch (status->status) {
      case Status::Committed:
        return {};
      case Status::Aborted:
        return Fail(Errorf("{}: tx {}: {}", ErrTxAborted, txID.String(), reason));
      case Status::Dropped:
        return Fail(Errorf("{}: tx {}: {}", ErrTxDropped, txID.String(), reason));
      default:
        break;
    }
    Clock::time_point now = Clock::now();
    tick += period;
    if (tick > now) {
      std::this_thread::sleep_until(tick);
    } else {
      // Falls back to the latest tick already passed: with period 100, tick 200 and now 450, the
      // tick becomes 400, so the next target is 500.
      tick = now - (now - tick) % period;
    }
  }
}

}  // namespace kiv::node::vms::platformvm
