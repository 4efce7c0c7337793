/*
 * Checks that error identity follows the object and not its text, through copies, wraps and
 * Result, and that Panic ends the process with status 2.
 */
#include "errors/error.h"

#include <gtest/gtest.h>

#include "errors/panic.h"

namespace kiv::errors {
namespace {

// Equal texts on purpose: with a comparison by text, the EXPECT_FALSE checks against kErrB would
// fail.
inline constexpr Sentinel kErrA{"same text"};
inline constexpr Sentinel kErrB{"same text"};

TEST(ErrorTest, SentinelIdentityIsByValueNotText) {
  Error a = kErrA;
  EXPECT_TRUE(Is(a, kErrA));
  EXPECT_FALSE(Is(a, kErrB));
  EXPECT_EQ(a.message(), "same text");
}

TEST(ErrorTest, IdentitySurvivesWraps) {
  Error inner = Errorf("{}: expected 32 bytes but got {}", kErrA, 20);
  EXPECT_EQ(inner.message(), "same text: expected 32 bytes but got 20");
  Error outer = Errorf("couldn't decode: {}", inner);
  Error outer2 = Errorf("ctx: {}", outer);
  // outer2 wraps outer, which wraps inner, which wraps kErrA, so the search has to go down three
  // levels.
  EXPECT_TRUE(Is(outer2, kErrA));
  EXPECT_TRUE(Is(outer2, inner));
  EXPECT_FALSE(Is(outer2, kErrB));
  EXPECT_EQ(outer2.message(), "ctx: couldn't decode: same text: expected 32 bytes but got 20");
}

TEST(ErrorTest, TwoCausesAtOnce) {
  Error codec = Error::New("zero length string");
  // One sentinel and one dynamic error are collected as causes, and each must be found on its own.
  Error both = Errorf("{}: {}", kErrA, codec);
  EXPECT_TRUE(Is(both, kErrA));
  EXPECT_TRUE(Is(both, codec));
  EXPECT_EQ(both.causes().size(), 2u);
}

TEST(ErrorTest, DynamicErrorsHaveOwnIdentity) {
  Error x = Error::New("boom");
  Error y = Error::New("boom");
  // A copy shares the rep of x, whereas y has equal text but a rep of its own.
  Error xcopy = x;
  EXPECT_TRUE(Is(xcopy, x));
  EXPECT_FALSE(Is(y, x));
  // A plain formatted error wraps nothing.
  EXPECT_TRUE(Errorf("n={}", 3).causes().empty());
}

TEST(ErrorTest, ResultCarriesError) {
  auto f = [](bool ok) -> Result<int> {
    if (!ok) return Fail(kErrA);
    return 7;
  };
  EXPECT_EQ(*f(true), 7);
  EXPECT_TRUE(Is(f(false).error(), kErrA));
}

TEST(PanicDeathTest, WritesTextAndExits) {
  EXPECT_EXIT(Panic("damaged table"), testing::ExitedWithCode(2), "panic: damaged table");
}

}  // namespace
}  // namespace kiv::errors
