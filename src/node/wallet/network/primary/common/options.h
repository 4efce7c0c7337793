// Options: the optional settings of one wallet, builder or client operation.
// Every operation takes a list of Option functions and applies them, in
// order, to a fresh record.
#ifndef KIV_NODE_WALLET_NETWORK_PRIMARY_COMMON_OPTIONS_H_
#define KIV_NODE_WALLET_NETWORK_PRIMARY_COMMON_OPTIONS_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gmpxx.h>

#include "ethcommon/types.h"
#include "ids/id.h"
#include "ids/short_id.h"
#include "math/set/set.h"
#include "node/wallet/network/primary/common/context.h"
#include "utxo/secp256k1fx/records.h"

namespace kiv::node::wallet::network::primary::common {

inline constexpr std::chrono::milliseconds defaultPollFrequency{100};

struct ConfirmationReceipt {
  std::string ChainAlias;
  ids::ID TxID;
  std::chrono::nanoseconds IssuanceDuration{0};
  std::chrono::nanoseconds ConfirmationDuration{0};
  std::chrono::nanoseconds TotalDuration{0};
};

using PostIssuanceFunc = std::function<void(const ids::ID& txID)>;
using ConfirmationHandler = std::function<void(const ConfirmationReceipt& receipt)>;

class Options;
using Option = std::function<void(Options&)>;

class Options {
 public:
  // Fields in their fixed order; each *Set flag says whether the field
  // after it was given.
  std::optional<common::Context> ctx;
  bool customAddressesSet = false;
  math::set::Set<ids::ShortID> customAddresses;
  bool customEVMAddressesSet = false;
  math::set::Set<ethcommon::Address> customEVMAddresses;
  mpz_class baseFee;
  bool minIssuanceTimeSet = false;
  uint64_t minIssuanceTime = 0;
  bool allowStakeableLocked = false;
  std::shared_ptr<const utxo::secp256k1fx::OutputOwners> changeOwner;
  std::vector<uint8_t> memo;
  bool assumeDecided = false;
  bool pollFrequencySet = false;
  std::chrono::nanoseconds pollFrequency{0};
  common::PostIssuanceFunc postIssuanceFunc;
  common::ConfirmationHandler confirmationHandler;

  // A background context unless one was set.
  common::Context Context() const { return ctx ? *ctx : common::Context::Background(); }
  const math::set::Set<ids::ShortID>& Addresses(const math::set::Set<ids::ShortID>& defaultAddrs) const {
    return customAddressesSet ? customAddresses : defaultAddrs;
  }
  // The given time, else the current Unix time in whole seconds, read anew.
  uint64_t MinIssuanceTime() const;
  bool AllowStakeableLocked() const { return allowStakeableLocked; }
  std::shared_ptr<const utxo::secp256k1fx::OutputOwners> ChangeOwner(
      std::shared_ptr<const utxo::secp256k1fx::OutputOwners> defaultOwner) const {
    return changeOwner ? changeOwner : std::move(defaultOwner);
  }
  std::span<const uint8_t> Memo() const { return memo; }
  bool AssumeDecided() const { return assumeDecided; }
  std::chrono::nanoseconds PollFrequency() const {
    return pollFrequencySet ? pollFrequency : std::chrono::nanoseconds(defaultPollFrequency);
  }
  const common::PostIssuanceFunc& PostIssuanceFunc() const { return postIssuanceFunc; }
  const common::ConfirmationHandler& ConfirmationHandler() const { return confirmationHandler; }

  void applyOptions(std::span<const Option> ops) {
    for (const Option& op : ops) {
      if (op) op(*this);
    }
  }
};

Options NewOptions(std::span<const Option> ops);

// One constructor per field; each sets the field and its flag.
Option WithContext(common::Context ctx);
Option WithCustomAddresses(math::set::Set<ids::ShortID> addrs);
Option WithCustomEVMAddresses(math::set::Set<ethcommon::Address> addrs);
Option WithBaseFee(mpz_class baseFee);
Option WithMinIssuanceTime(uint64_t minIssuanceTime);
Option WithStakeableLocked();
Option WithChangeOwner(std::shared_ptr<const utxo::secp256k1fx::OutputOwners> owner);
Option WithMemo(std::vector<uint8_t> memo);
Option WithAssumeDecided();
Option WithPollFrequency(std::chrono::nanoseconds period);
Option WithPostIssuanceFunc(common::PostIssuanceFunc f);
Option WithConfirmationHandler(common::ConfirmationHandler f);

}  // namespace kiv::node::wallet::network::primary::common

#endif  // KIV_NODE_WALLET_NETWORK_PRIMARY_COMMON_OPTIONS_H_
