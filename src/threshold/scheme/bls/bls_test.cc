#include "threshold/scheme/bls/bls.h"

#include <gtest/gtest.h>

namespace kiv::threshold::scheme::bls {
namespace {

using crypto::threshold::SchemeID;

TEST(BLSSchemeTest, RegisteredOnceAtStartUp) {
  EXPECT_EQ(crypto::threshold::RegisteredSchemes(), std::vector<SchemeID>{SchemeID::SchemeBLS});
  Scheme s;
  EXPECT_EQ(s.Name(), "BLS Threshold");
  EXPECT_EQ(s.KeyShareSize(), 132);
  EXPECT_EQ(s.SignatureShareSize(), 100);
  EXPECT_EQ(s.SignatureSize(), 96);
  EXPECT_EQ(s.PublicKeySize(), 48);
}

TEST(BLSSchemeDeathTest, SecondRegistrationStops) {
  EXPECT_DEATH(Init(), "^panic: threshold: scheme BLS already registered\n");
}

TEST(BLSSchemeTest, SchemeIDText) {
  struct Case {
    int id;
    const char* want;
  } cases[] = {{0, "Unknown"}, {1, "FROST"}, {2, "CMP"}, {3, "BLS"},
               {4, "Saffle"},  {9, "Unknown"}, {255, "Unknown"}};
  for (const auto& c : cases) {
    EXPECT_EQ(crypto::threshold::String(static_cast<SchemeID>(c.id)), c.want);
  }
}

}  // namespace
}  // namespace kiv::threshold::scheme::bls
