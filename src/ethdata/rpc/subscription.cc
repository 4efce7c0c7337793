/*
 * Makes subscription IDs from a locked pseudo-random generator and queues a subscription's errors
 * first in, first out. NewID calls the source that Init sets; before that the function is empty
 * and calling it throws.
 */
#include "ethdata/rpc/subscription.h"

#include <random>
#include <utility>

#include <openssl/rand.h>

#include "ethdata/rpc/rpc.h"
#include "jsonwriter/writer.h"
#include "timer/time.h"

namespace kiv::ethdata::rpc {

void ErrorQueue::Push(Error err) {
  std::lock_guard lock(mu_);
  errs_.push_back(std::move(err));
}

std::optional<Error> ErrorQueue::Pop() {
  std::lock_guard lock(mu_);
  if (errs_.empty()) return std::nullopt;
  Error e = std::move(errs_.front());
  errs_.pop_front();
  return e;
}

std::string Subscription::MarshalJSON() const { return jsonwriter::QuoteString(ID); }

ID encodeID(std::span<const uint8_t> b) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * b.size());
  for (uint8_t c : b) {
    hex.push_back(kDigits[c >> 4]);
    hex.push_back(kDigits[c & 0x0f]);
  }
  // Trims digits, not bytes: 0a bc gives 0abc and then 0xabc.
  const size_t first = hex.find_first_not_of('0');
  if (first == std::string::npos) return "0x0";
  return "0x" + hex.substr(first);
}

std::function<ID()> seededIDGenerator(uint64_t seed) {
  struct state {
    std::mutex mu;
    std::mt19937_64 rng;
  };
  // Shared because std::function needs a copyable target and a mutex is not one; copies of the
  // function therefore continue one sequence.
  auto s = std::make_shared<state>();
  s->rng.seed(seed);
  return [s] {
    uint8_t b[16];
    {
      // Held over both draws, so that concurrent callers cannot split an ID's two halves.
      std::lock_guard lock(s->mu);
      for (int half = 0; half < 2; ++half) {
        uint64_t r = s->rng();
        for (int i = 0; i < 8; ++i) b[8 * half + i] = static_cast<uint8_t>(r >> (56 - 8 * i));
      }
    }
    return encodeID(b);
  };
}

std::function<ID()> randomIDGenerator() {
  uint8_t buf[8];
  uint64_t seed = 0;
  if (RAND_bytes(buf, sizeof(buf)) == 1) {
    for (uint8_t c : buf) seed = seed << 8 | c;
  } else {
    seed = static_cast<uint64_t>(timer::Now().nsec);
  }
  return seededIDGenerator(seed);
}

ID NewID() { return globalGen(); }

}  // namespace kiv::ethdata::rpc
