/*
 * Checks the state that start-up leaves behind: the builder and the wallet hold separate block
 * parsers, each over the same three extensions in the same order. The test calls no Init itself,
 * so both parsers must be set before its body runs.
 */
#include "node/wallet/chain/x/init.h"

#include <gtest/gtest.h>

#include "node/vms/xvm/fxs/fx.h"
#include "node/vms/xvm/txs/parser.h"
#include "node/wallet/chain/x/builder/init.h"
#include "utxo/nftfx/fx.h"
#include "utxo/propertyfx/fx.h"
#include "utxo/secp256k1fx/records.h"

namespace kiv::node::wallet::chain::x {
namespace {

namespace block = vms::xvm::block;
namespace fxs = vms::xvm::fxs;

// The transaction parser inside a block parser built at start-up, with its
// extensions in list order.
const vms::xvm::txs::parser* TxParserOf(const std::shared_ptr<block::Parser>& p) {
  // A cast from a null pointer gives null, so an unset parser ends in the nullptr return as well.
  auto* b = dynamic_cast<const block::parser*>(p.get());
  if (b == nullptr) return nullptr;
  return dynamic_cast<const vms::xvm::txs::parser*>(b->txParser().get());
}

TEST(ExchangeChainStartUp, BuilderAndWalletEachBuildABlockParser) {
  ASSERT_NE(builder::Parser, nullptr);
  ASSERT_NE(Parser, nullptr);
  EXPECT_NE(builder::Parser.get(), Parser.get());
  for (const auto& p : {builder::Parser, Parser}) {
    const auto* txp = TxParserOf(p);
    ASSERT_NE(txp, nullptr);
    // The size is asserted, not just expected, because the next lines index the list.
    ASSERT_EQ(txp->fxs().size(), 3u);
    EXPECT_NE(dynamic_cast<const fxs::Secp256k1Fx*>(txp->fxs()[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<const fxs::NFTFx*>(txp->fxs()[1].get()), nullptr);
    EXPECT_NE(dynamic_cast<const fxs::PropertyFx*>(txp->fxs()[2].get()), nullptr);
  }
  // Each parser initialised extensions of its own.
  EXPECT_NE(TxParserOf(builder::Parser)->fxs()[0].get(), TxParserOf(Parser)->fxs()[0].get());
  // The builder's index table must follow the order of the parser's list.
  EXPECT_EQ(builder::fxIndexToID[0], utxo::secp256k1fx::ID);
  EXPECT_EQ(builder::fxIndexToID[1], utxo::nftfx::ID);
  EXPECT_EQ(builder::fxIndexToID[2], utxo::propertyfx::ID);
}

}  // namespace
}  // namespace kiv::node::wallet::chain::x
