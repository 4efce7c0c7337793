/*
 * Pins the network data to literal values: configuration fields beyond the main fork points, blob
 * schedules, network names, genesis hashes, the DAO constants and the system contracts' addresses
 * and code. The tables hold their expectations largely as text, produced from the live values by
 * small helpers or by the types' own formatting. A death test feeds damaged hex to the code check
 * and expects the process to stop. Nothing here calls Init, so the globals must be filled before
 * the tests run.
 */
#include "ethdata/params/networks.h"

#include <string>

#include <gtest/gtest.h>

#include "crypto/crypto.h"
#include "ethdata/params/dao.h"
#include "ethdata/params/system_contracts.h"
#include "formatting/hex.h"

namespace kiv::ethdata::params {
namespace {

// An absent value becomes "-", which no number prints as, so the table can tell absent from zero:
// the netsplit block is "-" for mainnet but "0" for hoodi.
std::string text(const std::optional<mpz_class>& v) { return v ? v->get_str(10) : "-"; }
std::string text(const std::optional<uint64_t>& v) { return v ? std::to_string(*v) : "-"; }

TEST(Networks, RecordFieldsBeyondTheForkTests) {
  struct Row {
    const ChainConfig* cfg;
    const char* chainID;
    bool daoSupport;
    const char* daoBlock;
    const char* muir;
    const char* arrow;
    const char* gray;
    const char* netsplit;
    const char* bpo1;
    const char* bpo2;
    const char* evm;
    // Kept as text because mainnet's 58750000000000000000000 does not fit in 64 bits. The test
    // network's 9223372036854775807 is the largest int64_t.
    const char* ttd;
    const char* deposit;
  };
  // The expected text of a zero deposit contract address, used for the platform's networks and the
  // test network.
  const char* zero = "0x0000000000000000000000000000000000000000";
  const Row rows[] = {
      {&MainnetChainConfig, "1", true, "1920000", "9200000", "13773000", "15050000", "-",
       "1765290071", "1767747671", "-", "58750000000000000000000",
       "0x00000000219ab540356cbb839cbe05303d7705fa"},
      {&HoleskyChainConfig, "17000", true, "-", "-", "-", "-", "-", "1759800000", "1760389824",
       "-", "0", "0x4242424242424242424242424242424242424242"},
      {&SepoliaChainConfig, "11155111", true, "-", "0", "-", "-", "1735371", "1761017184",
       "1761607008", "-", "17000000000000000", "0x7f02c3e3c98b133055b8b348b2ac625669ed295d"},
      {&HoodiChainConfig, "560048", true, "-", "0", "-", "-", "0", "1762365720", "1762955544",
       "-", "0", "0x00000000219ab540356cbb839cbe05303d7705fa"},
      {&KivMainnetChainConfig, "96369", false, "-", "0", "-", "-", "0", "-", "-", "0", "0", zero},
      {&KivTestnetChainConfig, "96368", false, "-", "0", "-", "-", "0", "-", "-", "-", "0", zero},
      {&TestChainConfig, "1", false, "-", "0", "0", "0", "-", "-", "-", "-",
       "9223372036854775807", zero},
  };
  for (const Row& r : rows) {
    const ChainConfig& c = *r.cfg;
    SCOPED_TRACE(r.chainID);
    EXPECT_EQ(text(c.ChainID), r.chainID);
    EXPECT_EQ(c.DAOForkSupport, r.daoSupport);
    EXPECT_EQ(text(c.DAOForkBlock), r.daoBlock);
    EXPECT_EQ(text(c.MuirGlacierBlock), r.muir);
    EXPECT_EQ(text(c.ArrowGlacierBlock), r.arrow);
    EXPECT_EQ(text(c.GrayGlacierBlock), r.gray);
    EXPECT_EQ(text(c.MergeNetsplitBlock), r.netsplit);
    EXPECT_EQ(text(c.BPO1Time), r.bpo1);
    EXPECT_EQ(text(c.BPO2Time), r.bpo2);
    EXPECT_EQ(text(c.EVMTimestamp), r.evm);
    EXPECT_EQ(text(c.TerminalTotalDifficulty), r.ttd);
    EXPECT_EQ(c.DepositContractAddress.MarshalText(), r.deposit);
    EXPECT_TRUE(c.Ethash.has_value());
    EXPECT_FALSE(c.Clique || c.PQ || c.EnableVerkleAtGenesis);
    // An optional is true whenever it holds a value, even 0, so a fork scheduled at time 0 would
    // fail here too. VerkleTime is left out because kiv-testnet sets it.
    EXPECT_FALSE(c.BPO3Time || c.BPO4Time || c.BPO5Time || c.AmsterdamTime);
  }
  EXPECT_EQ(MainnetChainConfig.TerminalTotalDifficulty, MainnetTerminalTotalDifficulty);
}

TEST(Networks, BlobSchedules) {
  // Spelled out in numbers instead of using the Default constants, so that changing one of those
  // constants cannot change the expectation along with it.
  BlobScheduleConfig pub;
  pub.Cancun = BlobConfig{3, 6, 3'338'477};
  pub.Prague = BlobConfig{6, 9, 5'007'716};
  pub.Osaka = BlobConfig{6, 9, 5'007'716};
  pub.BPO1 = BlobConfig{10, 15, 8'346'193};
  pub.BPO2 = BlobConfig{14, 21, 11'684'671};
  for (const ChainConfig* c :
       {&MainnetChainConfig, &HoleskyChainConfig, &SepoliaChainConfig, &HoodiChainConfig}) {
    // ASSERT_TRUE leaves the test on failure, which matters because the next line dereferences the
    // optional, and that is undefined when it is empty.
    ASSERT_TRUE(c->BlobScheduleConfig.has_value());
    EXPECT_EQ(*c->BlobScheduleConfig, pub);
  }
  // Equality covers every entry of the schedule, so the testnet must have Cancun and Prague and
  // also must not have any of the others.
  BlobScheduleConfig testnet;
  testnet.Cancun = pub.Cancun;
  testnet.Prague = pub.Prague;
  ASSERT_TRUE(KivTestnetChainConfig.BlobScheduleConfig.has_value());
  EXPECT_EQ(*KivTestnetChainConfig.BlobScheduleConfig, testnet);
  EXPECT_FALSE(KivMainnetChainConfig.BlobScheduleConfig.has_value());
  EXPECT_FALSE(TestChainConfig.BlobScheduleConfig.has_value());
}

TEST(Networks, NamesAndGenesisHashes) {
  EXPECT_EQ(NetworkNames,
            (std::map<std::string, std::string>{{"1", "mainnet"},
                                                {"11155111", "sepolia"},
                                                {"17000", "holesky"},
                                                {"560048", "hoodi"},
                                                {"96369", "kiv-mainnet"},
                                                {"96368", "kiv-testnet"}}));
  EXPECT_FALSE(NetworkNames.contains("1337"));
  EXPECT_EQ(MainnetGenesisHash.String(),
            "0xd4e56740f876aef8c010b86a40d5f56745a118d0906a34e69aec8c0db1cb8fa3");
  EXPECT_EQ(KivMainnetGenesisHash.String(),
            "0x3f4fa2a0b0ce089f52bf0ae9199c75ffdd76ecafc987794050cb0d286f1ec61e");
  EXPECT_EQ(KivTestnetGenesisHash, ethcommon::Hash());
}

TEST(Networks, DAOValues) {
  EXPECT_EQ(std::string(DAOForkBlockExtra.begin(), DAOForkBlockExtra.end()), "dao-hard-fork");
  EXPECT_EQ(DAOForkExtraRange, 10);
  EXPECT_EQ(DAORefundContract.MarshalText(), "0xbf4ed7b27f1d666546e30d74d50d173d20bca754");
}

TEST(SystemContracts, CodesAsPublished) {
  struct Row {
    const ethcommon::Address* address;
    const std::vector<uint8_t>* code;
    const char* checksummed;
    size_t size;
    const char* keccak;
  };
  const Row rows[] = {
      {&BeaconRootsAddress, &BeaconRootsCode, "0x000F3df6D732807Ef1319fB7B8bB8522d0Beac02", 97,
       "f57acd40259872606d76197ef052f3d35588dadf919ee1f0e3cb9b62d3f4b02c"},
      {&HistoryStorageAddress, &HistoryStorageCode, "0x0000F90827F1C53a10cb7A02335B175320002935",
       83, "6e49e66782037c0555897870e29fa5e552daf4719552131a0abce779daec0a5d"},
      {&WithdrawalQueueAddress, &WithdrawalQueueCode, "0x00000961Ef480Eb55e80D19ad83579A64c007002",
       504, "0345a365d2f4c5975b9f1599abe0a2ee76b7a3a731bc68781bd04c84e4858f50"},
      {&ConsolidationQueueAddress, &ConsolidationQueueCode,
       "0x0000BBdDc7CE488642fb579F8B00f3a590007251", 414,
       "78c6cb5202685228bbcbfb992b1c4e116c7ec5ef11e25b8e92716cfc628ddd60"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.checksummed);
    // String gives the mixed-case checksummed form, unlike the lower-case text expected from
    // MarshalText for SystemAddress below.
    EXPECT_EQ(r.address->String(), r.checksummed);
    EXPECT_EQ(r.code->size(), r.size);
    // The size and the Keccak-256 digest together pin the bytecode without listing it. HexEncode
    // adds no 0x prefix, so the expected digests have none.
    EXPECT_EQ(formatting::HexEncode(crypto::Keccak256Hash({*r.code}).span()), r.keccak);
  }
  EXPECT_EQ(SystemAddress.MarshalText(), "0xfffffffffffffffffffffffffffffffffffffffe");
}

// EXPECT_DEATH runs its statement in a child process and matches the pattern against what that
// child writes to standard error, so the test itself carries on.
TEST(SystemContractsDeathTest, DamagedCodeStopsStartUp) {
  // The last argument counts bytes, not hex digits: the four digits of "00ff" make the 2 bytes
  // wanted.
  EXPECT_EQ(detail::checkedCode("ok", "00ff", 2), (std::vector<uint8_t>{0x00, 0xff}));
  // The expected message counts just the byte ahead of the bad digits: "00zz" gives 1 against the
  // 2 wanted, so the size comparison also catches invalid hex.
  EXPECT_DEATH(detail::checkedCode("beacon-roots", "00zz", 2),
               "params: the beacon-roots code has 1 bytes, want 2");
  EXPECT_DEATH(detail::checkedCode("beacon-roots", "00ff00", 2),
               "params: the beacon-roots code has 3 bytes, want 2");
}

}  // namespace
}  // namespace kiv::ethdata::params
