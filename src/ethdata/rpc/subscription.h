// Subscriptions and their identifiers: random 128-bit values in short hex.
#ifndef KIV_ETHDATA_RPC_SUBSCRIPTION_H_
#define KIV_ETHDATA_RPC_SUBSCRIPTION_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "errors/error.h"

namespace kiv::ethdata::rpc {

using ID = std::string;

// The errors a subscription reports to its owner, in order.
class ErrorQueue {
 public:
  void Push(Error err);
  std::optional<Error> Pop();

 private:
  std::mutex mu_;
  std::deque<Error> errs_;
};

struct Subscription {
  rpc::ID ID;
  std::string Namespace;
  std::shared_ptr<ErrorQueue> err = std::make_shared<ErrorQueue>();

  // The ID as a JSON string.
  std::string MarshalJSON() const;
};

// "0x" and the lower-case hex of `b` without leading zeros ("0x0" for none).
ID encodeID(std::span<const uint8_t> b);

// A source of IDs with a pseudo-random generator of its own, seeded from the
// cryptographic random source (from the clock when that fails).
std::function<ID()> randomIDGenerator();

// The IDs of `seed`'s generator: 16 bytes per ID. Safe for concurrent use.
std::function<ID()> seededIDGenerator(uint64_t seed);

// A new ID from the process-wide source set by Init.
ID NewID();

}  // namespace kiv::ethdata::rpc

#endif  // KIV_ETHDATA_RPC_SUBSCRIPTION_H_
