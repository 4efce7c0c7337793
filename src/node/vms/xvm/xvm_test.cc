#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "ids/test_ids.h"
#include "node/vms/xvm/block/parser.h"
#include "node/vms/xvm/config.h"
#include "node/vms/xvm/fxs/fx.h"
#include "node/vms/xvm/txs/executor/errors.h"
#include "node/vms/xvm/txs/layout.h"
#include "node/vms/xvm/txs/parser.h"
#include "node/vms/xvm/txs/records.h"
#include "qeb/format.h"
#include "qeb/message.h"
#include "utxo/secp256k1fx/records.h"

namespace kiv::node::vms::xvm {
namespace {

namespace secp = utxo::secp256k1fx;

// Returns new instances on each call, so tests do not share an extension that a parser has already
// initialised.
std::vector<std::shared_ptr<fxs::Fx>> ToolFxs() {
  return {std::make_shared<fxs::Secp256k1Fx>(), std::make_shared<fxs::NFTFx>(), std::make_shared<fxs::PropertyFx>()};
}

// An extension that refuses to start.
struct FailingFx : fxs::Fx {
  Result<void> Bootstrapped() override { return {}; }
  Result<void> Bootstrapping() override { return {}; }
  // Only this step fails, so an error seen by a test must come from initialisation; its text is
  // what the tests look for.
  Result<void> Initialize(secp::Host*) override { return Fail(Error::New("no start")); }
  Result<void> VerifyOperation(const std::any&, const std::any&, const std::any&, std::span<const std::any>) override {
    return {};
  }
  Result<void> VerifyTransfer(const std::any&, const std::any&, const std::any&, const std::any&) override {
    return {};
  }
};

TEST(ParserTest, CustomParserFillsIndex) {
  auto index = txs::NewFxIndex();
  auto fxList = ToolFxs();
  auto p = txs::NewCustomParser(index, std::make_shared<timer::mockable::Clock>(),
                                std::make_shared<log::noopLogger>(), fxList);
  ASSERT_TRUE(p) << p.error().message();
  for (size_t k = 0; k < txs::numTypeKinds; ++k) {
    // The position of an extension in the list is the value expected in the index: kind 1 maps to
    // extension 0, kind 8 to 1 and kind 9 to 2, while the other kinds stay at -1.
    int want = k == 1 ? 0 : k == 8 ? 1 : k == 9 ? 2 : -1;
    EXPECT_EQ(index.byKind[k], want) << k;
  }
  // Each extension was initialised over the parser's host.
  auto* s = dynamic_cast<fxs::Secp256k1Fx*>(fxList[0].get());
  ASSERT_NE(s->impl.vm(), nullptr);
  EXPECT_NE(s->impl.recoveryCache(), nullptr);
  EXPECT_TRUE(Is((*p)->ParseTx({}).error(), txs::ErrParseUnsupported));
}

TEST(ParserTest, ErrorsStopConstruction) {
  // The first extension can start and the second cannot, which shows that a later failure also
  // stops construction and that its message arrives unchanged.
  auto p = txs::NewParser({std::make_shared<fxs::Secp256k1Fx>(), std::make_shared<FailingFx>()});
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message(), "no start");
  auto b = block::NewParser({std::make_shared<FailingFx>()});
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().message(), "no start");
  auto ok = block::NewParser(ToolFxs());
  ASSERT_TRUE(ok);
  EXPECT_TRUE(Is((*ok)->ParseBlock({}).error(), block::ErrParseUnsupported));
}

TEST(InitialStateTest, Bytes) {
  txs::InitialState empty;
  empty.FxIndex = 3;
  auto b = empty.Bytes();
  ASSERT_TRUE(b);
  // A 16-byte header and a 20-byte root object: four bytes for the index, then two words each for
  // the length list and the blob.
  ASSERT_EQ(b->size(), 36u);
  EXPECT_EQ(qeb::detail::Load32(b->data() + 8), 16u);
  EXPECT_EQ(qeb::detail::Load32(b->data() + 16), 3u);
  // With no outputs the offset and size words of both variable fields are zero.
  for (size_t at : {20, 24, 28, 32}) EXPECT_EQ(qeb::detail::Load32(b->data() + at), 0u) << at;

  auto out = std::make_shared<secp::TransferOutput>();
  out->Amt = 5;
  txs::InitialState two;
  // The same output twice makes the expected blob exactly two copies of one encoding.
  two.Outs = {out, out};
  auto tb = two.Bytes();
  ASSERT_TRUE(tb);
  auto m = qeb::Parse(*tb);
  ASSERT_TRUE(m);
  auto lens = m->Root().ListStride(txs::offISOutsLen, 4);
  ASSERT_EQ(lens.length(), 2u);
  auto blob = m->Root().Bytes(txs::offISOutsBlob);
  auto one = *out->Bytes();
  EXPECT_EQ(lens.Uint32(0), one.size());
  ASSERT_EQ(blob.size(), 2 * one.size());
  EXPECT_TRUE(std::equal(one.begin(), one.end(), blob.begin()));

  txs::InitialState bad;
  // The null comes second, so the encoder has to get past a valid output before it fails; no
  // partial bytes are returned.
  bad.Outs = {std::make_shared<secp::MintOutput>(), nullptr};
  auto r = bad.Bytes();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "xvm txs: <nil> is not wire-serializable (missing Bytes() []byte)");
}

