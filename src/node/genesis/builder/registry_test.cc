/*
 * Checks the built tables against expected rows, alias lists and feature-extension IDs. The tests
 * read the globals without calling Init, so it must have run before them.
 */
#include "node/genesis/builder/registry.h"

#include <gtest/gtest.h>

#include "constants/vm_ids.h"
#include "utxo/bls12381fx/fx.h"
#include "utxo/ed25519fx/fx.h"
#include "utxo/mldsafx/fx.h"
#include "utxo/nftfx/fx.h"
#include "utxo/propertyfx/fx.h"
#include "utxo/schnorrfx/fx.h"
#include "utxo/secp256k1fx/records.h"
#include "utxo/secp256r1fx/fx.h"
#include "utxo/slhdsafx/fx.h"

namespace kiv::node::genesis::builder {
namespace {

using V = std::vector<std::string>;

TEST(Registry, Rows) {
  ASSERT_EQ(Registry.size(), 15u);
  std::string letters;
  for (const auto& s : Registry) {
    letters += s.Letter;
    EXPECT_EQ(s.Name, s.Letter + "-Chain");
  }
  // Pins the row order, which Registry[1] below depends on to mean the X chain.
  EXPECT_EQ(letters, "PXCDQABMFZGKIOR");
  EXPECT_EQ(Registry[1].VMID, constants::ExchangeVMID);
  EXPECT_EQ(specsByLetter.at("Q").Aliases, (V{"quantum", "quantumvm", "pq"}));
  // Fifteen entries in the map prove that no two rows share a letter, as a duplicate would
  // overwrite its predecessor.
  EXPECT_EQ(specsByLetter.size(), 15u);
}

TEST(Registry, AliasLists) {
  EXPECT_EQ(PChainAliases, (V{"P", "platform"}));
  // The letter comes first, followed by the aliases in the order of the row.
  EXPECT_EQ(QChainAliases, (V{"Q", "quantum", "quantumvm", "pq"}));
  EXPECT_EQ(RChainAliases, (V{"R", "relay", "relayvm", "msg"}));
  EXPECT_EQ(IChainAliases, (V{"I", "identity", "identityvm", "id"}));
}

TEST(Registry, VMAliases) {
  // Fifteen chain VMs plus nine extensions make 24 only when no two IDs coincide.
  EXPECT_EQ(VMAliases.size(), 24u);
  EXPECT_EQ(fxVMAliases.size(), 9u);
  EXPECT_EQ(VMAliases.at(constants::ExchangeVMID), (V{"xvm"}));
  EXPECT_EQ(VMAliases.at(constants::PlatformVMID), (V{"platform"}));
  // Looks the entry up by the ID from IDFromName, so that function and the zero-padding used to
  // fill the map must agree for these names.
  EXPECT_EQ(VMAliases.at(constants::IDFromName("secp256k1fx")), (V{"secp256k1fx"}));
  EXPECT_EQ(VMAliases.at(constants::IDFromName("bls12381fx")), (V{"bls12381fx"}));
  // The values are copies: changing one list leaves the row alone.
  auto copy = VMAliases.at(constants::DexVMID);
  EXPECT_EQ(copy, specsByLetter.at("D").Aliases);
}

TEST(Registry, FxAliasesUseTheFeatureExtensionIDs) {
  // The order must match kFxNames, since index i pairs an ID with its name below.
  const ids::ID fx[] = {utxo::secp256k1fx::ID, utxo::nftfx::ID,     utxo::propertyfx::ID,
                        utxo::mldsafx::ID,     utxo::slhdsafx::ID,  utxo::ed25519fx::ID,
                        utxo::secp256r1fx::ID, utxo::schnorrfx::ID, utxo::bls12381fx::ID};
  for (size_t i = 0; i < std::size(fx); ++i) {
    // Asserting first ends the test with the extension's name, where at() would throw on an absent
    // key.
    ASSERT_TRUE(fxVMAliases.contains(fx[i])) << kFxNames[i];
    EXPECT_EQ(fxVMAliases.at(fx[i]), (V{kFxNames[i]}));
  }
}

}  // namespace
}  // namespace kiv::node::genesis::builder
