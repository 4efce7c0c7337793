// Chain configuration: at which block number or block time each protocol
// upgrade of an Ethereum-style chain takes effect, and the per-block fork
// flags derived from it.
#ifndef KIV_ETHDATA_PARAMS_CONFIG_H_
#define KIV_ETHDATA_PARAMS_CONFIG_H_

#include <any>
#include <cstdint>
#include <functional>
#include <optional>

#include <gmpxx.h>

#include "ethcommon/types.h"
#include "pq/profile.h"

namespace kiv::ethdata::params {

// Blob limits and the blob base-fee update fraction of one fork.
struct BlobConfig {
  int64_t Target = 0;  // blobs per block aimed at
  int64_t Max = 0;     // blobs per block allowed
  uint64_t UpdateFraction = 0;

  friend bool operator==(const BlobConfig&, const BlobConfig&) = default;
};

struct BlobScheduleConfig {
  std::optional<BlobConfig> Cancun;
  std::optional<BlobConfig> Prague;
  std::optional<BlobConfig> Osaka;
  std::optional<BlobConfig> Verkle;
  std::optional<BlobConfig> BPO1;
  std::optional<BlobConfig> BPO2;
  std::optional<BlobConfig> BPO3;
  std::optional<BlobConfig> BPO4;
  std::optional<BlobConfig> BPO5;
  std::optional<BlobConfig> Amsterdam;

  friend bool operator==(const BlobScheduleConfig&, const BlobScheduleConfig&) = default;
};

// Present when the chain's proof-of-work engine is Ethash; it has no settings.
struct EthashConfig {
  friend bool operator==(const EthashConfig&, const EthashConfig&) = default;
};

struct CliqueConfig {
  uint64_t Period = 0;
  uint64_t Epoch = 0;

  friend bool operator==(const CliqueConfig&, const CliqueConfig&) = default;
};

// The fork flags of one block.
struct Rules {
  mpz_class ChainID;
  bool IsHomestead = false;
  bool IsEIP150 = false;
  bool IsEIP155 = false;
  bool IsEIP158 = false;
  bool IsEIP2929 = false;
  bool IsEIP4762 = false;
  bool IsByzantium = false;
  bool IsConstantinople = false;
  bool IsPetersburg = false;
  bool IsIstanbul = false;
  bool IsBerlin = false;
  bool IsLondon = false;
  bool IsMerge = false;
  bool IsShanghai = false;
  bool IsCancun = false;
  bool IsPrague = false;
  bool IsOsaka = false;
  bool IsAmsterdam = false;
  bool IsVerkle = false;
  // Empty unless a rules hook sets it.
  std::any Payload;
};

// A block fork is a block number, absent when the fork never happens; a time
// fork is a Unix time in seconds. Block numbers passed to the tests may be
// null (absent), which makes every test false.
struct ChainConfig {
  std::optional<mpz_class> ChainID;

  std::optional<mpz_class> HomesteadBlock;
  std::optional<mpz_class> DAOForkBlock;
  bool DAOForkSupport = false;
  std::optional<mpz_class> EIP150Block;
  std::optional<mpz_class> EIP155Block;
  std::optional<mpz_class> EIP158Block;
  std::optional<mpz_class> ByzantiumBlock;
  std::optional<mpz_class> ConstantinopleBlock;
  std::optional<mpz_class> PetersburgBlock;
  std::optional<mpz_class> IstanbulBlock;
  std::optional<mpz_class> MuirGlacierBlock;
  std::optional<mpz_class> BerlinBlock;
  std::optional<mpz_class> LondonBlock;
  std::optional<mpz_class> ArrowGlacierBlock;
  std::optional<mpz_class> GrayGlacierBlock;
  std::optional<mpz_class> MergeNetsplitBlock;

  std::optional<uint64_t> ShanghaiTime;
  std::optional<uint64_t> CancunTime;
  std::optional<uint64_t> PragueTime;
  std::optional<uint64_t> OsakaTime;
  std::optional<uint64_t> BPO1Time;
  std::optional<uint64_t> BPO2Time;
  std::optional<uint64_t> BPO3Time;
  std::optional<uint64_t> BPO4Time;
  std::optional<uint64_t> BPO5Time;
  std::optional<uint64_t> AmsterdamTime;
  std::optional<uint64_t> VerkleTime;

  // Describes the platform's main network only; no test reads it.
  std::optional<uint64_t> EVMTimestamp;

  std::optional<mpz_class> TerminalTotalDifficulty;
  ethcommon::Address DepositContractAddress;
  bool EnableVerkleAtGenesis = false;

  std::optional<EthashConfig> Ethash;
  std::optional<CliqueConfig> Clique;
  std::optional<params::BlobScheduleConfig> BlobScheduleConfig;
  std::optional<pq::Profile> PQ;

  bool IsHomestead(const mpz_class* num) const;
  bool IsEIP150(const mpz_class* num) const;
  bool IsEIP155(const mpz_class* num) const;
  bool IsEIP158(const mpz_class* num) const;
  bool IsByzantium(const mpz_class* num) const;
  bool IsConstantinople(const mpz_class* num) const;
  // PetersburgBlock, or ConstantinopleBlock when PetersburgBlock is absent.
  bool IsPetersburg(const mpz_class* num) const;
  bool IsIstanbul(const mpz_class* num) const;
  bool IsBerlin(const mpz_class* num) const;
  bool IsLondon(const mpz_class* num) const;

  // A time fork never precedes London: each also needs IsLondon(num).
  bool IsShanghai(const mpz_class* num, uint64_t time) const;
  bool IsCancun(const mpz_class* num, uint64_t time) const;
  bool IsPrague(const mpz_class* num, uint64_t time) const;
  bool IsOsaka(const mpz_class* num, uint64_t time) const;
  bool IsAmsterdam(const mpz_class* num, uint64_t time) const;
  bool IsVerkle(const mpz_class* num, uint64_t time) const;

  // The flags of block `num` at `time`. The merge cannot precede London;
  // Shanghai alone of the time forks does not wait for the merge.
  params::Rules Rules(const mpz_class* num, bool isMerge, uint64_t time) const;
};

// Called at the end of ChainConfig::Rules with the rules built so far, the
// block number, the merge flag as computed and the time; it may change any
// field.
using RulesHook = std::function<void(const ChainConfig&, Rules&, const mpz_class* num,
                                     bool isMerge, uint64_t time)>;

// Installs the hook (an empty function removes it). It is read without a
// lock: install it before the first call to Rules.
void SetRulesHook(RulesHook hook);

}  // namespace kiv::ethdata::params

#endif  // KIV_ETHDATA_PARAMS_CONFIG_H_
