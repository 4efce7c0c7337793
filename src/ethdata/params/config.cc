/*
 * Decides which protocol upgrades apply at a given block number and time. Two helpers compare an
 * optional activation point with the block; the per-fork tests wrap them, and those for time forks
 * also require London. Rules calls these tests, combines the results with the caller's merge flag
 * and passes the filled value to an optional process-wide hook. Apart from that hook, the results
 * depend only on the configuration and the arguments.
 */
#include "ethdata/params/config.h"

#include <utility>

namespace kiv::ethdata::params {

namespace {

RulesHook rulesHook;

// The activation block itself counts as forked: with fork 100, head 99 gives false and head 100
// gives true. The null check has to come before head is dereferenced.
bool isBlockForked(const std::optional<mpz_class>& fork, const mpz_class* head) {
  return fork.has_value() && head != nullptr && *fork <= *head;
}

bool isTimestampForked(const std::optional<uint64_t>& fork, uint64_t time) {
  return fork.has_value() && *fork <= time;
}

}  // namespace

void SetRulesHook(RulesHook hook) { rulesHook = std::move(hook); }

bool ChainConfig::IsHomestead(const mpz_class* num) const { return isBlockForked(HomesteadBlock, num); }
bool ChainConfig::IsEIP150(const mpz_class* num) const { return isBlockForked(EIP150Block, num); }
bool ChainConfig::IsEIP155(const mpz_class* num) const { return isBlockForked(EIP155Block, num); }
bool ChainConfig::IsEIP158(const mpz_class* num) const { return isBlockForked(EIP158Block, num); }
bool ChainConfig::IsByzantium(const mpz_class* num) const { return isBlockForked(ByzantiumBlock, num); }
bool ChainConfig::IsConstantinople(const mpz_class* num) const {
  return isBlockForked(ConstantinopleBlock, num);
}
bool ChainConfig::IsPetersburg(const mpz_class* num) const {
  // Only absence triggers the fallback. A PetersburgBlock later than ConstantinopleBlock is
  // honoured, and the blocks between them have Constantinople but not Petersburg.
  if (!PetersburgBlock) return isBlockForked(ConstantinopleBlock, num);
  return isBlockForked(PetersburgBlock, num);
}
bool ChainConfig::IsIstanbul(const mpz_class* num) const { return isBlockForked(IstanbulBlock, num); }
bool ChainConfig::IsBerlin(const mpz_class* num) const { return isBlockForked(BerlinBlock, num); }
bool ChainConfig::IsLondon(const mpz_class* num) const { return isBlockForked(LondonBlock, num); }

bool ChainConfig::IsShanghai(const mpz_class* num, uint64_t time) const {
  return IsLondon(num) && isTimestampForked(ShanghaiTime, time);
}
bool ChainConfig::IsCancun(const mpz_class* num, uint64_t time) const {
  return IsLondon(num) && isTimestampForked(CancunTime, time);
}
bool ChainConfig::IsPrague(const mpz_class* num, uint64_t time) const {
  return IsLondon(num) && isTimestampForked(PragueTime, time);
}
bool ChainConfig::IsOsaka(const mpz_class* num, uint64_t time) const {
  return IsLondon(num) && isTimestampForked(OsakaTime, time);
}
bool ChainConfig::IsAmsterdam(const mpz_class* num, uint64_t time) const {
  return IsLondon(num) && isTimestampForked(AmsterdamTime, time);
}
bool ChainConfig::IsVerkle(const mpz_class* num, uint64_t time) const {
  return IsLondon(num) && isTimestampForked(VerkleTime, time);
}

params::Rules ChainConfig::Rules(const mpz_class* num, bool isMerge, uint64_t time) const {
  params::Rules r;
  // Without a configured identifier, r.ChainID keeps the zero that mpz_class starts with.
  if (ChainID) r.ChainID = *ChainID;
  // Narrowing the parameter itself makes the later uses, including the hook's argument, see the
  // merge flag with London already applied.
  isMerge = isMerge && IsLondon(num);
  const bool isVerkle = isMerge && IsVerkle(num, time);
  r.IsHomestead = IsHomestead(num);
  r.IsEIP150 = IsEIP150(num);
  r.IsEIP155 = IsEIP155(num);
  r.IsEIP158 = IsEIP158(num);
  r.IsByzantium = IsByzantium(num);
  r.IsConstantinople = IsConstantinople(num);
  r.IsPetersburg = IsPetersburg(num);
  r.IsIstanbul = IsIstanbul(num);
  r.IsBerlin = IsBerlin(num);
  // Verkle rules switch this flag off, so before the hook runs IsEIP2929 and IsEIP4762 are never
  // both set.
  r.IsEIP2929 = r.IsBerlin && !isVerkle;
  r.IsLondon = IsLondon(num);
  r.IsMerge = isMerge;
  r.IsShanghai = IsShanghai(num, time);
  r.IsCancun = isMerge && IsCancun(num, time);
  r.IsPrague = isMerge && IsPrague(num, time);
  r.IsOsaka = isMerge && IsOsaka(num, time);
  r.IsAmsterdam = isMerge && IsAmsterdam(num, time);
  r.IsVerkle = isVerkle;
  r.IsEIP4762 = isVerkle;
  if (rulesHook) rulesHook(*this, r, num, isMerge, time);
  return r;
}

}  // namespace kiv::ethdata::params
