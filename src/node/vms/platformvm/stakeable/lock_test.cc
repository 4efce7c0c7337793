/*
 * Checks stake locks in both directions: records built with the wire writers are read through
 * WrapOutputBytes, and lock chains built in memory are written with Bytes. Reading goes through
 * the output dispatch, so the handler that stakeable's Init registers has to be in place before
 * these tests run. Transfer and Nest make the input records, and the byte offsets patched in
 * ReaderErrors depend on the layout Nest produces. The expected error texts are compared whole, so
 * a change of wording or of wrapping in the reader shows up here.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "node/vms/components/kiv/dispatch.h"
#include "node/vms/platformvm/stakeable/lock.h"
#include "utxo/secp256k1fx/records.h"
#include "utxo/utxo.h"
#include "utxo/wire/writers.h"

namespace kiv::node::vms::platformvm::stakeable {
namespace {

using utxo::wire::Bytes;

Bytes Transfer(uint64_t amt) {
  auto o = utxo::secp256k1fx::TransferOutput();
  o.Amt = amt;
  o.OutputOwners.Threshold = 1;
  o.OutputOwners.Addrs = {ids::ShortID()};
  return *o.Bytes();
}

// `depth` locks around `inner`, lock times 100 (innermost) and up.
Bytes Nest(const Bytes& inner, size_t depth) {
  // The writer takes lock times outermost first, so the loop counts down: depth 2 gives {101,
  // 100}.
  std::vector<uint64_t> outerFirst;
  for (size_t i = depth; i-- > 0;) outerFirst.push_back(100 + i);
  return *utxo::wire::NewNestedLockedOutput(outerFirst, inner);
}

TEST(LockOut, NestedLocksReadAsNestedLockOuts) {
  Bytes b = Nest(Transfer(7), 2);
  auto st = components::kiv::WrapOutputBytes(b);
  ASSERT_TRUE(st) << st.error().message();
  auto* outer = dynamic_cast<LockOut*>(st->get());
  ASSERT_NE(outer, nullptr);
  // The outer lock has the higher time, so a reader that reversed the order of the locks would
  // fail here.
  EXPECT_EQ(outer->Locktime, 101u);
  auto* inner = dynamic_cast<LockOut*>(outer->TransferableOut.get());
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->Locktime, 100u);
  auto* leaf = dynamic_cast<utxo::secp256k1fx::TransferOutput*>(inner->TransferableOut.get());
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(leaf->Amt, 7u);
  EXPECT_EQ(outer->Amount(), 7u);
  // The wire form is the record it was read from.
  EXPECT_EQ(*outer->Bytes(), b);
}

TEST(LockOut, BytesIsLockedOutputAroundInner) {
  auto leaf = std::make_shared<utxo::secp256k1fx::TransferOutput>();
  leaf->Amt = 5;
  LockOut lo(99, leaf);
  // The expected record is built from the leaf's complete wire bytes, so the inner output keeps
  // its own envelope inside the lock.
  EXPECT_EQ(*lo.Bytes(), *utxo::wire::NewLockedOutput({99, *leaf->Bytes()}));
}

TEST(LockOut, ReaderErrors) {
  Bytes mint = *utxo::wire::NewMintOutput({utxo::wire::TypeKind::TypeKindSecp256k1, 0, 1, {}});
  Bytes ed = *utxo::wire::NewTransferOutput({utxo::wire::TypeKind::TypeKindEd25519, 1, 0, 1, {}});
  Bytes badLeaf = Nest(Transfer(1), 1);
  // A lock's head takes 2 + 16 + 16 = 34 bytes and the leaf's discriminator 2 more, so the leaf's
  // message starts at 36 and its version is at 40.
  badLeaf[2 + 16 + 16 + 2 + 4] = 9;  // version of the innermost message
  Bytes badLock = Nest(Transfer(1), 1);
  // Offset 6 lies in the only lock present so far. It becomes the nested lock when its case below
  // wraps this record once more.
  badLock[2 + 4] = 9;  // version of the nested lock's own message
  const std::string inner = "inner output dispatch: ";
  struct Case {
    const char* name;
    Bytes in;
    std::string want;
  };
  // The number of prefixes tells at which level reading failed. A mint directly inside one lock
  // fails that lock's own type check and gets none; under a second lock the same text gains one.
  // The broken leaf sits under two locks and fails below both, so it gains two.
  std::vector<Case> cases = {
      {"mint inside", Nest(mint, 1),
       "inner state is *secp256k1fx.MintOutput, not kiv.TransferableOut — LockOut envelope corrupted"},
      {"ed25519 transfer inside", Nest(ed, 1),
       "inner state is *ed25519fx.TransferOutput, not kiv.TransferableOut — LockOut envelope corrupted"},
      {"mint two levels down", Nest(mint, 2),
       inner + "inner state is *secp256k1fx.MintOutput, not kiv.TransferableOut — LockOut envelope corrupted"},
      {"empty inner", Nest({}, 1),
       inner + "peek inner discriminator: wire: envelope shorter than 2-byte discriminator prefix"},
      {"unknown inner", Nest(Bytes{9, 9}, 1), inner + "qeb utxo dispatch: unknown (TypeKind=0x09, ShapeKind=0x09)"},
      {"bad header two levels down", Nest(badLeaf, 1), inner + inner + "qeb: unsupported version"},
      {"bad header of nested lock", Nest(badLock, 1), inner + "wire.WrapLockedOutput: qeb: unsupported version"},
      {"bad own header", Bytes{0, 15, 'Q'}, "wire.WrapLockedOutput: qeb: buffer too small"},
  };
  for (const auto& c : cases) {
    auto st = components::kiv::WrapOutputBytes(c.in);
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().message(), c.want) << c.name;
  }
  // Wrapping adds text but keeps the cause, so Is still finds the sentinel behind the prefix.
  auto st = components::kiv::WrapOutputBytes(Nest({}, 1));
  EXPECT_TRUE(Is(st.error(), utxo::wire::ErrShortEnvelope));
}

TEST(LockOut, DepthCap) {
  // The cap is inclusive: 64 locks are read, 65 are refused.
  auto ok = components::kiv::WrapOutputBytes(Nest(Transfer(3), MaxLockDepth));
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(dynamic_cast<LockOut*>(ok->get())->Amount(), 3u);

  auto deep = components::kiv::WrapOutputBytes(Nest(Transfer(3), MaxLockDepth + 1));
  ASSERT_FALSE(deep);
  EXPECT_TRUE(Is(deep.error(), ErrLockNestingTooDeep));

  // The cap is met before anything deeper is looked at: a broken record
  // below it is never reached.
  auto capped = components::kiv::WrapOutputBytes(Nest(Bytes{9, 9}, MaxLockDepth + 1));
  ASSERT_FALSE(capped);
  EXPECT_TRUE(Is(capped.error(), ErrLockNestingTooDeep));
}

TEST(LockOut, DeepChainsInMemoryDestroyAndSerialiseIteratively) {
  // Far beyond MaxLockDepth, which limits reading only; locks built in memory may nest deeper.
  constexpr size_t depth = 200000;
  auto leaf = std::make_shared<utxo::secp256k1fx::TransferOutput>();
  const size_t leafSize = leaf->Bytes()->size();
  std::shared_ptr<utxo::TransferableOut> cur = leaf;
  // Leaves the chain as the sole owner of the leaf, so that resetting cur later destroys every
  // link down to it.
  leaf.reset();
  for (size_t i = 0; i < depth; ++i) cur = std::make_shared<LockOut>(1, cur);
  EXPECT_EQ(cur->Amount(), 0u);
  // Each lock adds its fixed 34-byte head, written once.
  auto bytes = dynamic_cast<const LockOut&>(*cur).Bytes();
  ASSERT_TRUE(bytes) << bytes.error().message();
  // That is 6,800,000 bytes of lock heads plus the leaf.
  EXPECT_EQ(bytes->size(), depth * 34 + leafSize);
  auto back = components::kiv::WrapOutputBytes(*bytes);
  ASSERT_FALSE(back);
  EXPECT_TRUE(Is(back.error(), ErrLockNestingTooDeep));
  cur.reset();  // would overflow the stack if destruction recursed

  // LockIn has no Bytes, so only Amount and destruction are exercised on the deep input chain.
  std::shared_ptr<utxo::TransferableIn> in = std::make_shared<utxo::secp256k1fx::TransferInput>();
  for (int i = 0; i < 200000; ++i) in = std::make_shared<LockIn>(1, in);
  EXPECT_EQ(in->Amount(), 0u);
  in.reset();
}

TEST(LockOut, SortsByItsLockedRecordBytes) {
  auto plain = std::make_shared<utxo::secp256k1fx::TransferOutput>();
  plain->Amt = 1;
  auto locked = std::make_shared<LockOut>(50, plain);
  std::vector<utxo::TransferableOutput> outs = {{{}, utxo::secp256k1fx::ID, plain}, {{}, utxo::secp256k1fx::ID, locked}};
  // The entries differ only in Out and start in the wrong order, so the sort has to swap them on
  // the output's bytes.
  utxo::SortTransferableOutputs(outs);
  // Envelope (0, 15) sorts before (1, 1).
  EXPECT_EQ(outs[0].Out.get(), locked.get());
  EXPECT_EQ(outs[1].Out.get(), plain.get());
}

// A transferable output without a wire form.
struct Bare : utxo::TransferableOut {
  uint64_t Amount() const override { return 4; }
  Result<void> Verify() const override { return {}; }
  std::string_view TypeName() const override { return "*bare"; }
};

TEST(LockOutDeathTest, InnerWithoutWireFormStops) {
  // Bare sits under two locks, so the missing wire form is met below the first level. Amount needs
  // only the TransferableOut interface and still gives 4.
  LockOut lo(1, std::make_shared<LockOut>(2, std::make_shared<Bare>()));
  EXPECT_EQ(lo.Amount(), 4u);
  EXPECT_EXIT((void)lo.Bytes(), testing::ExitedWithCode(2),
              "panic: stakeable.LockOut: inner TransferableOut does not implement wire-serializable");
}

}  // namespace
}  // namespace kiv::node::vms::platformvm::stakeable
