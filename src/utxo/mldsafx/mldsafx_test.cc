/*
 * Checks the ML-DSA records from level table to wire bytes and back, with SLH-DSA records as the
 * foreign family. Records are filled in, written with Bytes and read again with the Wrap
 * functions, and some tests change single bytes between the two steps. The expected offsets and
 * error kinds pin down the envelope layout and the order in which the reader makes its checks. The
 * JSON form is compared as exact text, so member order matters too.
 */
#include <gtest/gtest.h>

#include <vector>

#include "utxo/mldsafx/fx.h"
#include "utxo/slhdsafx/fx.h"
#include "utxo/wire/layout.h"

namespace kiv::utxo::mldsafx {
namespace {

using Key = std::vector<uint8_t>;

// Fills a key with seed, seed + 7, seed + 14 and so on modulo 256. Seeds 1 and 2 differ in every
// position, so swapped or shifted keys would show up in a comparison.
Key Pattern(size_t n, uint8_t seed) {
  Key k(n);
  for (size_t i = 0; i < n; ++i) k[i] = static_cast<uint8_t>(seed + i * 7);
  return k;
}

TEST(MLDSA, LevelsAndStrides) {
  struct Case {
    SecurityLevel level;
    const char* name;
    size_t stride;
  };
  for (const auto& c : std::vector<Case>{{SecurityLevel::SecLevelMLDSA44, "ML-DSA-44", 1312},
                                         {SecurityLevel::SecLevelMLDSA65, "ML-DSA-65", 1952},
                                         {SecurityLevel::SecLevelMLDSA87, "ML-DSA-87", 2592}}) {
    EXPECT_EQ(String(c.level), c.name);
    EXPECT_EQ(*strideForLevel(c.level), c.stride);
    // The wire layer keeps its own stride table, and this keeps the two from drifting apart.
    EXPECT_EQ(wire::MLDSAPubKeyStride[static_cast<int>(c.level)], c.stride);
  }
  // 3 is the first value past the table, so it tests the edge of the bound in String.
  EXPECT_EQ(String(static_cast<SecurityLevel>(3)), "unknown");
  auto bad = strideForLevel(static_cast<SecurityLevel>(200));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "mldsafx: wire envelope carries unrecognized SecurityLevel: 200");
  EXPECT_TRUE(Is(bad.error(), ErrUnknownSecurityLevel));
}

// Two keys are used so that the reader must split the list at the 1952-byte stride; a single key
// would not show a wrong boundary.
TEST(MLDSA, TransferOutputRoundTrip) {
  TransferOutput o;
  o.Amt = 77;
  o.OutputOwners.Level = SecurityLevel::SecLevelMLDSA65;
  o.OutputOwners.Locktime = 9;
  o.OutputOwners.Threshold = 2;
  o.OutputOwners.Addrs = {Pattern(1952, 1), Pattern(1952, 2)};
  auto b = o.Bytes();
  ASSERT_TRUE(b);
  // Byte 0 is the family number and byte 1 the record kind: 16 for a transfer output here, 17 for
  // a mint output and 15 for bare owners below.
  EXPECT_EQ((*b)[0], 2);
  EXPECT_EQ((*b)[1], 16);
  auto back = WrapTransferOutput(*b);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->Amt, 77u);
  EXPECT_EQ(back->OutputOwners.Level, SecurityLevel::SecLevelMLDSA65);
  EXPECT_EQ(back->OutputOwners.Locktime, 9u);
  EXPECT_EQ(back->OutputOwners.Threshold, 2u);
  EXPECT_EQ(back->OutputOwners.Addrs, o.OutputOwners.Addrs);

  MintOutput m;
  m.OutputOwners = o.OutputOwners;
  auto mb = *m.Bytes();
  EXPECT_EQ(mb[1], 17);
  auto mback = WrapMintOutput(mb);
  ASSERT_TRUE(mback);
  EXPECT_EQ(mback->OutputOwners.Addrs, o.OutputOwners.Addrs);
  OutputOwners owners = o.OutputOwners;
  EXPECT_EQ((*owners.Bytes())[1], 15);
}

