/*
 * Checks that address-owned records round-trip in their own family and are refused by others, and
 * that BLS attestation outputs cope with damaged or badly sized key data. Each test encodes
 * records with Bytes() and feeds the result to the Wrap functions, so writer and reader are held
 * against each other.
 */
#include <gtest/gtest.h>

#include <vector>

#include "utxo/bls12381fx/fx.h"
#include "utxo/ed25519fx/fx.h"
#include "utxo/schnorrfx/fx.h"
#include "utxo/secp256r1fx/fx.h"
#include "utxo/wire/writers.h"

namespace kiv::utxo::secp256r1fx {
namespace {

ids::ShortID Addr(uint8_t seed) {
  ids::ShortID a;
  a[0] = seed;
  a[19] = seed;
  return a;
}

TEST(AddressFamilies, OwnFamilyOnly) {
  TransferOutput o;
  o.Amt = 8;
  o.OutputOwners.Locktime = 4;
  o.OutputOwners.Threshold = 1;
  o.OutputOwners.Addrs = {Addr(1), Addr(2)};
  auto b = *o.Bytes();
  // TypeKindSecp256r1 (5), then ShapeKindTransferOutput (1), written as literals so that
  // renumbering an enum fails here.
  EXPECT_EQ(b[0], 5);
  EXPECT_EQ(b[1], 1);
  auto back = WrapTransferOutput(b);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Amt, 8u);
  EXPECT_EQ(back->OutputOwners.Addrs, o.OutputOwners.Addrs);
  EXPECT_TRUE(Is(ed25519fx::WrapTransferOutput(b).error(), wire::ErrWrongTypeKind));
  EXPECT_TRUE(Is(schnorrfx::WrapTransferOutput(b).error(), wire::ErrWrongTypeKind));

  MintOutput m;
  m.OutputOwners.Addrs = {Addr(3)};
  auto mb = *m.Bytes();
  EXPECT_EQ(mb[1], 3);
  EXPECT_EQ(WrapMintOutput(mb)->OutputOwners.Addrs, m.OutputOwners.Addrs);
  EXPECT_TRUE(Is(schnorrfx::WrapMintOutput(mb).error(), wire::ErrWrongTypeKind));
  EXPECT_EQ((*m.OutputOwners.Bytes())[1], 9);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ID.data()), 11), "secp256r1fx");
}

TEST(BLS12381, AttestationOutput) {
  bls12381fx::AttestationOutput a;
  a.AttestedHash.fill(0x5C);
  a.Threshold = 2;
  a.PubKeys = {std::vector<uint8_t>(48, 1), std::vector<uint8_t>(48, 2)};
  auto b = *a.Bytes();
  auto back = bls12381fx::WrapAttestationOutput(b);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->AttestedHash, a.AttestedHash);
  EXPECT_EQ(back->Threshold, 2u);
  EXPECT_EQ(back->PubKeys, a.PubKeys);

  // A key list that would reach past the message end reads as empty.
  std::vector<uint8_t> damaged = b;
  // The 2-byte envelope, 16 bytes ahead of the keys, two 48-byte keys, the PubKeys field at 40 in
  // the object, and 4 bytes to its count: index 158.
  size_t countAt = 2 + 16 + 96 + 40 + 4;
  damaged[countAt] = 4;  // 192 bytes from offset 16; the message ends at 160
  auto d = bls12381fx::WrapAttestationOutput(damaged);
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->PubKeys.empty());
  EXPECT_EQ(d->Threshold, 2u);

  bls12381fx::AttestationOutput wrongLen;
  // One byte over the 48-byte key length.
  wrongLen.PubKeys = {std::vector<uint8_t>(49, 1)};
  EXPECT_TRUE(Is(wrongLen.Bytes().error(), wire::ErrPubKeyWrongLength));
}

}  // namespace
}  // namespace kiv::utxo::secp256r1fx
