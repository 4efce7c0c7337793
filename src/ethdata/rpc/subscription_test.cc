/*
 * Checks the form of IDs, the generators, a subscription's JSON and error queue, and the objects
 * made at start-up. Neither Init is called here, so the test program must run both, metrics first,
 * before these tests.
 */
#include "ethdata/rpc/subscription.h"

#include <cstdint>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "ethdata/metrics/gauge.h"
#include "ethdata/metrics/registry.h"
#include "ethdata/metrics/timer.h"
#include "ethdata/rpc/rpc.h"

namespace kiv::ethdata::rpc {
namespace {

TEST(EncodeID, LeadingZerosDropped) {
  struct Case {
    std::vector<uint8_t> in;
    const char* want;
  };
  std::vector<uint8_t> one(16, 0);
  one[15] = 1;
  std::vector<uint8_t> full(16, 0xff);
  const Case cases[] = {
      {std::vector<uint8_t>(16, 0), "0x0"},
      {one, "0x1"},
      {{0x0a, 0xbc}, "0xabc"},
      {{0x00, 0x10}, "0x10"},
      {full, "0xffffffffffffffffffffffffffffffff"},
      {{}, "0x0"},
  };
  for (const Case& c : cases) EXPECT_EQ(encodeID(c.in), c.want);
}

TEST(IDGenerator, SeededSequencesRepeatAndDiffer) {
  auto a = seededIDGenerator(42), b = seededIDGenerator(42), c = seededIDGenerator(43);
  std::set<ID> seen;
  for (int i = 0; i < 20; ++i) {
    const ID id = a();
    // a, b and c are each called once per round, which keeps their sequences in step.
    EXPECT_EQ(id, b());
    EXPECT_NE(id, c());
    ASSERT_GE(id.size(), 3u);
    // "0x" with at least one digit is 3 characters; 16 bytes give at most 32 digits, so 34 in all.
    EXPECT_LE(id.size(), 34u);
    EXPECT_EQ(id.substr(0, 2), "0x");
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 2), std::string::npos);
    // Holds unless all 16 bytes are zero, which would give 0x0; the fixed seeds make the outcome
    // the same on every run.
    EXPECT_NE(id[2], '0');
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 20u);
}

TEST(IDGenerator, RandomSourcesDiffer) {
  EXPECT_NE(randomIDGenerator()(), randomIDGenerator()());
  EXPECT_NE(NewID(), NewID());
}

TEST(Subscription, JSONIsTheQuotedID) {
  Subscription s{"0x1a", "eth"};
  EXPECT_EQ(s.MarshalJSON(), "\"0x1a\"");
  s.err->Push(Error::New("gone"));
  auto e = s.err->Pop();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message(), "gone");
  EXPECT_FALSE(s.err->Pop());
}

TEST(Startup, RequestMetricsInTheDefaultRegistry) {
  auto& r = *metrics::DefaultRegistry;
  EXPECT_EQ(r.Get("rpc/requests"), rpcRequestGauge);
  EXPECT_EQ(r.Get("rpc/success"), successfulRequestGauge);
  EXPECT_EQ(r.Get("rpc/failure"), failedRequestGauge);
  EXPECT_EQ(r.Get("rpc/duration/all"), rpcServingTimer);
  EXPECT_NE(rpcRequestGauge, nullptr);
  EXPECT_NE(rpcServingTimer, nullptr);
  ASSERT_NE(wsBufferPool, nullptr);
  std::vector<uint8_t> b = wsBufferPool->Get();
  b.resize(100);
  // Noted before the move. As the pool hands out the buffer returned last, the next Get must give
  // this address even if others are waiting.
  const uint8_t* storage = b.data();
  wsBufferPool->Put(std::move(b));
  std::vector<uint8_t> again = wsBufferPool->Get();
  EXPECT_TRUE(again.empty());
  EXPECT_EQ(again.data(), storage);  // the same buffer, reused
}

}  // namespace
}  // namespace kiv::ethdata::rpc
