// Waiting for the node's decision on an issued transaction.
#ifndef KIV_NODE_VMS_PLATFORMVM_AWAIT_H_
#define KIV_NODE_VMS_PLATFORMVM_AWAIT_H_

#include <chrono>

#include "errors/error.h"
#include "ids/id.h"
#include "node/vms/platformvm/client.h"

namespace kiv::node::vms::platformvm {

inline constexpr Sentinel ErrTxAborted{"transaction aborted"};
inline constexpr Sentinel ErrTxDropped{"transaction dropped"};

inline constexpr std::chrono::milliseconds DefaultPollPeriod{100};

// Polls the status at once and then every `period` until the node decides.
// Only Committed is success. Aborted and Dropped fail (ErrTxAborted,
// ErrTxDropped) with the transaction ID and the node's reason; a failed
// status call ends the wait with its error. Unknown and Processing keep the
// poll going.
Result<void> AwaitTxAccepted(const Client& c, const ids::ID& txID,
                             std::chrono::milliseconds period = DefaultPollPeriod,
                             Options options = {});

}  // namespace kiv::node::vms::platformvm

#endif  // KIV_NODE_VMS_PLATFORMVM_AWAIT_H_
