#include "node/vms/platformvm/warp/validator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "crypto/hash/hashing.h"

namespace kiv::node::vms::platformvm::warp {
namespace {

// The n-th test node ID: the first 20 bytes of SHA-256 of n (8 bytes,
// big-endian) followed by 32 zero bytes.
ids::NodeID NthTestNodeID(uint64_t n) {
  std::vector<uint8_t> in(40, 0);
  for (int i = 0; i < 8; ++i) in[i] = static_cast<uint8_t>(n >> (56 - 8 * i));
  auto h = crypto::hash::ComputeHash256(in);
  std::array<uint8_t, ids::NodeIDLen> b;
  std::copy_n(h.begin(), ids::NodeIDLen, b.begin());
  return ids::NodeID(b);
}

TEST(WarpTest, TestValidatorsAfterStartUp) {
  ASSERT_EQ(testVdrs.size(), 3u);
  std::set<ids::NodeID> nodes;
  for (size_t i = 0; i < testVdrs.size(); ++i) {
    const auto& v = testVdrs[i];
    EXPECT_EQ(v.vdr.Weight, 3u);
    EXPECT_EQ(v.vdr.PublicKeyBytes.size(), 96u);
    EXPECT_TRUE(v.vdr.SafflePubKey.empty());
    ASSERT_EQ(v.vdr.NodeIDs.size(), 1u);
    EXPECT_EQ(v.vdr.NodeIDs[0], v.nodeID);
    auto pk = v.sk.PublicKey();
    EXPECT_EQ(crypto::bls::PublicKeyToUncompressedBytes(&pk), v.vdr.PublicKeyBytes);
    if (i > 0) {
      EXPECT_LT(testVdrs[i - 1].Compare(v), 0);
    }
    nodes.insert(v.nodeID);
  }
  // The first three test node IDs, in whatever order the keys sorted them.
  EXPECT_EQ(nodes, (std::set<ids::NodeID>{NthTestNodeID(1), NthTestNodeID(2), NthTestNodeID(3)}));
}

TEST(WarpTest, FreshKeysEachTime) {
  auto a = newTestValidator();
  auto b = newTestValidator();
  EXPECT_NE(a.vdr.PublicKeyBytes, b.vdr.PublicKeyBytes);
  EXPECT_NE(a.Compare(b), 0);
  EXPECT_EQ(a.Compare(a), 0);
  EXPECT_EQ(a.Compare(b), -b.Compare(a));
}

}  // namespace
}  // namespace kiv::node::vms::platformvm::warp
