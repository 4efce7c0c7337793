/*
 * Ties the certificate error texts to their size limits and checks the start-up hash test.
 */
#include "tls/tls.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "node/staking/staking.h"
#include "staking/staking.h"

namespace kiv::tls {
namespace {

TEST(Certificates, LimitTexts) {
  // The text spells the number out, so changing the limit alone fails here.
  EXPECT_EQ(ErrCertificateTooLarge.text(), fmt::format("tls: certificate length is greater than {}", MaxCertificateLen));
  EXPECT_EQ(kiv::staking::ErrCertificateTooLarge.text(),
            fmt::format("staking: certificate length is greater than {}", kiv::staking::MaxCertificateLen));
  EXPECT_EQ(kiv::node::staking::ErrCertificateTooLarge.text(),
            "staking: certificate length is greater than 2048");
  // Same text, separate values.
  EXPECT_NE(&kiv::node::staking::ErrCertificateTooLarge, &kiv::staking::ErrCertificateTooLarge);
}

TEST(Certificates, HashCheck) {
  EXPECT_TRUE(SHA256Available());
  // Runs in a child process, which must end with code 2; the test process itself goes on.
  EXPECT_EXIT(RequireSHA256(false), testing::ExitedWithCode(2), "required hash \"SHA-256\" is not available");
}

}  // namespace
}  // namespace kiv::tls