// Has a fixed three-byte wire form, so the test can compare the embedded operation exactly.
struct WireOp : fxs::FxOperation, utxo::WireSerializable {
  Result<std::vector<uint8_t>> Bytes() const override { return std::vector<uint8_t>{1, 2, 3}; }
};
// A valid operation type without the serialisation interface, used to reach the error path with a
// pointer that is not null.
struct PlainOp : fxs::FxOperation {};

TEST(OperationTest, Bytes) {
  txs::Operation op;
  op.Asset.ID = ids::GenerateTestID();
  op.UTXOIDs = {utxo::UTXOID(ids::GenerateTestID(), 1), utxo::UTXOID(ids::GenerateTestID(), 2)};
  op.Op = std::make_shared<WireOp>();
  auto b = op.Bytes();
  ASSERT_TRUE(b);
  auto m = qeb::Parse(*b);
  // Two 36-byte entries make up the 72 bytes, so the root object starts at 88.
  ASSERT_TRUE(m);
  // A 72-byte list right after the header, then the 48-byte object.
  EXPECT_EQ(qeb::detail::Load32(b->data() + 8), 16u + 72u);
  auto l = m->Root().ListStride(txs::offOpUTXOIDs, txs::utxoIDStride);
  ASSERT_EQ(l.length(), 2u);
  EXPECT_EQ(l.offset(), 16u);
  // Entry 1 starts at 16 + 36 = 52 and its output index sits 32 bytes further on, at 84.
  EXPECT_EQ(l.Object(1, 36).Uint32(32), 2u);
  auto asset = m->Root().BytesFixedSlice(txs::offOpAsset, 32);
  EXPECT_TRUE(std::equal(asset.begin(), asset.end(), op.Asset.ID.begin()));
  auto data = m->Root().Bytes(txs::offOpFxOp);
  EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.end()), (std::vector<uint8_t>{1, 2, 3}));

  op.Op = std::make_shared<PlainOp>();
  auto r = op.Bytes();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("is not wire-serializable (missing Bytes() []byte)"), std::string::npos);
}

TEST(RecordsTest, InputIDs) {
  utxo::UTXOID a(ids::GenerateTestID(), 0), b(ids::GenerateTestID(), 1), c(ids::GenerateTestID(), 2);
  txs::ImportTx imp;
  imp.Base.Ins = {{a, {}, {}, nullptr}};
  imp.ImportedIns = {{b, {}, {}, nullptr}};
  auto s = imp.InputIDs();
  EXPECT_EQ(s.Len(), 2u);
  EXPECT_TRUE(s.Contains(a.InputID()));
  EXPECT_TRUE(s.Contains(b.InputID()));
  txs::OperationTx op;
  op.Base.Ins = {{a, {}, {}, nullptr}};
  // The base supplies a and the operation supplies b and c, hence three distinct IDs.
  op.Ops = {txs::Operation{{}, {b, c}, {}, nullptr}};
  EXPECT_EQ(op.InputIDs().Len(), 3u);
  txs::Tx tx;
  // This type has no override of its own, so the call reaches the base version with an empty input
  // list.
  tx.Unsigned = std::make_shared<txs::CreateAssetTx>();
  EXPECT_EQ(tx.InputIDs().Len(), 0u);
}

TEST(StartupTest, TablesFilled) {
  EXPECT_EQ(DefaultConfig.Network, network::DefaultConfig);
  EXPECT_TRUE(DefaultConfig.ChecksumsEnabled);
  EXPECT_EQ(DefaultConfig.Config.TxFee, 1000u);
  EXPECT_EQ(DefaultConfig.Config.CreateAssetTxFee, 10000u);
  EXPECT_EQ(network::DefaultConfig.PullGossipFrequency, std::chrono::milliseconds(1500));
  // Checked with ASSERT because the next line dereferences the optional.
  ASSERT_TRUE(txs::executor::errNameTooLong.has_value());
  EXPECT_EQ(txs::executor::errNameTooLong->message(), "name is too long, maximum size is 128");
  EXPECT_EQ(txs::executor::errSymbolTooShort->message(), "symbol is too short, minimum size is 1");
}

}  // namespace
}  // namespace kiv::node::vms::xvm
