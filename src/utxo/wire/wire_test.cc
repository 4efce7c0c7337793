/*
 * Fixes the wire format byte by byte and checks that the readers agree with the writers. The
 * Writers tests compare sizes, offsets and padding with literal numbers, and check that keys of
 * the wrong length are refused. The Readers tests cover which check fails first, round trips of
 * records, a damaged list field, and the UTXO view, for which a helper makes the record directly
 * with the builder. Positions are written as 2 + n, where 2 is the envelope and n the offset in
 * the message.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "qeb/builder.h"
#include "qeb/format.h"
#include "qeb/message.h"
#include "utxo/wire/envelope.h"
#include "utxo/wire/layout.h"
#include "utxo/wire/readers.h"
#include "utxo/wire/writers.h"

namespace kiv::utxo::wire {
namespace {

// The bytes count up from seed, so a shifted or swapped byte shows: Addr(1) is 1 to 20.
ids::ShortID Addr(uint8_t seed) {
  ids::ShortID a;
  for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(seed + i);
  return a;
}

// No bounds check here: b must reach at least four bytes past at, or eight for U64.
uint32_t U32(const Bytes& b, size_t at) { return qeb::detail::Load32(b.data() + at); }
uint64_t U64(const Bytes& b, size_t at) { return qeb::detail::Load64(b.data() + at); }

// Positions below are of the enveloped record: message offset + 2.
TEST(Writers, TransferOutputOneAddressIs70Bytes) {
  auto r = NewTransferOutput({TypeKind::TypeKindSecp256k1, 1000, 7, 1, {Addr(1)}});
  ASSERT_TRUE(r);
  const Bytes& b = *r;
  // 2 envelope + 16 header + 20 address + 4 padding + 28 object.
  ASSERT_EQ(b.size(), 70u);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[1], 1);
  EXPECT_EQ(U32(b, 2), qeb::Magic);
  EXPECT_EQ(U32(b, 2 + 4), 2u) << "version 2, flags 0";
  EXPECT_EQ(U32(b, 2 + 8), 40u) << "root offset";
  EXPECT_EQ(U32(b, 2 + 12), 68u) << "total size";
  EXPECT_EQ(0, std::memcmp(b.data() + 2 + 16, Addr(1).data(), 20));
  EXPECT_EQ(U32(b, 2 + 36), 0u) << "padding";
  EXPECT_EQ(U64(b, 2 + 40), 1000u);
  EXPECT_EQ(U64(b, 2 + 48), 7u);
  EXPECT_EQ(U32(b, 2 + 56), 1u);
  // List offsets are signed and relative to their own field: the field at 60 points back to 16,
  // and 16 - 60 = -44.
  EXPECT_EQ(static_cast<int32_t>(U32(b, 2 + 60)), -44);
  EXPECT_EQ(U32(b, 2 + 64), 1u);
}

TEST(Writers, TransferOutputNoAddressesIs46Bytes) {
  auto r = NewTransferOutput({TypeKind::TypeKindEd25519, 5, 0, 0, {}});
  ASSERT_TRUE(r);
  // 2 envelope + 16 header + 28 object; with no list there is nothing to pad.
  ASSERT_EQ(r->size(), 46u);
  EXPECT_EQ(U32(*r, 2 + 8), 16u) << "object right after the header";
  EXPECT_EQ(U64(*r, 2 + 16 + 20), 0u) << "list field (0, 0)";
}

TEST(Writers, LockedOutputLayout) {
  auto inner = NewTransferOutput({TypeKind::TypeKindSecp256k1, 1, 0, 1, {Addr(9)}});
  ASSERT_TRUE(inner);
  auto r = NewLockedOutput({123456, *inner});
  ASSERT_TRUE(r);
  const Bytes& b = *r;
  ASSERT_EQ(b.size(), 2 + 32 + inner->size());
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(b[1], 15);
  EXPECT_EQ(U32(b, 2 + 8), 16u);
  EXPECT_EQ(U64(b, 2 + 16), 123456u);
  // The field at 24 plus 8 gives 32, the first byte after the object, where the inner record
  // starts.
  EXPECT_EQ(U32(b, 2 + 24), 8u);
  EXPECT_EQ(U32(b, 2 + 28), inner->size());
  EXPECT_EQ(Bytes(b.begin() + 2 + 32, b.end()), *inner);

  auto empty = NewLockedOutput({1, {}});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 2u + 32);
  EXPECT_EQ(U64(*empty, 2 + 24), 0u);
}

TEST(Writers, NestedLockedOutputIsRepeatedLockedOutput) {
  auto transfer = NewTransferOutput({TypeKind::TypeKindSecp256k1, 1, 0, 1, {Addr(9)}});
  ASSERT_TRUE(transfer);
  // The last value needs more than 32 bits, so a locktime cut to 32 would differ.
  const std::vector<uint64_t> locktimes = {900, 0, 7, 123456789012345};
  // The empty record reaches the case where the innermost bytes field stays (0, 0).
  for (const Bytes& inner : {Bytes{}, *transfer}) {
    for (size_t depth = 0; depth <= locktimes.size(); ++depth) {
      std::span<const uint64_t> outerFirst(locktimes.data(), depth);
      Bytes want = inner;
      // Wraps from the inside out, so locktimes[0] ends up outermost: at depth 2 it applies 0
      // first, then 900.
      for (size_t i = depth; i-- > 0;) want = *NewLockedOutput({locktimes[i], want});
      auto got = NewNestedLockedOutput(outerFirst, inner);
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, want) << "depth " << depth << ", inner of " << inner.size() << " bytes";
    }
  }
}

TEST(Writers, CredentialOneSignatureIs110Bytes) {
  Bytes sig(65);
  for (size_t i = 0; i < sig.size(); ++i) sig[i] = static_cast<uint8_t>(i + 1);
  auto r = NewCredential({TypeKind::TypeKindSecp256k1, 0, sig, {}});
  ASSERT_TRUE(r);
  const Bytes& b = *r;
  // 2 envelope + 16 header + 65 signature + 7 padding + 20 object. The padding brings the object
  // from 81 to 88, a multiple of 8.
  ASSERT_EQ(b.size(), 110u);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[1], 6);
  EXPECT_EQ(Bytes(b.begin() + 2 + 16, b.begin() + 2 + 81), sig);
  EXPECT_EQ(Bytes(b.begin() + 2 + 81, b.begin() + 2 + 88), Bytes(7, 0));
  EXPECT_EQ(U32(b, 2 + 8), 88u);
  EXPECT_EQ(b[2 + 88], 0) << "security level";
  EXPECT_EQ(static_cast<int32_t>(U32(b, 2 + 92)), -76);
  EXPECT_EQ(U32(b, 2 + 96), 65u);
  EXPECT_EQ(U64(b, 2 + 100), 0u);
}

TEST(Writers, CredentialTwoListsInOrder) {
  auto r = NewCredential({TypeKind::TypeKindMLDSA, 1, Bytes(3, 0xAA), Bytes(5, 0xBB)});
  ASSERT_TRUE(r);
  // Signatures at 16, keys at 24 (aligned), object at 32.
  EXPECT_EQ((*r)[2 + 16], 0xAA);
  // The three signature bytes end at 19, which rounds up to 24; the five key bytes end at 29,
  // which rounds up to 32.
  EXPECT_EQ((*r)[2 + 24], 0xBB);
  EXPECT_EQ(static_cast<int32_t>(U32(*r, 2 + 32 + 4)), 16 - 36);
  // Each field is measured from itself, so both come to -20 although the lists lie in different
  // places.
  EXPECT_EQ(static_cast<int32_t>(U32(*r, 2 + 32 + 12)), 24 - 44);
  EXPECT_EQ((*r)[2 + 32], 1);
}

TEST(Writers, RefuseKeysOfTheWrongLength) {
  struct Case {
    const char* name;
    Result<Bytes> got;
    const Sentinel* want;
  };
  std::vector<Case> cases;
  cases.push_back({"pq key one short",
                   NewPQTransferOutput({TypeKind::TypeKindSLHDSA, 0, 1, 0, 1, 32, {Bytes(31, 1)}}),
                   &ErrPubKeyWrongLength});
  // The first key is right and the second is not, so checking only the first would miss it.
  cases.push_back({"pq key one long",
                   NewPQOutputOwners({TypeKind::TypeKindSLHDSA, 0, 0, 1, 32, {Bytes(32, 1), Bytes(33, 1)}}),
                   &ErrPubKeyWrongLength});
  // Stride 0 is refused before the key is measured, so the error is about the stride, not the
  // length.
  cases.push_back({"unknown level stride 0",
                   NewPQMintOutput({TypeKind::TypeKindMLDSA, 9, 0, 1, 0, {Bytes(1312, 1)}}),
                   &ErrPQOwnerPubKeyWrongStride});
  cases.push_back({"attestation key 47 bytes", NewAttestationOutput({{}, 1, {Bytes(47, 1)}}),
                   &ErrPubKeyWrongLength});
  for (auto& c : cases) {
    ASSERT_FALSE(c.got) << c.name;
    // Is, not a text comparison, because the length error is wrapped with the actual sizes.
    EXPECT_TRUE(Is(c.got.error(), *c.want)) << c.name << ": " << c.got.error().message();
  }
  // No keys at all is fine whatever the stride.
  EXPECT_TRUE(NewPQTransferOutput({TypeKind::TypeKindMLDSA, 7, 1, 0, 1, 0, {}}));
}

// Several inputs are wrong in two ways, and the expected error shows which check runs first. For
// example, {1, 1} read as an attestation has both the wrong family and the wrong shape, and the
// family must be reported.
TEST(Readers, CheckOrder) {
  // A valid 46-byte record that the variants below are copied from; its message is 44 bytes.
  Bytes to = *NewTransferOutput({TypeKind::TypeKindSecp256k1, 1, 0, 1, {}});
  auto with = [](Bytes b, uint8_t tk, uint8_t sk) {
    b[0] = tk;
    b[1] = sk;
    return b;
  };
  Bytes badMagic = to;
  badMagic[2] = 'X';
  Bytes v3 = to;
  v3[2 + 4] = 3;
  Bytes v1 = to;
  v1[2 + 4] = 1;
  Bytes trailing = to;
  // The header still says 44, so the extra byte lies outside the message and is accepted.
  trailing.push_back(0xEE);
  Bytes shortTotal = to;
  // 15 is one less than the 16-byte header, so the stated total cannot be right.
  qeb::detail::Store32(shortTotal.data() + 2 + 12, 15);

  using Reader = std::function<Result<void>(const Bytes&)>;
  // The adapters drop the view and keep the error, so readers with different result types fit one
  // table.
  auto rTO = [](const Bytes& b) -> Result<void> {
    auto r = WrapTransferOutput(b);
    if (!r) return Fail(r.error());
    return {};
  };
  auto rMint = [](const Bytes& b) -> Result<void> {
    auto r = WrapMintOutput(b);
    if (!r) return Fail(r.error());
    return {};
  };
  auto rAtt = [](const Bytes& b) -> Result<void> {
    auto r = WrapAttestationOutput(b);
    if (!r) return Fail(r.error());
    return {};
  };
  auto rLock = [](const Bytes& b) -> Result<void> {
    auto r = WrapLockedOutput(b);
    if (!r) return Fail(r.error());
    return {};
  };
  auto rUTXO = [](const Bytes& b) -> Result<void> {
    auto r = WrapUTXO(b);
    if (!r) return Fail(r.error());
    return {};
  };
  auto rPQ = [](int64_t stride) {
    return [stride](const Bytes& b) -> Result<void> {
      auto r = WrapPQTransferOutput(b, stride);
      if (!r) return Fail(r.error());
      return {};
    };
  };
  struct Case {
    const char* name;
    Reader read;
    Bytes in;
    // Null means the input must be accepted.
    const Sentinel* want;
  };
  // Several accepted rows carry a transfer output body under another shape, such as {9, 15} or {2,
  // 16}: the readers check the envelope and the QEB header, not which layout the body was written
  // with.
  std::vector<Case> cases = {
      {"one byte", rTO, Bytes{1}, &ErrShortEnvelope},
      {"two bytes pass envelope", rTO, Bytes{1, 1}, &qeb::ErrBufferTooSmall},
      {"shape 3 whatever family", rTO, with(to, 0, 3), &ErrWrongShapeKind},
      {"family 0", rTO, with(to, 0, 1), &ErrWrongTypeKind},
      {"any family passes", rTO, with(to, 5, 1), nullptr},
      {"bad magic", rTO, badMagic, &qeb::ErrInvalidMagic},
      {"version 3", rTO, v3, &qeb::ErrInvalidVersion},
      {"version 1", rTO, v1, nullptr},
      {"trailing bytes", rTO, trailing, nullptr},
      {"total 15", rTO, shortTotal, &qeb::ErrBufferTooSmall},
      {"mint wrong shape", rMint, to, &ErrWrongShapeKind},
      {"mint family 0", rMint, with(to, 0, 3), &ErrWrongTypeKind},
      {"attestation: type before shape", rAtt, with(to, 1, 1), &ErrWrongTypeKind},
      {"attestation: shape", rAtt, with(to, 7, 1), &ErrWrongShapeKind},
      {"locked ignores family", rLock, with(to, 9, 15), nullptr},
      {"locked shape", rLock, with(to, 0, 1), &ErrWrongShapeKind},
      {"utxo ignores family", rUTXO, with(to, 3, 10), nullptr},
      {"utxo short", rUTXO, Bytes{0}, &ErrShortEnvelope},
      {"pq stride 0", rPQ(0), with(to, 2, 16), &ErrPQOwnerPubKeyWrongStride},
      {"pq family before stride", rPQ(0), with(to, 0, 16), &ErrWrongTypeKind},
      {"pq stride before parse", rPQ(-1), Bytes{2, 16}, &ErrPQOwnerPubKeyWrongStride},
      {"pq ok", rPQ(1), with(to, 2, 16), nullptr},
  };
  for (const auto& c : cases) {
    auto r = c.read(c.in);
    if (!c.want) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().message();
      continue;
    }
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(Is(r.error(), *c.want)) << c.name << ": " << r.error().message();
    // Is also accepts a wrapped error; comparing the text proves that the sentinel came back with
    // nothing added.
    EXPECT_EQ(r.error().message(), c.want->text()) << c.name << ": returned unwrapped";
  }
}

TEST(Readers, RoundTrips) {
  std::vector<ids::ShortID> addrs = {Addr(1), Addr(50), Addr(200)};
  {
    // b must stay a named local while v is used, because the view reads from its bytes. The amount
    // needs 40 bits, so a 32-bit read would fail.
    auto b = *NewTransferOutput({TypeKind::TypeKindSchnorr, 0xFFFFFFFFFFull, 99, 2, addrs});
    auto v = WrapTransferOutput(b);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->TypeKind(), TypeKind::TypeKindSchnorr);
    EXPECT_EQ(v->Amount(), 0xFFFFFFFFFFull);
    EXPECT_EQ(v->Locktime(), 99u);
    EXPECT_EQ(v->Threshold(), 2u);
    EXPECT_EQ(v->AddressList().All(), addrs);
    EXPECT_EQ(v->AddressList().At(3), ids::ShortID());
  }
  {
    auto b = *NewMintOutput({TypeKind::TypeKindSecp256r1, 5, 1, addrs});
    auto v = WrapMintOutput(b);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->Locktime(), 5u);
    EXPECT_EQ(v->Threshold(), 1u);
    EXPECT_EQ(v->AddressList().All(), addrs);
  }
  {
    auto b = *NewOutputOwners({5, 1, addrs});
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(b[1], 9);
    Bytes mint = *NewMintOutput({TypeKind::TypeKindSecp256k1, 5, 1, addrs});
    EXPECT_EQ(Bytes(b.begin() + 2, b.end()), Bytes(mint.begin() + 2, mint.end())) << "same layout as a mint output";
  }
  {
    std::vector<Bytes> keys = {Bytes(1952, 0x11), Bytes(1952, 0x22)};
    // Changing the very last byte of the last key catches a list read that ends too early.
    keys[1][1951] = 0x33;
    auto b = *NewPQTransferOutput({TypeKind::TypeKindMLDSA, 1, 10, 20, 2, 1952, keys});
    EXPECT_EQ(b[1], 16);
    auto v = WrapPQTransferOutput(b, 1952);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->SecurityLevel(), 1);
    EXPECT_EQ(v->Amount(), 10u);
    EXPECT_EQ(v->Locktime(), 20u);
    EXPECT_EQ(v->Threshold(), 2u);
    EXPECT_EQ(v->PubKeys().All(), keys);
    // Read with a larger stride the list no longer fits and reads empty.
    EXPECT_EQ(WrapPQTransferOutput(b, 2000)->PubKeys().Len(), 0u);
  }
  {
    std::vector<Bytes> keys = {Bytes(64, 7)};
    auto b = *NewPQMintOutput({TypeKind::TypeKindSLHDSA, 2, 30, 1, 64, keys});
    EXPECT_EQ(b[1], 17);
    // The stride has to be given again, since the record holds no key width.
    auto v = WrapPQMintOutput(b, 64);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->SecurityLevel(), 2);
    EXPECT_EQ(v->Locktime(), 30u);
    EXPECT_EQ(v->PubKeys().All(), keys);
  }
  {
    AttestationOutputInput in;
    for (size_t i = 0; i < 32; ++i) in.AttestedHash[i] = static_cast<uint8_t>(i);
    in.Threshold = 3;
    in.PubKeys = {Bytes(48, 1), Bytes(48, 2)};
    auto b = *NewAttestationOutput(in);
    EXPECT_EQ(b[0], 7);
    EXPECT_EQ(b[1], 7);
    auto v = WrapAttestationOutput(b);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->AttestedHash(), in.AttestedHash);
    EXPECT_EQ(v->Threshold(), 3u);
    EXPECT_EQ(v->PubKeys(), in.PubKeys);
  }
  {
    auto inner = *NewTransferOutput({TypeKind::TypeKindSecp256k1, 1, 0, 1, {Addr(3)}});
    auto b = *NewLockedOutput({77, inner});
    auto v = WrapLockedOutput(b);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->Locktime(), 77u);
    // The bytes come back with their own envelope, in the form WrapTransferOutput takes.
    EXPECT_EQ(Bytes(v->TransferOutBytes().begin(), v->TransferOutBytes().end()), inner);
  }
  {
    auto b = *NewTransferInput({TypeKind::TypeKindSecp256k1, 50, {0, 2, 7}});
    EXPECT_EQ(b[1], 2);
    // Transfer inputs have no view in readers.h, so the message is parsed here directly, past the
    // two envelope bytes.
    auto m = qeb::Parse(std::span<const uint8_t>(b).subspan(2));
    ASSERT_TRUE(m);
    auto l = m->Root().ListStride(OffsetTransferInput_SigIndices, SigIndexStride);
    ASSERT_EQ(l.length(), 3u);
    EXPECT_EQ(l.Uint32(2), 7u);
  }
}

TEST(Readers, DamagedListReadsEmptyAndRecordStillReads) {
  auto b = *NewTransferOutput({TypeKind::TypeKindSecp256k1, 9, 0, 1, {Addr(1)}});
  // Three addresses would need 60 bytes from offset 16; the message ends at 68.
  qeb::detail::Store32(b.data() + 2 + 64, 3);
  auto v = WrapTransferOutput(b);
  ASSERT_TRUE(v);
  // 16 + 60 = 76 lies past 68, so the list reads as empty. Amount has its own offset and is not
  // affected.
  EXPECT_EQ(v->AddressList().Len(), 0u);
  EXPECT_EQ(v->Amount(), 9u);
}

// A UTXO record as the node writes it.
Bytes UTXORecord(const Bytes& out) {
  auto bld = qeb::NewBuilder(64);
  auto o = bld->StartObject(SizeUTXO);
  Bytes tx(32, 0xA1);
  o.SetBytesFixed(OffsetUTXO_TxID, tx);
  o.SetUint32(OffsetUTXO_OutputIndex, 4);
  o.SetBytesFixed(OffsetUTXO_AssetID, Bytes(32, 0xB2));
  o.SetBytes(OffsetUTXO_Output, out);
  o.FinishAsRoot();
  auto msg = *bld->Finish();
  // The envelope is put in front by hand: family 0, shape 10.
  Bytes rec = {0, 10};
  rec.insert(rec.end(), msg.begin(), msg.end());
  return rec;
}

TEST(Readers, UTXOView) {
  auto out = *NewTransferOutput({TypeKind::TypeKindSecp256k1, 1, 0, 1, {Addr(1)}});
  struct Case {
    Bytes output;
    Discriminator want;
  };
  // {7} is one byte short of an envelope; {2, 16} has no body at all and still gives its kinds,
  // since OutputDiscriminator reads nothing more.
  std::vector<Case> cases = {
      {out, {TypeKind::TypeKindSecp256k1, ShapeKind::ShapeKindTransferOutput}},
      {{}, {}},
      {{7}, {}},
      {{2, 16}, {TypeKind::TypeKindMLDSA, ShapeKind::ShapeKindPQTransferOutput}},
  };
  for (const auto& c : cases) {
    Bytes rec = UTXORecord(c.output);
    auto v = WrapUTXO(rec);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->OutputDiscriminator(), c.want);
    EXPECT_EQ(v->OutputIndex(), 4u);
    EXPECT_EQ(v->TxID()[0], 0xA1);
    // Byte 31 is the last one, so this fails if the ID is copied short.
    EXPECT_EQ(v->AssetID()[31], 0xB2);
    EXPECT_EQ(v->OutputBytes().size(), c.output.size());
  }
  auto d = PeekDiscriminator(out);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->shape, ShapeKind::ShapeKindTransferOutput);
  // One byte is an error here, whereas OutputDiscriminator answers it with the default value.
  EXPECT_TRUE(Is(PeekDiscriminator(Bytes{1}).error(), ErrShortEnvelope));
}

}  // namespace
}  // namespace kiv::utxo::wire
