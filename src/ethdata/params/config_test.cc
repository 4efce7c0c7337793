/*
 * Checks fork activation and the derived rule flags against literal expectations. One table holds
 * the activation points of the built-in configurations, and the boundary tests walk it through
 * arrays of member-function pointers, trying values at and around each point. The other tests use
 * small configurations or a table of full flag lists to cover the Petersburg fallback, huge block
 * numbers, merge handling and the hook. Nothing here calls Init, so the built-in configurations
 * must be filled before the tests run.
 */
#include "ethdata/params/config.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ethdata/params/networks.h"

namespace kiv::ethdata::params {
namespace {

// The latest time a uint64_t can hold. A time fork that is still false here at an active London
// block is not scheduled at all, because any stored time would be at or below this one.
constexpr uint64_t kMaxTime = std::numeric_limits<uint64_t>::max();

using BlockTest = bool (ChainConfig::*)(const mpz_class*) const;
using TimeTest = bool (ChainConfig::*)(const mpz_class*, uint64_t) const;

// The activation points of one built-in configuration, as published.
struct Expected {
  const char* name;
  const ChainConfig* cfg;
  // Homestead, EIP150, EIP155, EIP158, Byzantium, Constantinople, Petersburg,
  // Istanbul, Berlin, London.
  std::vector<std::optional<uint64_t>> blocks;
  // Shanghai, Cancun, Prague, Osaka, Amsterdam, Verkle.
  std::vector<std::optional<uint64_t>> times;
};

// The order must match both kBlockNames and Expected::blocks, since one index selects from all
// three. London has to stay at index 9, where the time test looks for it.
const BlockTest kBlockTests[] = {
    &ChainConfig::IsHomestead,      &ChainConfig::IsEIP150,     &ChainConfig::IsEIP155,
    &ChainConfig::IsEIP158,         &ChainConfig::IsByzantium,  &ChainConfig::IsConstantinople,
    &ChainConfig::IsPetersburg,     &ChainConfig::IsIstanbul,   &ChainConfig::IsBerlin,
    &ChainConfig::IsLondon,
};
const char* const kBlockNames[] = {"Homestead", "EIP150",   "EIP155", "EIP158", "Byzantium",
                                   "Constantinople", "Petersburg", "Istanbul", "Berlin", "London"};
// Shares its index with kTimeNames and Expected::times, so the three must keep the same order.
const TimeTest kTimeTests[] = {&ChainConfig::IsShanghai, &ChainConfig::IsCancun,
                               &ChainConfig::IsPrague,   &ChainConfig::IsOsaka,
                               &ChainConfig::IsAmsterdam, &ChainConfig::IsVerkle};
const char* const kTimeNames[] = {"Shanghai", "Cancun", "Prague", "Osaka", "Amsterdam", "Verkle"};

std::vector<Expected> builtIns() {
  const std::vector<std::optional<uint64_t>> zeros(10, uint64_t{0});
  const std::nullopt_t no = std::nullopt;
  return {
      {"mainnet",
       &MainnetChainConfig,
       {1'150'000, 2'463'000, 2'675'000, 2'675'000, 4'370'000, 7'280'000, 7'280'000, 9'069'000,
        12'244'000, 12'965'000},
       {1'681'338'455, 1'710'338'135, 1'746'612'311, 1'764'798'551, no, no}},
      {"holesky",
       &HoleskyChainConfig,
       zeros,
       {1'696'000'704, 1'707'305'664, 1'740'434'112, 1'759'308'480, no, no}},
      {"sepolia",
       &SepoliaChainConfig,
       zeros,
       {1'677'557'088, 1'706'655'072, 1'741'159'776, 1'760'427'360, no, no}},
      {"hoodi", &HoodiChainConfig, zeros, {0, 0, 1'742'999'832, 1'761'677'592, no, no}},
      {"kiv-mainnet", &KivMainnetChainConfig, zeros, {0, no, no, no, no, no}},
      {"kiv-testnet", &KivTestnetChainConfig, zeros, {0, 0, 0, no, no, 0}},
      {"test", &TestChainConfig, zeros, {no, no, no, no, no, no}},
  };
}

TEST(ForkTests, BlockBoundariesOfEveryBuiltIn) {
  for (const Expected& e : builtIns()) {
    for (size_t i = 0; i < e.blocks.size(); ++i) {
      SCOPED_TRACE(std::string(e.name) + " " + kBlockNames[i]);
      const BlockTest test = kBlockTests[i];
      if (!e.blocks[i]) {
        // 10^21 does not fit in a uint64_t, so it is later than any activation block this table
        // could express.
        const mpz_class far("1000000000000000000000", 10);
        EXPECT_FALSE((e.cfg->*test)(&far));
        continue;
      }
      const mpz_class at = *e.blocks[i];
      EXPECT_TRUE((e.cfg->*test)(&at));
      const mpz_class after = at + 1;
      EXPECT_TRUE((e.cfg->*test)(&after));
      // A fork at block 0 has no earlier block to try. Mainnet's Homestead, by contrast, is tried
      // at 1149999, 1150000 and 1150001.
      if (at > 0) {
        const mpz_class before = at - 1;
        EXPECT_FALSE((e.cfg->*test)(&before));
      }
      EXPECT_FALSE((e.cfg->*test)(nullptr));
    }
  }
}

TEST(ForkTests, TimeBoundariesOfEveryBuiltIn) {
  for (const Expected& e : builtIns()) {
    // Index 9 is London, which has a value in every row, so the optional can be dereferenced.
    // Passing the London block satisfies the block half of each time test and leaves the result to
    // the time alone.
    const mpz_class london = *e.blocks[9];
    for (size_t i = 0; i < e.times.size(); ++i) {
      SCOPED_TRACE(std::string(e.name) + " " + kTimeNames[i]);
      const TimeTest test = kTimeTests[i];
      if (!e.times[i]) {
        EXPECT_FALSE((e.cfg->*test)(&london, kMaxTime));
        continue;
      }
      const uint64_t at = *e.times[i];
      EXPECT_TRUE((e.cfg->*test)(&london, at));
      EXPECT_TRUE((e.cfg->*test)(&london, kMaxTime));
      // Skips time 0, where at - 1 would wrap to the largest uint64_t and the test would rightly
      // return true.
      if (at > 0) {
        EXPECT_FALSE((e.cfg->*test)(&london, at - 1));
      }
      // A time fork never precedes London.
      if (london > 0) {
        // In this table only mainnet has London above block 0: its block 12964999 must fail even
        // at the latest possible time.
        const mpz_class beforeLondon = london - 1;
        EXPECT_FALSE((e.cfg->*test)(&beforeLondon, kMaxTime));
      }
      EXPECT_FALSE((e.cfg->*test)(nullptr, kMaxTime));
    }
  }
}

TEST(ForkTests, PetersburgFallsBackToConstantinople) {
  const mpz_class b0 = 0, b5 = 5;
  ChainConfig c;
  c.ConstantinopleBlock = 0;
  EXPECT_TRUE(c.IsPetersburg(&b0));
  // With Petersburg at 10 and Constantinople at 0, block 5 must be false: Constantinople is no
  // longer consulted once Petersburg has its own number.
  c.PetersburgBlock = 10;
  EXPECT_FALSE(c.IsPetersburg(&b5));
  c.ConstantinopleBlock.reset();
  EXPECT_FALSE(c.IsPetersburg(&b5));
  c.PetersburgBlock.reset();
  EXPECT_FALSE(c.IsPetersburg(&b5));
}

TEST(ForkTests, SepoliaCancunSecond) {
  // Sepolia has London at block 0, so this head passes the block check and the one-second step
  // alone decides the result.
  const mpz_class head = 7'000'000;
  EXPECT_FALSE(SepoliaChainConfig.IsCancun(&head, 1'706'655'071));
  EXPECT_TRUE(SepoliaChainConfig.IsCancun(&head, 1'706'655'072));
  EXPECT_FALSE(SepoliaChainConfig.IsCancun(nullptr, 1'706'655'072));
  EXPECT_FALSE(SepoliaChainConfig.IsHomestead(nullptr));
}

TEST(ForkTests, HugeBlockNumbers) {
  ChainConfig c;
  // A comparison cut to 64 bits would see this fork as 0 and wrongly accept the block below it.
  c.LondonBlock = mpz_class("340282366920938463463374607431768211456", 10);  // 2^128
  c.ShanghaiTime = 0;
  const mpz_class below = *c.LondonBlock - 1, at = *c.LondonBlock;
  EXPECT_FALSE(c.IsLondon(&below));
  EXPECT_TRUE(c.IsLondon(&at));
  EXPECT_TRUE(c.IsShanghai(&at, 0));
}

// The flags of a Rules value from IsHomestead to IsVerkle, in field order.
std::vector<bool> flags(const Rules& r) {
  return {r.IsHomestead, r.IsEIP150,   r.IsEIP155,  r.IsEIP158,        r.IsEIP2929,
          r.IsEIP4762,   r.IsByzantium, r.IsConstantinople, r.IsPetersburg, r.IsIstanbul,
          r.IsBerlin,    r.IsLondon,   r.IsMerge,   r.IsShanghai,      r.IsCancun,
          r.IsPrague,    r.IsOsaka,    r.IsAmsterdam, r.IsVerkle};
}

TEST(Rules, Table) {
  // Mainnet's London is block 12965000: 20000000 lies past it, and 12964999 is the last block
  // before it.
  const mpz_class b0 = 0, mainnetMerged = 20'000'000, preLondon = 12'964'999;
  struct Case {
    const char* name;
    const ChainConfig* cfg;
    const mpz_class* num;
    bool merge;
    uint64_t time;
    uint64_t chainID;
    // Homestead EIP150 EIP155 EIP158 EIP2929 EIP4762 Byzantium Constantinople
    // Petersburg Istanbul Berlin London Merge Shanghai Cancun Prague Osaka
    // Amsterdam Verkle
    std::vector<bool> want;
  };
  // The two kiv-testnet rows differ only in the merge argument. With it, Cancun, Prague and Verkle
  // turn on and EIP4762 replaces EIP2929; without it, Shanghai is the one time fork that stays on.
  const Case cases[] = {
      {"kiv-mainnet without merge", &KivMainnetChainConfig, &b0, false, 0, 96'369,
       {1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 0, 1, 0, 0, 0, 0, 0}},
      {"kiv-mainnet merged", &KivMainnetChainConfig, &b0, true, kMaxTime, 96'369,
       {1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}},
      {"kiv-testnet merged", &KivTestnetChainConfig, &b0, true, 0, 96'368,
       {1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1}},
      {"kiv-testnet without merge", &KivTestnetChainConfig, &b0, false, 0, 96'368,
       {1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 0, 1, 0, 0, 0, 0, 0}},
      {"mainnet merged at Prague", &MainnetChainConfig, &mainnetMerged, true, 1'746'612'311, 1,
       {1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0}},
      {"mainnet merge flag before London", &MainnetChainConfig, &preLondon, true, kMaxTime, 1,
       {1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"absent block number", &MainnetChainConfig, nullptr, true, kMaxTime, 1,
       std::vector<bool>(19, false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Rules r = c.cfg->Rules(c.num, c.merge, c.time);
    EXPECT_EQ(r.ChainID, c.chainID);
    EXPECT_EQ(flags(r), c.want);
    EXPECT_FALSE(r.Payload.has_value());
  }
}

TEST(Rules, MergeWithoutLondonLeavesEveryTimeForkOff) {
  ChainConfig c;
  c.ShanghaiTime = 0;
  c.CancunTime = 0;
  c.VerkleTime = 0;
  const mpz_class b0 = 0;
  // Time 100 is past all three times set above and the merge argument is true, so the missing
  // London block is what keeps these flags off.
  const Rules r = c.Rules(&b0, true, 100);
  EXPECT_FALSE(r.IsMerge);
  EXPECT_FALSE(r.IsShanghai || r.IsCancun || r.IsPrague || r.IsOsaka || r.IsAmsterdam || r.IsVerkle);
  EXPECT_EQ(r.ChainID, 0);  // no chain identifier
}

TEST(Rules, TestRules) {
  EXPECT_EQ(TestRules.ChainID, 1);
  EXPECT_EQ(flags(TestRules),
            (std::vector<bool>{1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(Rules, ChainIDIsACopy) {
  ChainConfig c;
  c.ChainID = 7;
  const Rules r = c.Rules(nullptr, false, 0);
  // Changing the configuration after the call would show up in r if the rules referred back to it.
  c.ChainID = 8;
  EXPECT_EQ(r.ChainID, 7);
}

TEST(Rules, HookSeesMergeAsComputedAndMayChangeTheRules) {
  struct Seen {
    bool called = false;
    // Starts as the opposite of the expected value, so the later check passes only if the hook
    // really received false.
    bool merge = true;
    uint64_t time = 0;
  } seen;
  SetRulesHook([&seen](const ChainConfig&, Rules& r, const mpz_class*, bool isMerge, uint64_t time) {
    seen = {true, isMerge, time};
    r.Payload = std::string("extra");
    r.IsOsaka = true;
  });
  ChainConfig c;  // no London: the merge flag is dropped
  const Rules r = c.Rules(nullptr, true, 42);
  // The hook is process-wide and refers to the local variable seen, so it is removed before the
  // checks. A failing ASSERT_TRUE below returns early and would otherwise leave it installed with
  // a dangling reference.
  SetRulesHook({});
  EXPECT_TRUE(seen.called);
  EXPECT_FALSE(seen.merge);
  EXPECT_EQ(seen.time, 42u);
  EXPECT_TRUE(r.IsOsaka);
  ASSERT_TRUE(r.Payload.has_value());
  EXPECT_EQ(std::any_cast<std::string>(r.Payload), "extra");
  EXPECT_FALSE(c.Rules(nullptr, true, 42).Payload.has_value());
}

}  // namespace
}  // namespace kiv::ethdata::params
