/*
 * Pins the byte-level rules of the UTXO records: how an input ID is hashed and cached, how inputs
 * and outputs are ordered, how an fx ID is laid out, and that a second parse hook is ignored.
 * Expected input IDs are computed apart from InputID, so the cached value is checked against an
 * independent one.
 */
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <thread>
#include <vector>

#include <openssl/sha.h>

#include "utxo/fx_id.h"
#include "utxo/parse.h"
#include "utxo/secp256k1fx/records.h"
#include "utxo/utxo.h"

namespace kiv::utxo {
namespace {

// The last byte is always overwritten, so IDOf(1) is 31 bytes of 0x01 and a final 0x00.
ids::ID IDOf(uint8_t fill, uint8_t last = 0) {
  std::array<uint8_t, 32> b{};
  b.fill(fill);
  b[31] = last;
  return ids::ID(b);
}

TEST(UTXOID, InputIDIsSHA256OfBigEndianIndexThenTxID) {
  UTXOID id(IDOf(0x5A, 0x01), 0x01020304);
  // The 32-bit index is widened to 64 bits, hence four zero bytes before 01 02 03 04.
  uint8_t buf[40] = {0, 0, 0, 0, 0x01, 0x02, 0x03, 0x04};
  std::memcpy(buf + 8, id.TxID.data(), 32);
  std::array<uint8_t, 32> want;
  SHA256(buf, sizeof(buf), want.data());
  EXPECT_EQ(id.InputID(), ids::ID(want));
  EXPECT_EQ(id.InputID(), ids::ID(want)) << "cached";
  UTXOID copy = id;
  EXPECT_EQ(copy.InputID(), ids::ID(want));
}

TEST(UTXOID, InputIDFromManyThreads) {
  // Run under the sanitizers; every thread sees the same ID.
  for (int round = 0; round < 20; ++round) {
    // A fresh object each round starts with an empty cache, so the threads race to fill it.
    UTXOID id(IDOf(static_cast<uint8_t>(round)), static_cast<uint32_t>(round));
    // Taken from Prefix, since calling InputID here would fill the cache before the threads start.
    ids::ID want = id.TxID.Prefix({static_cast<uint64_t>(round)});
    std::vector<std::thread> ts;
    std::vector<ids::ID> got(8);
    // Each thread writes its own slot; t is captured by value because the loop goes on changing
    // it.
    for (size_t t = 0; t < got.size(); ++t) ts.emplace_back([&, t] { got[t] = id.InputID(); });
    for (auto& t : ts) t.join();
    for (const auto& g : got) EXPECT_EQ(g, want);
  }
}

TEST(UTXOID, TextAndOrder) {
  UTXOID a(IDOf(1), 7);
  EXPECT_TRUE(a.String().ends_with(":7"));
  EXPECT_EQ(a.String(), a.TxID.String() + ":7");
  struct Case {
    UTXOID x, y;
    int want;
  };
  // Indexes compare as unsigned numbers, so 2 precedes 10 and 0xFFFFFFFF follows 0. TxID bytes are
  // unsigned too, and 0x80 against 0x7F decides before the indexes 0 and 9 are looked at.
  std::vector<Case> cases = {
      {{IDOf(1), 2}, {IDOf(1), 10}, -1},
      {{IDOf(1), 10}, {IDOf(1), 2}, 1},
      {{IDOf(1), 0xFFFFFFFF}, {IDOf(1), 0}, 1},
      {{IDOf(1, 0x80), 0}, {IDOf(1, 0x7F), 9}, 1},
      {{IDOf(2), 0}, {IDOf(2), 0}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.x.Compare(c.y), c.want) << c.x.String() << " vs " << c.y.String();
  TransferableInput i1{{IDOf(1), 2}, {}, {}, nullptr};
  TransferableInput i2{{IDOf(1), 10}, {}, {}, nullptr};
  EXPECT_EQ(i1.Compare(i2), -1);
}

std::shared_ptr<secp256k1fx::TransferOutput> Out(uint64_t amt, uint32_t threshold = 1) {
  auto o = std::make_shared<secp256k1fx::TransferOutput>();
  o->Amt = amt;
  o->OutputOwners.Threshold = threshold;
  return o;
}

// An output without a wire form.
struct Bare : TransferableOut {
  uint64_t Amount() const override { return 1; }
  Result<void> Verify() const override { return {}; }
  std::string_view TypeName() const override { return "*bare"; }
};

TEST(SortTransferableOutputs, ByAssetThenWireBytes) {
  // 256 = 00 01 ... and 1 = 01 00 ... little-endian: 256 sorts first.
  std::vector<TransferableOutput> outs = {
      {{IDOf(2)}, secp256k1fx::ID, Out(5)},
      {{IDOf(1)}, secp256k1fx::ID, Out(1)},
      {{IDOf(1)}, secp256k1fx::ID, Out(256)},
      {{IDOf(1)}, secp256k1fx::ID, std::make_shared<Bare>()},
  };
  SortTransferableOutputs(outs);
  EXPECT_EQ(outs[0].Out->Amount(), 1u) << "no wire form compares as empty, first";
  // Out(1) also has amount 1, so the type name settles which of the two came first.
  EXPECT_EQ(outs[0].Out->TypeName(), "*bare");
  EXPECT_EQ(outs[1].Out->Amount(), 256u);
  EXPECT_EQ(outs[2].Out->Amount(), 1u);
  EXPECT_EQ(outs[3].Asset.ID, IDOf(2));
}

TEST(FxID, NameThenZeros) {
  ids::ID id = FxIDFromName("ed25519fx");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(id.data()), 9), "ed25519fx");
  for (size_t i = 9; i < 32; ++i) EXPECT_EQ(id[i], 0);
}

TEST(ParseUTXO, SecondRegistrationHasNoEffect) {
  RegisterParseUTXO([](std::span<const uint8_t>) -> Result<UTXO> { return UTXO{}; });
  // One byte is less than the 2-byte envelope, so the earlier hook fails, whereas the one passed
  // above would have returned a UTXO.
  auto r = ParseUTXO(std::vector<uint8_t>{1});
  ASSERT_FALSE(r) << "the start-up hook is still in force";
  EXPECT_EQ(r.error().message(), "wrap utxo envelope: wire: envelope shorter than 2-byte discriminator prefix");
}

}  // namespace
}  // namespace kiv::utxo
