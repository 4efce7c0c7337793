/*
 * Checks the package's tables, IDs, default chain configs and registry against literal values. The
 * tests of tables and defaults need Init to have run, and none of them calls it. The registry test
 * builds its own instance, so its short-lived records never enter DefaultRegistry.
 */
#include <gtest/gtest.h>

#include "constants/chain_ids.h"
#include "constants/chain_registry.h"
#include "constants/network_ids.h"
#include "constants/vm_ids.h"
#include "timer/time.h"

namespace kiv::constants {
namespace {

// Small IDs and EVM chain IDs are tried side by side, with 4 and 96371 as near misses. 31337 is
// LocalChainID, yet it gives "custom" and not "local", because the table has no row for it.
TEST(Constants, GetHRP) {
  const struct {
    uint32_t id;
    const char* want;
  } cases[] = {
      {1, "kiv"},          {96369, "kiv"},   {2, "test"},       {96368, "test"},
      {3, "dev"},          {96370, "dev"},   {1337, "local"},   {369, "testing"},
      {0, "custom"},       {31337, "custom"}, {4, "custom"},    {96371, "custom"},
      {0xffffffff, "custom"},
  };
  for (const auto& c : cases) EXPECT_EQ(GetHRP(c.id), c.want) << c.id;
  // 0 is a real entry; the others fall back.
  EXPECT_TRUE(NetworkIDToHRP.contains(0));
  EXPECT_FALSE(NetworkIDToHRP.contains(31337));
  // Six small IDs plus the EVM chain IDs of mainnet, testnet and devnet.
  EXPECT_EQ(NetworkIDToHRP.size(), 9u);
}

TEST(Constants, ReverseMapsGiveTheSmallID) {
  // Both 1 and 96369 map to "kiv", so the way back has to pick one.
  EXPECT_EQ(NetworkHRPToNetworkID.at("kiv"), 1u);
  EXPECT_EQ(NetworkHRPToNetworkID.at("testing"), 369u);
  EXPECT_EQ(NetworkHRPToNetworkID.size(), 6u);
  EXPECT_EQ(NetworkNameToNetworkID.at("mainnet"), 1u);
  EXPECT_EQ(NetworkNameToNetworkID.at("local"), 1337u);
  EXPECT_EQ(NetworkNameToNetworkID.size(), 6u);
  // Testnet counts as production here, under both of its numbers.
  EXPECT_EQ(ProductionNetworkIDs, math::set::Of<uint32_t>({1, 2, 96369, 96368}));
}

TEST(Constants, VMIDTexts) {
  const struct {
    ids::ID id;
    const char* name;
    const char* text;
  } cases[] = {
      {PlatformVMID, "platformvm", "rWhpuQPF1kb72esV2momhMuTYGkEb1oL29pt2EBXWmSy4kxnT"},
      {XVMID, "xvm", "v44DZMuvBGMzUt8ZU2aRENhw1qUYEZAtFZzn8wxjrosUq7q2r"},
      {EVMID, "evm", "mgj786NP7uDwBCcq6YwThhaN8FLyybkCa4zBWTQbNgmK6k9A6"},
      {QVMID, "quantumvm", "ry9Sg8rZdT26iEKvJDmC2wkESs4SDKgZEhk5BgLSwg1EpcNug"},
      {AIVMID, "aivm", "juFxSrbCM4wszxddKepj1GWwmrn9YgN1g4n3VUWPpRo9JjERA"},
      {BridgeVMID, "bridgevm", "kMhHABHM8j4bH94MCc4rsTNdo5E9En37MMyiujk4WdNxgXFsY"},
      {MPCVMID, "mpcvm", "qCURact1n41FcoNBch8iMVBwc9AWie48D118ZNJ5tBdWrvryS"},
      {FHEVMID, "fhevm", "n6sSsSfbpQBrU9sY4R29U6z8VrmnTo2CntW6da4rRS7qmnGdv"},
      {KVMID, "keyvm", "pJJCSV7hHYVY6TUZwR8qUPAfuhX8JLb2C1AzNSezrYNbgau8M"},
      {ZKVMID, "zkvm", "vv3qPfyTVXZ5ArRZA9Jh4hbYDTBe43f7sgQg4CHfNg1rnnvX9"},
      {GraphVMID, "graphvm", "nZQm4Dmg1rjX18rb8maL9gamYyXPf1xCvF7ymWzxp6a1nSQTt"},
      {DexVMID, "dexvm", "mDVT5EWMumBp3LCqvKwuyZQeY1VXr1jvjGNAt8nL4UFiXvqXr"},
      {OVMID, "oraclevm", "r5m1ujrmXxVcQetG3CQfuDLHp2RHKh6vCDaFgBRQfUcTZh7eS"},
      {RVMID, "relayvm", "sP6dLqrrBR9w3soP18fbJ3YzZecZdD7DDdfH2cFhhLq7Hy9bz"},
      {IVMID, "identityvm", "oR6tnZHezwogyf9fRnomNXC9ojwCEBAU6jdUzpgy2PB1tD7fM"},
  };
  // Each ID is checked three ways: its printed text, that text parsed back, and its raw bytes read
  // as a name.
  for (const auto& c : cases) {
    EXPECT_EQ(c.id.String(), c.text) << c.name;
    auto parsed = ids::FromString(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.name;
    EXPECT_EQ(*parsed, c.id);
    std::string_view bytes(reinterpret_cast<const char*>(c.id.data()), c.id.size());
    // The comparison stops at the first zero byte. Anything after it is covered by the text check
    // above, since the text encodes the whole ID.
    EXPECT_EQ(bytes.substr(0, bytes.find('\0')), c.name);
  }
  EXPECT_EQ(ContractVMID, EVMID);
}

TEST(Constants, ChainIDs) {
  EXPECT_TRUE(PrimaryNetworkID.IsZero());
  EXPECT_EQ(PlatformChainID.String(), "11111111111111111111111111111111P");
  // The chain's letter sits in the last of the 32 bytes.
  EXPECT_EQ(DChainID[31], 'D');
}

TEST(Constants, DefaultConfigs) {
  auto main = DefaultRegistry.Get(MainnetID);
  ASSERT_TRUE(main.has_value());
  for (uint32_t id : {TestnetID, DevnetID, CustomID}) {
    auto c = DefaultRegistry.Get(id);
    ASSERT_TRUE(c.has_value()) << id;
    EXPECT_EQ(c->NetworkID, id);
    ChainConfig same = *c;
    // With the network number made equal, the defaulted == compares all the chain IDs at once.
    same.NetworkID = MainnetID;
    EXPECT_EQ(same, *main) << id;
  }
  // DefaultConfig never sets G or K, so they keep their zero value.
  EXPECT_TRUE(main->GChainID.IsZero());
  EXPECT_TRUE(main->KChainID.IsZero());
  EXPECT_EQ(main->DChainID, ids::DChainID);
  EXPECT_EQ(main->PChainID, ids::PChainID);
  // MainnetChainID has an HRP but no config: the registry is keyed by the small number, so 96369
  // finds nothing.
  for (uint32_t id : {LocalID, UnitTestID, MainnetChainID}) {
    EXPECT_FALSE(DefaultRegistry.Get(id).has_value()) << id;
  }
}

TEST(ChainRegistry, StoresTheCallersRecordAndReplaces) {
  ChainRegistry r;
  ChainConfig a;
  a.NetworkID = 7;
  r.RegisterConfig(a);
  a.CChainID = ids::CChainID;  // a change after registering is visible
  EXPECT_EQ(r.Get(7)->CChainID, ids::CChainID);
  ChainConfig b;
  b.NetworkID = 7;
  b.PChainID = ids::PChainID;
  r.RegisterConfig(b);
  EXPECT_EQ(r.Get(7)->PChainID, ids::PChainID);
  // The second record never set CChainID, so a zero here shows that registering replaces the whole
  // entry and merges nothing.
  EXPECT_TRUE(r.Get(7)->CChainID.IsZero());
}

TEST(Constants, ProposalsAndActivation) {
  EXPECT_EQ(ActivatedACPs.Len(), 13u);
  EXPECT_TRUE(ActivatedACPs.Contains(151));
  for (auto* s : {&CurrentACPs, &ScheduledACPs, &CurrentKPs, &ScheduledKPs, &ActivatedKPs}) {
    // 176 is the sole member of all five sets, so membership in one does not exclude another.
    EXPECT_EQ(*s, math::set::Of<uint32_t>({176}));
  }
  // The first 19 characters end at the seconds and leave out the zone suffix.
  EXPECT_EQ(timer::FormatRFC3339(PQFinalityActivationTime.at(2)).substr(0, 19), "2024-11-25T16:00:00");
  EXPECT_EQ(PQFinalityActivationTime.at(1), timer::Unix(1734368400));
  EXPECT_EQ(PQFinalityActivationTime.at(1337), timer::Unix(0));
  // Devnet, custom and unit-test networks have no activation time. Look them up with find or
  // contains, as at throws on a missing key.
  for (uint32_t id : {3u, 0u, 369u}) EXPECT_FALSE(PQFinalityActivationTime.contains(id));
}

TEST(Constants, Denominations) {
  EXPECT_EQ(Kiv, 1'000'000u);
  // Ten to the 18th fits in 64 bits, but only up to 18 times over; 19 TeraKiv would wrap.
  EXPECT_EQ(TeraKiv, 1'000'000'000'000'000'000u);
  // Both are 1, as the smallest unit is already the micro one.
  EXPECT_EQ(NanoKiv, MicroKiv);
}

}  // namespace
}  // namespace kiv::constants
