/*
 * Checks the codec registry that start-up leaves behind. The test never calls Init itself, so it
 * depends on the test program having run it first.
 */
#include "database/linkeddb/codec.h"

#include <gtest/gtest.h>

#include "database/codec/linear/linear.h"

namespace kiv::database::linkeddb {
namespace {

struct Blob : codec::Value {
  std::vector<uint8_t> bytes;
  void VisitFields(codec::Fields& f) override { f.Bytes(bytes); }
};

// Start-up registered the linear codec as version 0, and only that one.
TEST(LinkeddbCodecTest, VersionZeroIsTheLinearCodec) {
  ASSERT_NE(Codec, nullptr);
  Blob in;
  in.bytes = {1, 2, 3};
  auto b = Codec->Marshal(CodecVersion, in);
  ASSERT_TRUE(b) << b.error().message();
  // Two bytes of version 0, the length 3 in four bytes, then the three bytes themselves.
  EXPECT_EQ(*b, (std::vector<uint8_t>{0, 0, 0, 0, 0, 3, 1, 2, 3}));
  // Version 1 was never registered.
  EXPECT_FALSE(Codec->Marshal(1, in));
  auto again = Codec->RegisterCodec(CodecVersion, std::make_shared<codec::linear::LinearCodec>());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "codec version 0 already registered");
}

}  // namespace
}  // namespace kiv::database::linkeddb
