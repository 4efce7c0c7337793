/*
 * Fixes the binary layout of a message byte by byte, the refusal of fields that are too long, the
 * contents of the strict set, and the sharing of error values with the peer-to-peer layer. The
 * layout tests use literal offsets, so a reordered or resized field fails here. The test of the
 * strict set needs Init to have run before it.
 */
#include "crossmsg/message.h"

#include <gtest/gtest.h>

namespace kiv::crossmsg {
namespace {

TEST(Message, EmptyIs93Bytes) {
  auto b = Message{}.Bytes();
  ASSERT_TRUE(b);
  ASSERT_EQ(b->size(), 93u);
  EXPECT_EQ((*b)[0], qebKindMessage);
  // With both variable fields empty, the form ends in their two 4-byte lengths, both zero.
  EXPECT_EQ(std::vector<uint8_t>(b->end() - 8, b->end()), std::vector<uint8_t>(8, 0));
}

TEST(Message, Layout) {
  Message m;
  m.NetworkID = 1;
  for (int i = 0; i < 32; ++i) {
    // The ID runs from 0xA0 to 0xAF twice and the root from 0 to 31, so the checks at offsets 36
    // and 37 catch a shifted boundary between them.
    m.SourceChainID.data()[i] = static_cast<uint8_t>(0xA0 + i % 16);
    m.SourceQuaddleRoot[i] = static_cast<uint8_t>(i);
  }
  m.SourceKeyEraID = 0x0102030405060708;
  m.SourceGeneration = 9;
  m.HashSuiteID = "abc";
  m.Payload = {0xEE, 0xFF};
  auto got = m.Bytes();
  ASSERT_TRUE(got);
  const auto& b = *got;
  ASSERT_EQ(b.size(), 93u + 3 + 2);
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 1, b.begin() + 5), (std::vector<uint8_t>{0, 0, 0, 1}));
  EXPECT_EQ(b[5], 0xA0);
  EXPECT_EQ(b[36], 0xAF);
  EXPECT_EQ(b[37], 0);
  EXPECT_EQ(b[68], 31);
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 69, b.begin() + 77), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  // The generation occupies offsets 77 to 84, so its lowest byte comes last.
  EXPECT_EQ(b[84], 9);
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 85, b.begin() + 92), (std::vector<uint8_t>{0, 0, 0, 3, 'a', 'b', 'c'}));
  // A three-byte name moves the payload length to 92 and the payload to 96.
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 92, b.end()), (std::vector<uint8_t>{0, 0, 0, 2, 0xEE, 0xFF}));
  // Writing does not change the message.
  EXPECT_EQ(m.HashSuiteID, "abc");
}

TEST(Message, OversizedFieldIsRefused) {
  // A field whose length needs more than 32 bits cannot be written faithfully.
  EXPECT_TRUE(internal::CheckVarLen("Payload", 0xFFFFFFFFull));
  // This is the smallest length that needs 33 bits. The check takes a number instead of a buffer,
  // so no 4 GiB payload has to be allocated.
  auto r = internal::CheckVarLen("Payload", 0x100000000ull);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrFieldTooLong));
  EXPECT_EQ(r.error().message(),
            "crossmsg: field longer than its 32-bit length can hold: Payload is 4294967296 bytes");
}

TEST(Strict, Kinds) {
  EXPECT_EQ(strictFinalityKinds.Len(), 4u);
  for (const char* k : {"glisk-bls", "tremind-threshold-mldsa", "saffle-ringtail", "j5x-mldsa-rollup"}) {
    EXPECT_TRUE(strictFinalityKinds.Contains(k)) << k;
  }
  EXPECT_FALSE(strictFinalityKinds.Contains("brontel-j5x-slhdsa-rollup"));
}

TEST(Errors, AliasesAreThePeerLayersValues) {
  // Comparing addresses shows that the names are references to the same objects, not equal copies.
  EXPECT_EQ(&ErrUnexpected, &kiv::p2p::ErrUnexpected);
  EXPECT_EQ(&ErrThrottled, &kiv::p2p::ErrThrottled);
  EXPECT_EQ(ErrNotValidator.Code, -3);
  EXPECT_EQ(ErrUnregisteredHandler.Message, "unregistered handler");
  // Returned as an error, either name finds it.
  Error e = Errorf("handler: {}", static_cast<const Sentinel&>(kiv::p2p::ErrThrottled));
  // Is finds the sentinel inside the formatted error, although the message has gained a prefix.
  EXPECT_TRUE(Is(e, ErrThrottled));
  EXPECT_FALSE(Is(e, ErrUnexpected));
  EXPECT_EQ(e.message(), "handler: throttled");
}

}  // namespace
}  // namespace kiv::crossmsg
