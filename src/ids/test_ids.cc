/*
 * Makes repeatable test identifiers by hashing a shared counter; the 20-byte kinds keep the start
 * of a full ID.
 */
#include "ids/test_ids.h"

#include <algorithm>
#include <atomic>

namespace kiv::ids {

namespace {

std::atomic<uint64_t> test_counter{0};

std::array<uint8_t, ShortIDLen> First20(const ID& id) {
  std::array<uint8_t, ShortIDLen> b;
  std::copy_n(id.begin(), ShortIDLen, b.begin());
  return b;
}

}  // namespace

ID GenerateTestID() {
  // fetch_add returns the old count, hence the + 1; concurrent calls get different numbers.
  const uint64_t n = test_counter.fetch_add(1) + 1;
  return Empty.Prefix({n});
}

ShortID GenerateTestShortID() { return ShortID(First20(GenerateTestID())); }

NodeID GenerateTestNodeID() { return NodeID(First20(GenerateTestID())); }

}  // namespace kiv::ids
