/*
 * Defines the storage behind the network, fork, DAO, difficulty and system-contract parameters,
 * and fills it in one pass from built-in literals. The globals hold no usable values until Init
 * has run, so a reader must come after it. The order inside Init matters: the terminal total
 * difficulty is copied into the main network's configuration, and the finished configurations then
 * supply the network names and the test rules. Built-in text that must be exact goes through
 * parseGroupedDecimal or checkedCode, which stop the process on a mismatch. Nothing here takes a
 * lock, so Init must finish before other threads read these values.
 */
#include "ethdata/params/params.h"

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "errors/panic.h"
#include "ethcommon/types.h"
#include "ethdata/params/dao.h"
#include "ethdata/params/networks.h"
#include "ethdata/params/protocol_params.h"
#include "ethdata/params/system_contracts.h"

namespace kiv::ethdata::params {

namespace {
#include "ethdata/params/contracts/beacon_roots.inc"
#include "ethdata/params/contracts/consolidation_queue.inc"
#include "ethdata/params/contracts/history_storage.inc"
#include "ethdata/params/contracts/withdrawal_queue.inc"
}  // namespace

// Default-constructed at load time. A static initialiser in another source file that reads one of
// these globals sees that blank state, because Init has not run yet.
ethcommon::Hash MainnetGenesisHash;
ethcommon::Hash HoleskyGenesisHash;
ethcommon::Hash SepoliaGenesisHash;
ethcommon::Hash HoodiGenesisHash;
ethcommon::Hash KivMainnetGenesisHash;
ethcommon::Hash KivTestnetGenesisHash;

mpz_class MainnetTerminalTotalDifficulty;

ChainConfig MainnetChainConfig;
ChainConfig HoleskyChainConfig;
ChainConfig SepoliaChainConfig;
ChainConfig HoodiChainConfig;
ChainConfig KivMainnetChainConfig;
ChainConfig KivTestnetChainConfig;
ChainConfig TestChainConfig;
Rules TestRules;
std::map<std::string, std::string> NetworkNames;

std::vector<uint8_t> DAOForkBlockExtra;
mpz_class DAOForkExtraRange;
ethcommon::Address DAORefundContract;

mpz_class DifficultyBoundDivisor;
mpz_class GenesisDifficulty;
mpz_class MinimumDifficulty;
mpz_class DurationLimit;

ethcommon::Address SystemAddress;
ethcommon::Address BeaconRootsAddress;
// Holds the decoded bytes, not the hex text, and stays empty until Init assigns the result of
// checkedCode. The other code vectors work the same way.
std::vector<uint8_t> BeaconRootsCode;
ethcommon::Address HistoryStorageAddress;
std::vector<uint8_t> HistoryStorageCode;
ethcommon::Address WithdrawalQueueAddress;
std::vector<uint8_t> WithdrawalQueueCode;
ethcommon::Address ConsolidationQueueAddress;
std::vector<uint8_t> ConsolidationQueueCode;

namespace {

// A decimal integer whose digit groups may be separated by underscores.
mpz_class parseGroupedDecimal(std::string_view text) {
  // Digits are collected without separators because the GMP string constructor does not accept
  // underscores.
  std::string digits;
  bool prevDigit = false;
  for (char c : text) {
    // An underscore counts as a separator only directly after a digit. In "1__0" the second one
    // finds prevDigit false, falls through to the digit test and stops the process; a leading
    // underscore ends the same way.
    if (c == '_' && prevDigit) {
      prevDigit = false;
      continue;
    }
    if (c < '0' || c > '9') Panic(fmt::format("params: bad built-in integer {}", text));
    digits.push_back(c);
    prevDigit = true;
  }
  // Catches what the loop cannot: empty text, and text that ends in a separator such as "58_".
  if (!prevDigit) Panic(fmt::format("params: bad built-in integer {}", text));
  return mpz_class(digits, 10);
}

// Every record begins from the Ethash engine and fork blocks at zero up to
// London; the public networks then differ only in their dates.
ChainConfig zeroBlockConfig(unsigned long chainID) {
  // Forks not named here stay unset, among them the DAO, Arrow Glacier and Gray Glacier blocks and
  // every fork chosen by time. A caller must add those it wants.
  ChainConfig c;
  c.ChainID = chainID;
  c.HomesteadBlock = 0;
  c.EIP150Block = 0;
  c.EIP155Block = 0;
  c.EIP158Block = 0;
  c.ByzantiumBlock = 0;
  c.ConstantinopleBlock = 0;
  c.PetersburgBlock = 0;
  c.IstanbulBlock = 0;
  c.MuirGlacierBlock = 0;
  c.BerlinBlock = 0;
  c.LondonBlock = 0;
  // Assigning an empty EthashConfig still marks the engine as present, which differs from leaving
  // the field unset.
  c.Ethash = EthashConfig{};
  return c;
}

// One schedule for the four public networks. The networks reach these forks at different times,
// but the blob settings at each fork are the same, so a change here affects all four.
BlobScheduleConfig publicBlobSchedule() {
  BlobScheduleConfig s;
  s.Cancun = DefaultCancunBlobConfig;
  s.Prague = DefaultPragueBlobConfig;
  s.Osaka = DefaultOsakaBlobConfig;
  s.BPO1 = DefaultBPO1BlobConfig;
  s.BPO2 = DefaultBPO2BlobConfig;
  return s;
}

void fillConfigs() {
  {
    // Starts from a blank record instead of zeroBlockConfig, since the main network reached its
    // forks at real heights. A fork left out here would be unset, not zero.
    ChainConfig c;
    c.ChainID = 1;
    c.HomesteadBlock = 1'150'000;
    c.DAOForkBlock = 1'920'000;
    c.DAOForkSupport = true;
    c.EIP150Block = 2'463'000;
    c.EIP155Block = 2'675'000;
    c.EIP158Block = 2'675'000;
    c.ByzantiumBlock = 4'370'000;
    // Constantinople and Petersburg share a height, so no main network block ran under
    // Constantinople alone. Both must stay set to the same number.
    c.ConstantinopleBlock = 7'280'000;
    c.PetersburgBlock = 7'280'000;
    c.IstanbulBlock = 9'069'000;
    c.MuirGlacierBlock = 9'200'000;
    c.BerlinBlock = 12'244'000;
    c.LondonBlock = 12'965'000;
    c.ArrowGlacierBlock = 13'773'000;
    c.GrayGlacierBlock = 15'050'000;
    // From Shanghai on, forks are chosen by block timestamp in Unix seconds, not by block number.
    c.ShanghaiTime = 1'681'338'455;
    c.CancunTime = 1'710'338'135;
    c.PragueTime = 1'746'612'311;
    c.OsakaTime = 1'764'798'551;
    c.BPO1Time = 1'765'290'071;
    c.BPO2Time = 1'767'747'671;
    // Copies the global's current value, so Init must have parsed it before calling fillConfigs;
    // otherwise the record would keep zero.
    c.TerminalTotalDifficulty = MainnetTerminalTotalDifficulty;
    c.DepositContractAddress = ethcommon::HexToAddress("0x00000000219ab540356cbb839cbe05303d7705fa");
    c.Ethash = EthashConfig{};
    c.BlobScheduleConfig = publicBlobSchedule();
    MainnetChainConfig = std::move(c);
  }
  {
    ChainConfig c = zeroBlockConfig(17'000);
    // The flag is set without a DAOForkBlock, so this record names no height for that fork.
    c.DAOForkSupport = true;
    // Undoes the zero that zeroBlockConfig gave this fork. Unset and zero are different states:
    // zero means active from the first block.
    c.MuirGlacierBlock.reset();
    c.ShanghaiTime = 1'696'000'704;
    c.CancunTime = 1'707'305'664;
    c.PragueTime = 1'740'434'112;
    c.OsakaTime = 1'759'308'480;
    c.BPO1Time = 1'759'800'000;
    c.BPO2Time = 1'760'389'824;
    // A terminal total difficulty of zero is already met at genesis, so the chain has no
    // proof-of-work phase to finish.
    c.TerminalTotalDifficulty = 0;
    c.DepositContractAddress = ethcommon::HexToAddress("0x4242424242424242424242424242424242424242");
    c.BlobScheduleConfig = publicBlobSchedule();
    HoleskyChainConfig = std::move(c);
  }
  {
    ChainConfig c = zeroBlockConfig(11'155'111);
    c.DAOForkSupport = true;
    c.MergeNetsplitBlock = 1'735'371;
    c.ShanghaiTime = 1'677'557'088;
    c.CancunTime = 1'706'655'072;
    c.PragueTime = 1'741'159'776;
    c.OsakaTime = 1'760'427'360;
    c.BPO1Time = 1'761'017'184;
    c.BPO2Time = 1'761'607'008;
    // Built from text so that the value does not depend on the width of long, which is 32 bits on
    // some platforms.
    c.TerminalTotalDifficulty = mpz_class("17000000000000000", 10);
    c.DepositContractAddress = ethcommon::HexToAddress("0x7f02c3e3c98b133055b8b348b2ac625669ed295d");
    c.BlobScheduleConfig = publicBlobSchedule();
    SepoliaChainConfig = std::move(c);
  }
  {
    ChainConfig c = zeroBlockConfig(560'048);
    c.DAOForkSupport = true;
    c.MergeNetsplitBlock = 0;
    c.ShanghaiTime = 0;
    c.CancunTime = 0;
    c.PragueTime = 1'742'999'832;
    c.OsakaTime = 1'761'677'592;
    c.BPO1Time = 1'762'365'720;
    c.BPO2Time = 1'762'955'544;
    c.TerminalTotalDifficulty = 0;
    c.DepositContractAddress = ethcommon::HexToAddress("0x00000000219ab540356cbb839cbe05303d7705fa");
    c.BlobScheduleConfig = publicBlobSchedule();
    HoodiChainConfig = std::move(c);
  }
  {
    ChainConfig c = zeroBlockConfig(96'369);
    c.MergeNetsplitBlock = 0;
    // Shanghai is active from genesis, while Cancun and the later timed forks stay unset. No blob
    // schedule is given, as no fork that uses one is dated.
    c.ShanghaiTime = 0;
    c.EVMTimestamp = 0;
    c.TerminalTotalDifficulty = 0;
    KivMainnetChainConfig = std::move(c);
  }
  {
    ChainConfig c = zeroBlockConfig(96'368);
    c.MergeNetsplitBlock = 0;
    c.ShanghaiTime = 0;
    c.CancunTime = 0;
    c.PragueTime = 0;
    c.VerkleTime = 0;
    c.TerminalTotalDifficulty = 0;
    // Only Cancun and Prague get blob settings, matching the two blob forks dated above. Dating a
    // later blob fork here also calls for its entry in this schedule.
    BlobScheduleConfig s;
    s.Cancun = DefaultCancunBlobConfig;
    s.Prague = DefaultPragueBlobConfig;
    c.BlobScheduleConfig = s;
    KivTestnetChainConfig = std::move(c);
  }
  {
    // Shares chain ID 1 with the main network, so the ID alone does not tell the two records
    // apart.
    ChainConfig c = zeroBlockConfig(1);
    c.ArrowGlacierBlock = 0;
    c.GrayGlacierBlock = 0;
    // This is 2^63 - 1, the largest signed 64-bit value.
    c.TerminalTotalDifficulty = mpz_class("9223372036854775807", 10);
    TestChainConfig = std::move(c);
  }
}

void fillNetworkNames() {
  // Clearing first keeps a repeated Init from leaving names under chain IDs that are no longer
  // configured.
  NetworkNames.clear();
  // TestChainConfig is left out on purpose: its chain ID is also 1, so listing it after the main
  // network would replace "mainnet" under the key "1".
  const std::pair<const ChainConfig*, const char*> named[] = {
      {&MainnetChainConfig, "mainnet"},        {&SepoliaChainConfig, "sepolia"},
      {&HoleskyChainConfig, "holesky"},        {&HoodiChainConfig, "hoodi"},
      {&KivMainnetChainConfig, "kiv-mainnet"}, {&KivTestnetChainConfig, "kiv-testnet"},
  };
  // Keys are decimal text, for example "17000" for holesky. The chain IDs are read through the
  // pointers here, so fillConfigs must have run.
  for (const auto& [cfg, name] : named) NetworkNames[cfg->ChainID->get_str(10)] = name;
}

}  // namespace

namespace detail {

std::vector<uint8_t> checkedCode(std::string_view name, std::string_view hex, size_t want) {
  // The lenient hex reading stops at a bad digit, so a damaged text shows
  // as a short code.
  std::vector<uint8_t> code = ethcommon::FromHex(hex);
  // The second test catches text that decodes to the right count but carries extra characters. For
  // 97 bytes the text must be exactly 194 digits, so 194 good digits followed by stray characters
  // fail, as does a text with a 0x prefix.
  if (code.size() != want || hex.size() != 2 * want)
    Panic(fmt::format("params: the {} code has {} bytes, want {}", name, code.size(), want));
  return code;
}

}  // namespace detail

void Init() {
  MainnetGenesisHash =
      ethcommon::HexToHash("0xd4e56740f876aef8c010b86a40d5f56745a118d0906a34e69aec8c0db1cb8fa3");
  HoleskyGenesisHash =
      ethcommon::HexToHash("0xb5f7f912443c940f21fd611f12828d75b534364ed9e95ca4e307729a4661bde4");
  SepoliaGenesisHash =
      ethcommon::HexToHash("0x25a5cc106eea7138acab33231d7160d69cb777ee0c2c553fcddf5138993e6dd9");
  HoodiGenesisHash =
      ethcommon::HexToHash("0xbbe312868b376a3001692a646dd2d7d1e4406380dfd86b98aa8a34d1557c971b");
  KivMainnetGenesisHash =
      ethcommon::HexToHash("0x3f4fa2a0b0ce089f52bf0ae9199c75ffdd76ecafc987794050cb0d286f1ec61e");
  KivTestnetGenesisHash = ethcommon::Hash();

  // The value is above 2^64, about 1.8 * 10^19, so it cannot be written as an integer literal and
  // is parsed from text.
  MainnetTerminalTotalDifficulty = parseGroupedDecimal("58_750_000_000_000_000_000_000");

  fillConfigs();
  fillNetworkNames();
  const mpz_class zero = 0;
  // Derived from the finished test configuration, so it must follow fillConfigs. It is a snapshot:
  // later changes to TestChainConfig do not reach TestRules.
  TestRules = TestChainConfig.Rules(&zero, false, 0);

  DAOForkBlockExtra = ethcommon::FromHex("0x64616f2d686172642d666f726b");
  DAOForkExtraRange = 10;
  DAORefundContract = ethcommon::HexToAddress("0xbf4ed7b27f1d666546e30d74d50d173d20bca754");

  DifficultyBoundDivisor = 2'048;
  GenesisDifficulty = 131'072;
  MinimumDifficulty = 131'072;
  DurationLimit = 13;

  SystemAddress = ethcommon::HexToAddress("0xfffffffffffffffffffffffffffffffffffffffe");
  BeaconRootsAddress = ethcommon::HexToAddress("0x000F3df6D732807Ef1319fB7B8bB8522d0Beac02");
  // The size is a fixed expectation, independent of the embedded text. Replacing a contract's code
  // with one of another length needs the number changed too, or start-up stops here.
  BeaconRootsCode = detail::checkedCode("beacon-roots", k_beacon_roots, 97);
  HistoryStorageAddress = ethcommon::HexToAddress("0x0000F90827F1C53a10cb7A02335B175320002935");
  HistoryStorageCode = detail::checkedCode("history-storage", k_history_storage, 83);
  WithdrawalQueueAddress = ethcommon::HexToAddress("0x00000961Ef480Eb55e80D19ad83579A64c007002");
  WithdrawalQueueCode = detail::checkedCode("withdrawal-queue", k_withdrawal_queue, 504);
  ConsolidationQueueAddress = ethcommon::HexToAddress("0x0000BBdDc7CE488642fb579F8B00f3a590007251");
  ConsolidationQueueCode = detail::checkedCode("consolidation-queue", k_consolidation_queue, 414);
}

}  // namespace kiv::ethdata::params