// A key of 1311 bytes is one short of the ML-DSA-44 length and fails on length. Level 7 has no
// length at all, so its stride becomes 0 and the stride error is expected, although 1312 would fit
// a known level.
TEST(MLDSA, WritersRefuseKeysThatDoNotMatchTheLevel) {
  TransferOutput shortKey;
  shortKey.OutputOwners.Level = SecurityLevel::SecLevelMLDSA44;
  shortKey.OutputOwners.Addrs = {Pattern(1311, 1)};
  EXPECT_TRUE(Is(shortKey.Bytes().error(), wire::ErrPubKeyWrongLength));
  TransferOutput unknown;
  unknown.OutputOwners.Level = static_cast<SecurityLevel>(7);
  unknown.OutputOwners.Addrs = {Pattern(1312, 1)};
  EXPECT_TRUE(Is(unknown.Bytes().error(), wire::ErrPQOwnerPubKeyWrongStride));
}

TEST(MLDSA, ReaderChecks) {
  TransferOutput o;
  // Level is left at its default of 0, which is ML-DSA-44, hence the 1312-byte key.
  o.OutputOwners.Addrs = {Pattern(1312, 1)};
  auto b = *o.Bytes();
  // The level byte is the first byte of the root object, after the key list.
  size_t levelAt = 2 + 16 + 1312;
  Key level5 = b;
  level5[levelAt] = 5;
  auto r = WrapTransferOutput(level5);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().ends_with(": 5")) << r.error().message();

  slhdsafx::TransferOutput s;
  s.OutputOwners.Addrs = {Pattern(32, 1)};
  Key slh = *s.Bytes();
  // The SLH-DSA key is 32 bytes, so its level byte sits at 50. With both family and level wrong,
  // the error shows which check runs first.
  slh[2 + 16 + 32] = 5;  // a bad level too: the family is checked first
  auto wrong = WrapTransferOutput(slh);
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(Is(wrong.error(), wire::ErrWrongTypeKind));
  auto slhBack = slhdsafx::WrapTransferOutput(*s.Bytes());
  ASSERT_TRUE(slhBack);
  EXPECT_EQ(slhBack->OutputOwners.Addrs, s.OutputOwners.Addrs);
  // The same altered bytes pass the family check in their own reader and so reach the level error.
  EXPECT_EQ(slhdsafx::WrapTransferOutput(slh).error().message(),
            "slhdsafx: wire envelope carries unrecognized SecurityLevel: 5");
}

TEST(MLDSA, JSON) {
  OutputOwners o;
  o.Level = SecurityLevel::SecLevelMLDSA87;
  o.Locktime = 3;
  o.Threshold = 1;
  // The key is two bytes long although the level asks for 2592: the JSON form does not check
  // lengths, while Bytes does.
  o.Addrs = {Key{0xAB, 0x01}};
  EXPECT_EQ(o.MarshalJSON(), R"({"addresses":["0xab01"],"locktime":3,"securityLevel":"ML-DSA-87","threshold":1})");
  TransferOutput t;
  t.Amt = 50;
  t.OutputOwners = o;
  EXPECT_EQ(t.MarshalJSON(), o.MarshalJSON()) << "no amount member";
  OutputOwners unknown;
  unknown.Level = static_cast<SecurityLevel>(9);
  // An unknown level still prints, with a placeholder name, because MarshalJSON has no error to
  // return.
  EXPECT_EQ(unknown.MarshalJSON(), R"({"addresses":[],"locktime":0,"securityLevel":"unknown","threshold":0})");
  EXPECT_EQ(slhdsafx::String(slhdsafx::SecurityLevel::SecLevelSLH192f), "SLH-DSA-SHA2-192f");
  EXPECT_EQ(*slhdsafx::strideForLevel(slhdsafx::SecurityLevel::SecLevelSLH256f), 64u);
}

}  // namespace
}  // namespace kiv::utxo::mldsafx
