/*
 * Round-trips a proof and a blob through MarshalText and UnmarshalJSON, adding the quotes that
 * JSON input needs, and pins the exact error texts for a wrong length and for a value that is not
 * a string.
 */
#include "crypto/kzg4844/kzg4844.h"

#include <memory>

#include <gtest/gtest.h>

namespace kiv::crypto::kzg4844 {
namespace {

TEST(KZG, ProofRoundTripAndLengthError) {
  Proof p;
  // The bytes run 0, 5, 10 up to 235 without wrapping, so a swapped pair breaks the equality
  // below.
  for (size_t i = 0; i < p.bytes.size(); ++i) p.bytes[i] = static_cast<uint8_t>(i * 5);
  Proof back;
  ASSERT_TRUE(back.UnmarshalJSON("\"" + p.MarshalText() + "\""));
  EXPECT_EQ(back, p);
  EXPECT_EQ(p.MarshalText().size(), 98u);

  Commitment c;
  // 94 digits make 47 bytes, one short; the reported length leaves out the 0x prefix.
  auto r = c.UnmarshalJSON("\"0x" + std::string(94, 'a') + "\"");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "hex string has length 94, want 96 for kzg4844.Commitment");
  EXPECT_EQ(c.UnmarshalJSON("\"\"").error().message(),
            "hex string has length 0, want 96 for kzg4844.Commitment");
}

TEST(KZG, BlobText) {
  auto blob = std::make_unique<Blob>();
  blob->bytes[0] = 0xab;
  auto text = blob->MarshalText();
  EXPECT_EQ(text.size(), 2u + 262144u);
  EXPECT_EQ(text.substr(0, 4), "0xab");
  auto back = std::make_unique<Blob>();
  ASSERT_TRUE(back->UnmarshalJSON("\"" + text + "\""));
  EXPECT_EQ(*back, *blob);
  EXPECT_EQ(back->UnmarshalJSON("5").error().message(),
            "json: cannot unmarshal non-string into value of type kzg4844.Blob");
}

}  // namespace
}  // namespace kiv::crypto::kzg4844
