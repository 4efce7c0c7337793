/*
 * Pins down the exact texts of wrapped errors, the loss of the cause's identity, and the output
 * and exit status of the fatal checks.
 */
#include "qebdb/y/fail.h"

#include <gtest/gtest.h>

namespace kiv::qebdb::y {
namespace {

inline constexpr Sentinel ErrBoom{"boom"};

TEST(Wrap, Texts) {
  EXPECT_EQ(Wrap(Error(ErrBoom), "while reading").message(), "while reading err: boom");
  // The separator keeps its leading space even with nothing before it.
  EXPECT_EQ(Wrap(Error(ErrBoom), "").message(), " err: boom");
  EXPECT_EQ(Wrapf(Error(ErrBoom), "table {}", 7).message(), "table 7 err: boom");
  // Wrapping twice nests the texts.
  EXPECT_EQ(Wrap(Wrap(Error(ErrBoom), "inner"), "outer").message(), "outer err: inner err: boom");
}

TEST(Wrap, LosesTheCauseIdentity) {
  Error wrapped = Wrap(Error(ErrBoom), "ctx");
  EXPECT_FALSE(Is(wrapped, ErrBoom));
  // The project's Errorf, used everywhere else, keeps it.
  EXPECT_TRUE(Is(Errorf("ctx: {}", ErrBoom), ErrBoom));
}

TEST(Wrap, NoErrorStaysNoError) {
  EXPECT_TRUE(Wrap(Result<void>{}, "anything"));
  EXPECT_EQ(Wrapf(Result<int>{7}, "n {}", 1).value(), 7);
  // The template overload passes values through and rewrites only the error.
  auto r = Wrap(Result<int>(Fail(ErrBoom)), "ctx");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "ctx err: boom");
  EXPECT_EQ(Check2(Result<int>{5}), 5);
}

TEST(FailDeathTest, FatalChecks) {
  // In this style googletest runs the test binary anew for each death check instead of going on in
  // a plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // One line with a date and time prefix, then status 1.
  EXPECT_EXIT(Check(Error(ErrBoom)), testing::ExitedWithCode(1), "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8}  err: boom\n$");
  // Unlike the anchored pattern above, these match anywhere in the output.
  EXPECT_EXIT(Check(Result<void>(Fail(ErrBoom))), testing::ExitedWithCode(1), " err: boom");
  EXPECT_EXIT((void)Check2(Result<int>(Fail(ErrBoom))), testing::ExitedWithCode(1), " err: boom");
  EXPECT_EXIT(AssertTrue(false), testing::ExitedWithCode(1), "Assert failed");
  EXPECT_EXIT(AssertTruef(false, "bad {}: {}", "index", 3), testing::ExitedWithCode(1), "bad index: 3");
  // Checks that hold must simply return; otherwise the test process itself would exit here.
  Check(Result<void>{});
  AssertTrue(true);
  AssertTruef(true, "never {}", 1);
}

}  // namespace
}  // namespace kiv::qebdb::y
