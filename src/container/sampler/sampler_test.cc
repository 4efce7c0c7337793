/*
 * Pins the generator to known MT19937 outputs and checks that both global generators already have
 * a source when tests run.
 */
#include "container/sampler/sampler.h"

#include <gtest/gtest.h>

#include "sampler/sampler.h"

namespace kiv::container::sampler {
namespace {

TEST(Sampler, MersenneTwisterReference) {
  // The 10,000th output of MT19937 seeded with 5489 is 4123659995.
  std::mt19937 ref(5489);
  ref.discard(9999);
  EXPECT_EQ(ref(), 4123659995u);
  MTSource s(5489);
  // The first output belongs in the high half, so swapping the two draws would fail here.
  EXPECT_EQ(s.Uint64(), (uint64_t{3499211612u} << 32) | 581869302u);
}

TEST(Sampler, SeededAtStartUp) {
  ASSERT_NE(globalRNG.source, nullptr);
  ASSERT_NE(kiv::sampler::globalRNG.source, nullptr);
  globalRNG.Uint64();
  kiv::sampler::globalRNG.Uint64();
}

}  // namespace
}  // namespace kiv::container::sampler
