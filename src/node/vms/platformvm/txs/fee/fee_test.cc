/*
 * Pins the numbers of the fee tables and of the complexity functions, then adds them up the way a
 * transaction builder does. The Rows test and the final sum need the bandwidth that fee's Init
 * fills in, so Init has to run before them. Out and In make outputs and inputs of a chosen size,
 * since only the number of addresses or signatures affects the price. Expected values are listed
 * as bandwidth, reads, writes and compute.
 */
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "ids/test_ids.h"
#include "math/safe_math.h"
#include "node/vms/platformvm/stakeable/lock.h"
#include "node/vms/platformvm/txs/fee/complexity.h"
#include "node/vms/platformvm/txs/fee/intrinsic.h"
#include "node/vms/platformvm/txs/helpers.h"
#include "utxo/secp256k1fx/records.h"

namespace kiv::node::vms::platformvm::txs::fee {
namespace {

namespace secp = utxo::secp256k1fx;

std::shared_ptr<secp::TransferOutput> Out(size_t addrs) {
  auto o = std::make_shared<secp::TransferOutput>();
  for (size_t i = 0; i < addrs; ++i) o->OutputOwners.Addrs.push_back(ids::GenerateTestShortID());
  return o;
}
std::shared_ptr<secp::TransferInput> In(size_t sigs) {
  auto i = std::make_shared<secp::TransferInput>();
  // The indices are all zero, because only their number is priced.
  i->Input.SigIndices.assign(sigs, 0);
  return i;
}

TEST(IntrinsicTest, Rows) {
  struct Row {
    const char* name;
    // A reference, so the comparison reads the global row itself and not a copy.
    const Dimensions& got;
    Dimensions want;
  };
  // Bandwidth here is the base 58 plus the kind's own part: create chain is 58 + 82 = 140,
  // register L1 is 58 + 108 = 166.
  const Row rows[] = {
      {"base", IntrinsicBaseTxComplexities, {58, 0, 0, 0}},
      {"import", IntrinsicImportTxComplexities, {94, 0, 0, 0}},
      {"export", IntrinsicExportTxComplexities, {94, 0, 0, 0}},
      {"create network", IntrinsicCreateNetworkTxComplexities, {62, 0, 1, 0}},
      {"create chain", IntrinsicCreateChainTxComplexities, {140, 3, 1, 0}},
      {"transfer ownership", IntrinsicTransferChainOwnershipTxComplexities, {102, 1, 1, 0}},
      {"remove validator", IntrinsicRemoveChainValidatorTxComplexities, {118, 1, 3, 0}},
      {"transform", IntrinsicTransformChainTxComplexities, {186, 2, 1, 0}},
      {"add chain validator", IntrinsicAddChainValidatorTxComplexities, {142, 3, 3, 0}},
      {"add permissionless validator", IntrinsicAddPermissionlessValidatorTxComplexities, {154, 1, 3, 0}},
      {"add permissionless delegator", IntrinsicAddPermissionlessDelegatorTxComplexities, {142, 1, 2, 0}},
      {"convert", IntrinsicConvertNetworkToL1TxComplexities, {138, 3, 2, 0}},
      {"register L1", IntrinsicRegisterL1ValidatorTxComplexities, {166, 5, 6, 1050}},
      {"set weight", IntrinsicSetL1ValidatorWeightTxComplexities, {62, 3, 5, 0}},
      {"increase balance", IntrinsicIncreaseL1ValidatorBalanceTxComplexities, {98, 1, 5, 0}},
      {"disable", IntrinsicDisableL1ValidatorTxComplexities, {98, 1, 6, 0}},
  };
  for (const auto& r : rows) EXPECT_EQ(r.got, r.want) << r.name;
  // Each dimension is multiplied by its weight: 140 × 1 + 3 × 1000 + 1 × 1000 + 0 × 4 = 4140.
  EXPECT_EQ(*IntrinsicCreateChainTxComplexities.ToGas({1, 1000, 1000, 4}), 4140u);
}

TEST(ComplexityTest, Outputs) {
  auto locked = std::make_shared<stakeable::LockOut>(10, Out(2));
  std::vector<utxo::TransferableOutput> outs = {{{}, {}, locked}};
  // 60 for the output, 12 for the lock and 20 for each of two addresses.
  EXPECT_EQ(*OutputComplexity(outs), (Dimensions{112, 0, 1, 0}));
  outs = {{{}, {}, Out(0)}};
  EXPECT_EQ(*OutputComplexity(outs), (Dimensions{60, 0, 1, 0}));
  outs = {{{}, {}, Out(0)}, {{}, {}, locked}};
  // Bandwidth adds up as 60 + 112, and each output brings one write.
  EXPECT_EQ(*OutputComplexity(outs), (Dimensions{172, 0, 2, 0}));
  EXPECT_EQ(*OutputComplexity({}), (Dimensions{}));

  // Locks unwrap once only.
  outs = {{{}, {}, std::make_shared<stakeable::LockOut>(1, locked)}};
  auto r = OutputComplexity(outs);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), errUnsupportedOutput));
  // A null output fails the type cast and is reported as unsupported instead of being
  // dereferenced.
  outs = {{{}, {}, nullptr}};
  EXPECT_TRUE(Is(OutputComplexity(outs).error(), errUnsupportedOutput));
}

