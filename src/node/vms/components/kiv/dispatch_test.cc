/*
 * Tests the dispatch through utxo::ParseUTXO, using records built with the wire writers. One test
 * walks a grid of type and shape numbers and expects either the right record type or the
 * unknown-pair error. The others pin the exact error text for damaged envelopes. The parse hook
 * and the locked-output handler must be in place before these run, since the tests do not install
 * them.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "node/vms/components/kiv/dispatch.h"
#include "qeb/builder.h"
#include "utxo/parse.h"
#include "utxo/wire/layout.h"
#include "utxo/wire/writers.h"

namespace kiv::node::vms::components::kiv {
namespace {

using utxo::wire::Bytes;
using utxo::wire::ShapeKind;
using utxo::wire::TypeKind;

// XOR with the index gives bytes that differ within one address and between seeds.
ids::ShortID Addr(uint8_t seed) {
  ids::ShortID a;
  for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(seed ^ i);
  return a;
}

// Builds the record by hand instead of with a writer, so that out may be empty, cut short or
// malformed. The two bytes put in front, 0 and 10, are the record's own type and shape, separate
// from those that open out.
Bytes UTXORecord(const Bytes& out, uint32_t index = 3) {
  auto b = qeb::NewBuilder(64);
  auto o = b->StartObject(utxo::wire::SizeUTXO);
  o.SetBytesFixed(utxo::wire::OffsetUTXO_TxID, Bytes(32, 0x11));
  o.SetUint32(utxo::wire::OffsetUTXO_OutputIndex, index);
  o.SetBytesFixed(utxo::wire::OffsetUTXO_AssetID, Bytes(32, 0x22));
  o.SetBytes(utxo::wire::OffsetUTXO_Output, out);
  o.FinishAsRoot();
  auto msg = *b->Finish();
  Bytes rec = {0, 10};
  rec.insert(rec.end(), msg.begin(), msg.end());
  return rec;
}

Bytes Transfer(TypeKind tk) { return *utxo::wire::NewTransferOutput({tk, 42, 1, 1, {Addr(1)}}); }
Bytes Mint(TypeKind tk) { return *utxo::wire::NewMintOutput({tk, 1, 1, {Addr(2)}}); }
// The stride is the length of one key in bytes, so the single key is filled to exactly that
// length.
Bytes PQTransfer(TypeKind tk, size_t stride) {
  return *utxo::wire::NewPQTransferOutput({tk, 0, 42, 1, 1, static_cast<int64_t>(stride), {Bytes(stride, 9)}});
}
Bytes PQMint(TypeKind tk, size_t stride) {
  return *utxo::wire::NewPQMintOutput({tk, 0, 1, 1, static_cast<int64_t>(stride), {Bytes(stride, 9)}});
}

// Every pair that has a reader, with the record type it yields.
std::map<std::pair<int, int>, std::pair<Bytes, std::string>> KnownPairs() {
  // Keys are literal numbers, not enum values, so renumbering an enum member makes the grid test
  // fail. The 14 entries mirror the branches of wrapOutput plus the locked output.
  std::map<std::pair<int, int>, std::pair<Bytes, std::string>> m;
  m[{0, 15}] = {*utxo::wire::NewLockedOutput({9, Transfer(TypeKind::TypeKindSecp256k1)}), "*stakeable.LockOut"};
  m[{1, 1}] = {Transfer(TypeKind::TypeKindSecp256k1), "*secp256k1fx.TransferOutput"};
  m[{1, 3}] = {Mint(TypeKind::TypeKindSecp256k1), "*secp256k1fx.MintOutput"};
  m[{2, 16}] = {PQTransfer(TypeKind::TypeKindMLDSA, 1312), "*mldsafx.TransferOutput"};
  m[{2, 17}] = {PQMint(TypeKind::TypeKindMLDSA, 1312), "*mldsafx.MintOutput"};
  m[{3, 16}] = {PQTransfer(TypeKind::TypeKindSLHDSA, 32), "*slhdsafx.TransferOutput"};
  m[{3, 17}] = {PQMint(TypeKind::TypeKindSLHDSA, 32), "*slhdsafx.MintOutput"};
  m[{4, 1}] = {Transfer(TypeKind::TypeKindEd25519), "*ed25519fx.TransferOutput"};
  m[{4, 3}] = {Mint(TypeKind::TypeKindEd25519), "*ed25519fx.MintOutput"};
  m[{5, 1}] = {Transfer(TypeKind::TypeKindSecp256r1), "*secp256r1fx.TransferOutput"};
  m[{5, 3}] = {Mint(TypeKind::TypeKindSecp256r1), "*secp256r1fx.MintOutput"};
  m[{6, 1}] = {Transfer(TypeKind::TypeKindSchnorr), "*schnorrfx.TransferOutput"};
  m[{6, 3}] = {Mint(TypeKind::TypeKindSchnorr), "*schnorrfx.MintOutput"};
  utxo::wire::AttestationOutputInput att;
  att.Threshold = 1;
  att.PubKeys = {Bytes(48, 3)};
  m[{7, 7}] = {*utxo::wire::NewAttestationOutput(att), "*bls12381fx.AttestationOutput"};
  return m;
}

TEST(Dispatch, EveryTypeShapePair) {
  auto known = KnownPairs();
  const Bytes filler = Transfer(TypeKind::TypeKindSecp256k1);
  for (int tk = 0; tk <= 10; ++tk) {
    for (int sk = 0; sk <= 23; ++sk) {
      auto it = known.find({tk, sk});
      // Pairs without a reader get a valid secp256k1 output with its first two bytes overwritten.
      // The body does not matter there, because the pair is refused before any reader sees it.
      Bytes out = it != known.end() ? it->second.first : filler;
      out[0] = static_cast<uint8_t>(tk);
      out[1] = static_cast<uint8_t>(sk);
      auto u = utxo::ParseUTXO(UTXORecord(out));
      if (it != known.end()) {
        ASSERT_TRUE(u) << tk << "," << sk << ": " << u.error().message();
        EXPECT_EQ(u->Out->TypeName(), it->second.second) << tk << "," << sk;
        EXPECT_EQ(u->UTXOID.OutputIndex, 3u);
        EXPECT_EQ(u->UTXOID.TxID[0], 0x11);
        EXPECT_EQ(u->Asset.ID[31], 0x22);
        // The input ID is the transaction ID prefixed with the output index, here 3, the default
        // in UTXORecord.
        EXPECT_TRUE(u->UTXOID.InputID() == u->UTXOID.TxID.Prefix({3}));
        continue;
      }
      ASSERT_FALSE(u) << tk << "," << sk;
      EXPECT_EQ(u.error().message(),
                fmt::format("qeb utxo dispatch: unknown (TypeKind=0x{:02x}, ShapeKind=0x{:02x})", tk, sk));
    }
  }
}

TEST(Dispatch, ParseUTXOErrors) {
  struct Case {
    const char* name;
    Bytes in;
    std::string want;
    const Sentinel* is;
  };
  Bytes wrongShape = UTXORecord(Transfer(TypeKind::TypeKindSecp256k1));
  // Byte 1 is the record's shape, so 10 becomes 1 and the outer envelope is refused before its
  // output is looked at.
  wrongShape[1] = 1;
  Bytes badVersion = UTXORecord(Transfer(TypeKind::TypeKindSecp256k1));
  // Skips the two discriminator bytes and alters byte 4 of the message, which holds the version.
  badVersion[2 + 4] = 7;
  Bytes pqBadLevel = PQTransfer(TypeKind::TypeKindMLDSA, 1312);
  pqBadLevel[2 + 16 + 1312] = 5;  // the level byte of the object after the key list
  // The first three rows fail in the outer envelope and carry the "wrap utxo envelope" prefix.
  // Later rows get past it, so their errors come from the dispatch or the selected reader without
  // that prefix. A one-byte output reports TypeKind 0x00 although its byte is 1, since half a
  // discriminator is not used. A null sentinel means only the text is checked.
  std::vector<Case> cases = {
      {"short", Bytes{0}, "wrap utxo envelope: wire: envelope shorter than 2-byte discriminator prefix",
       &utxo::wire::ErrShortEnvelope},
      {"wrong shape", wrongShape,
       "wrap utxo envelope: wire: ShapeKind discriminator does not match expected primitive shape",
       &utxo::wire::ErrWrongShapeKind},
      {"bad version", badVersion, "wrap utxo envelope: qeb: unsupported version", &qeb::ErrInvalidVersion},
      {"empty output", UTXORecord({}), "qeb utxo dispatch: unknown (TypeKind=0x00, ShapeKind=0x00)", nullptr},
      {"one byte output", UTXORecord({1}), "qeb utxo dispatch: unknown (TypeKind=0x00, ShapeKind=0x00)", nullptr},
      {"inner header bad", UTXORecord({1, 1, 'Q'}), "qeb: buffer too small", &qeb::ErrBufferTooSmall},
      {"mldsa level 5", UTXORecord(pqBadLevel), "mldsafx: wire envelope carries unrecognized SecurityLevel: 5",
       nullptr},
  };
  for (const auto& c : cases) {
    auto u = utxo::ParseUTXO(c.in);
    ASSERT_FALSE(u) << c.name;
    EXPECT_EQ(u.error().message(), c.want) << c.name;
    if (c.is) {
      EXPECT_TRUE(Is(u.error(), *c.is)) << c.name;
    }
  }
}

TEST(Dispatch, WrapOutputBytesShort) {
  // The same single byte gives a different error here than inside a UTXO, because WrapOutputBytes
  // peeks at the discriminator and fails on short input.
  auto r = WrapOutputBytes(Bytes{1});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "peek inner discriminator: wire: envelope shorter than 2-byte discriminator prefix");
  EXPECT_TRUE(Is(r.error(), utxo::wire::ErrShortEnvelope));
}

}  // namespace
}  // namespace kiv::node::vms::components::kiv
