/*
 * Turns a list of option closures into the settings of one operation. Each With function captures
 * its value, and the closure writes it when NewOptions runs the list over a default record, so a
 * later option overwrites an earlier one.
 */
#include "node/wallet/network/primary/common/options.h"

#include <ctime>

namespace kiv::node::wallet::network::primary::common {

uint64_t Options::MinIssuanceTime() const {
  if (minIssuanceTimeSet) return minIssuanceTime;
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  // A clock set before 1970 counts as 0. Cast directly, a negative count would wrap to a huge
  // time, at which MatchOwners would treat locked outputs as open.
  return secs < 0 ? 0 : static_cast<uint64_t>(secs);
}

Options NewOptions(std::span<const Option> ops) {
  Options o;
  o.applyOptions(ops);
  return o;
}

Option WithContext(common::Context ctx) {
  return [ctx](Options& o) { o.ctx = ctx; };
}
Option WithCustomAddresses(math::set::Set<ids::ShortID> addrs) {
  // The closure copies its captured set on each run, so one Option can serve several operations.
  return [addrs = std::move(addrs)](Options& o) {
    o.customAddressesSet = true;
    o.customAddresses = addrs;
  };
}
Option WithCustomEVMAddresses(math::set::Set<ethcommon::Address> addrs) {
  return [addrs = std::move(addrs)](Options& o) {
    o.customEVMAddressesSet = true;
    o.customEVMAddresses = addrs;
  };
}
// This field has no flag: a fee of 0 reads the same as the default.
Option WithBaseFee(mpz_class baseFee) {
  return [baseFee = std::move(baseFee)](Options& o) { o.baseFee = baseFee; };
}
Option WithMinIssuanceTime(uint64_t minIssuanceTime) {
  return [minIssuanceTime](Options& o) {
    o.minIssuanceTimeSet = true;
    o.minIssuanceTime = minIssuanceTime;
  };
}
Option WithStakeableLocked() {
  return [](Options& o) { o.allowStakeableLocked = true; };
}
// A null owner leaves ChangeOwner returning the caller's default.
Option WithChangeOwner(std::shared_ptr<const utxo::secp256k1fx::OutputOwners> owner) {
  return [owner = std::move(owner)](Options& o) { o.changeOwner = owner; };
}
Option WithMemo(std::vector<uint8_t> memo) {
  return [memo = std::move(memo)](Options& o) { o.memo = memo; };
}
Option WithAssumeDecided() {
  return [](Options& o) { o.assumeDecided = true; };
}
// With the flag set, a period of zero is kept instead of the 100 ms default.
Option WithPollFrequency(std::chrono::nanoseconds period) {
  return [period](Options& o) {
    o.pollFrequencySet = true;
    o.pollFrequency = period;
  };
}
Option WithPostIssuanceFunc(common::PostIssuanceFunc f) {
  return [f = std::move(f)](Options& o) { o.postIssuanceFunc = f; };
}
Option WithConfirmationHandler(common::ConfirmationHandler f) {
  return [f = std::move(f)](Options& o) { o.confirmationHandler = f; };
}

}  // namespace kiv::node::wallet::network::primary::common