TEST(ComplexityTest, Inputs) {
  std::vector<utxo::TransferableInput> ins = {{{}, {}, {}, std::make_shared<stakeable::LockIn>(5, In(1))}};
  // 92 for the input, 12 for the lock and 69 for one signature.
  EXPECT_EQ(*InputComplexity(ins), (Dimensions{173, 1, 1, 200}));
  ins = {{{}, {}, {}, In(2)}};
  // Without a lock and with two signatures: 92 + 2 × 69 = 230, and 2 × 200 compute.
  EXPECT_EQ(*InputComplexity(ins), (Dimensions{230, 1, 1, 400}));
  ins = {{{}, {}, {}, std::make_shared<stakeable::LockIn>(5, std::make_shared<stakeable::LockIn>(5, In(1)))}};
  EXPECT_TRUE(Is(InputComplexity(ins).error(), errUnsupportedInput));
}

TEST(ComplexityTest, OwnerAndAuth) {
  secp::OutputOwners owner(0, 1, {ids::GenerateTestShortID()});
  // 16 plus 20 for the single address.
  EXPECT_EQ(*OwnerComplexity(&owner), (Dimensions{36, 0, 0, 0}));
  secp::TransferOutput notOwner;
  EXPECT_TRUE(Is(OwnerComplexity(&notOwner).error(), errUnsupportedOwner));
  EXPECT_TRUE(Is(OwnerComplexity(nullptr).error(), errUnsupportedOwner));

  auto auth = std::make_shared<secp::Input>(std::vector<uint32_t>{3});
  // 8 + 69 = 77; the index value 3 has no effect.
  EXPECT_EQ(*AuthComplexity(auth.get()), (Dimensions{77, 0, 0, 200}));
  // A Credential can be passed as a Verifiable but is not an Input, so it is refused by type.
  secp::Credential cred;
  auto r = AuthComplexity(&cred);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "unsupported auth type");
}

TEST(ComplexityTest, BuilderSumOverflows) {
  // The builder's sum: intrinsic + auth + inputs + outputs, then gas.
  auto auth = std::make_shared<secp::Input>(std::vector<uint32_t>{0});
  std::vector<utxo::TransferableInput> ins = {{{}, {}, {}, In(1)}};
  std::vector<utxo::TransferableOutput> outs = {{{}, {}, Out(1)}};
  auto total = IntrinsicCreateChainTxComplexities.Add({*AuthComplexity(auth.get()), *InputComplexity(ins),
                                                       *OutputComplexity(outs)});
  ASSERT_TRUE(total);
  // The input gives 92 + 69 = 161 and the output 60 + 20 = 80. Reads are 3 + 1, writes 1 + 1 + 1,
  // and compute is 200 each for the authorisation and the input.
  EXPECT_EQ(*total, (Dimensions{140 + 77 + 161 + 80, 4, 3, 400}));
  // Bandwidth already stands at 458, so adding the largest uint64_t value cannot fit and must fail
  // rather than wrap.
  Dimensions huge{std::numeric_limits<uint64_t>::max(), 0, 0, 0};
  EXPECT_TRUE(Is(total->Add({huge}).error(), math::ErrOverflow));
}

}  // namespace
}  // namespace kiv::node::vms::platformvm::txs::fee
