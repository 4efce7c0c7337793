#include "threshold/pkg/math/sample/sample.h"

#include <gtest/gtest.h>

namespace kiv::threshold::pkg::math::sample {
namespace {

TEST(SampleTest, ErrMaxIterationsFormattedAtStartUp) {
  ASSERT_TRUE(ErrMaxIterations.has_value());
  EXPECT_EQ(ErrMaxIterations->message(), "sample: failed to generate after 255 iterations");
  // One value with one identity: a wrap of it is found again.
  Error wrapped = Errorf("nonce: {}", *ErrMaxIterations);
  EXPECT_TRUE(Is(wrapped, *ErrMaxIterations));
  EXPECT_FALSE(Is(Error::New("sample: failed to generate after 255 iterations"), *ErrMaxIterations));
}

}  // namespace
}  // namespace kiv::threshold::pkg::math::sample
