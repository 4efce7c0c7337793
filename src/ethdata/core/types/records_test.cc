/*
 * Checks the text, RLP and JSON forms of the small fixed-size records and the values of the
 * empty-content hashes. Most tests write a value, compare it with a literal and read it back, then
 * feed in bad input and check the error or that the target kept its value. The hash test needs
 * Init() to have run.
 */
#include <gtest/gtest.h>

#include <string>

#include "ethdata/core/types/block_nonce.h"
#include "ethdata/core/types/bloom.h"
#include "ethdata/core/types/hashes.h"
#include "ethdata/core/types/test_util.h"
#include "ethdata/core/types/withdrawal.h"

namespace kiv::ethdata::core::types {
namespace {

using namespace testing;

TEST(Bloom, Text) {
  Bloom b;
  // Short input is right-aligned: two bytes fill the last four of the 512 hex digits, leaving 508
  // zeros in front.
  ASSERT_TRUE(b.SetBytes(Bytes{0x12, 0x34}));
  std::string text = b.MarshalText();
  EXPECT_EQ(text, "0x" + std::string(508, '0') + "1234");
  Bloom back;
  ASSERT_TRUE(back.UnmarshalText(text));
  EXPECT_EQ(back, b);
  EXPECT_EQ(back.Big(), mpz_class(0x1234));

  // 510 digits are 255 bytes, one too few. Text is not padded the way SetBytes pads, and a failed
  // read leaves the old value.
  auto r = back.UnmarshalText("0x" + std::string(510, '0'));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "hex string has length 510, want 512 for Bloom");
  EXPECT_EQ(back, b);
  EXPECT_TRUE(Is(b.SetBytes(Bytes(257, 1)).error(), ErrBloomTooBig));
}

TEST(Bloom, AddAndTest) {
  Bloom b;
  const Bytes a{'k', 'i', 'v'};
  EXPECT_FALSE(b.Test(a));
  b.Add(a);
  EXPECT_TRUE(b.Test(a));
  int bits = 0;
  for (uint8_t byte : b) bits += __builtin_popcount(byte);
  EXPECT_GE(bits, 1);
  // Adding one value sets up to three bits; fewer remain when positions coincide, so an exact
  // count would depend on the input.
  EXPECT_LE(bits, 3);
}

TEST(BlockNonce, Forms) {
  BlockNonce n = EncodeNonce(0x42);
  EXPECT_EQ(n.Uint64(), 0x42u);
  EXPECT_EQ(n.MarshalText(), "0x0000000000000042");
  BlockNonce back;
  ASSERT_TRUE(back.UnmarshalText("0xFFFFFFFFFFFFFFFF"));
  EXPECT_EQ(back.Uint64(), UINT64_MAX);
  // A nonce needs all 16 digits; a short one is rejected, not padded.
  auto r = back.UnmarshalText("0x0042");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "hex string has length 4, want 16 for BlockNonce");
}

Withdrawal Sample() {
  return Withdrawal{1, 2, BaseHeader(1).Coinbase, 3000000000};
}

TEST(Withdrawal, RLP) {
  Withdrawal w = Sample();
  auto b = rlp::EncodeToBytes(w);
  ASSERT_TRUE(b);
  // The content is 1 + 1 + 21 + 5 = 28 bytes, so the list head is 0xC0 + 28 = 0xdc. The amount
  // 3000000000 takes four bytes, hence head 0x84.
  EXPECT_EQ(Hex(*b), "dc" "01" "02" "94" + Repeat("13", 20) + "84b2d05e00");
  Withdrawal back;
  ASSERT_TRUE(rlp::DecodeBytes(*b, &back));
  EXPECT_EQ(back, w);
  auto r = rlp::DecodeBytes(List({Uint(1), Uint(2), Str(w.Address.Bytes())}), &back);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "rlp: too few elements for types.Withdrawal");
}

TEST(Withdrawal, JSON) {
  Withdrawal w = Sample();
  EXPECT_EQ(w.MarshalJSON(), "{\"index\":\"0x1\",\"validatorIndex\":\"0x2\",\"address\":\"0x" +
                                 Repeat("13", 20) + "\",\"amount\":\"0xb2d05e00\"}");
  Withdrawal back;
  ASSERT_TRUE(back.UnmarshalJSON(w.MarshalJSON()));
  EXPECT_EQ(back, w);
  // Each key is optional; a bad value changes nothing.
  ASSERT_TRUE(back.UnmarshalJSON("{\"amount\":\"0x10\"}"));
  EXPECT_EQ(back.Amount, 16u);
  EXPECT_EQ(back.Index, 1u);
  // The amount "10" lacks the 0x prefix. The valid index before it must not be stored either, so
  // fields may be assigned only once the whole object has been read.
  EXPECT_FALSE(back.UnmarshalJSON("{\"index\":\"0x5\",\"amount\":\"10\"}"));
  EXPECT_EQ(back.Index, 1u);
}

TEST(EmptyHashes, Values) {
  struct Case {
    const char* name;
    const ethcommon::Hash& got;
    const char* want;
  } cases[] = {
      {"uncles", EmptyUncleHash, "0x1dcc4de8dec75d7aab85b567b6ccd41ad312451b948a7413f0a142fd40d49347"},
      {"code", EmptyCodeHash, "0xc5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"},
      {"root", EmptyRootHash, "0x56e81f171bcc55a6ff8345e692c0f86e5b48e01b996cadc001622fb5e363b421"},
      {"txs", EmptyTxsHash, "0x56e81f171bcc55a6ff8345e692c0f86e5b48e01b996cadc001622fb5e363b421"},
      {"receipts", EmptyReceiptsHash,
       "0x56e81f171bcc55a6ff8345e692c0f86e5b48e01b996cadc001622fb5e363b421"},
      {"withdrawals", EmptyWithdrawalsHash,
       "0x56e81f171bcc55a6ff8345e692c0f86e5b48e01b996cadc001622fb5e363b421"},
      {"requests", EmptyRequestsHash,
       "0xe3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got.String(), c.want) << c.name;
  EXPECT_EQ(EmptyUncleHash, Keccak(Bytes{0xC0}));
}

}  // namespace
}  // namespace kiv::ethdata::core::types
