/*
 * Checks that the shared database errors keep their identity when Errorf wraps them, even twice,
 * and that Is compares the sentinel itself and not its text.
 */
#include "database/errors.h"

#include <gtest/gtest.h>

namespace kiv::database {
namespace {

// Deliberately has the same text as ErrNotFound, so a comparison by message would wrongly match.
inline constexpr Sentinel kOtherNotFound{"not found"};

TEST(DatabaseErrorsTest, NotFoundThroughWraps) {
  Error e = Errorf("utxo {}: {}", 7, ErrNotFound);
  e = Errorf("outer: {}", e);
  EXPECT_TRUE(Is(e, ErrNotFound));
  EXPECT_EQ(Error(ErrNotFound).message(), "not found");
  // Same text, other value: not the database's error.
  EXPECT_FALSE(Is(Error(kOtherNotFound), ErrNotFound));
}

TEST(DatabaseErrorsTest, ClosedIsItsOwnError) {
  Error e = Errorf("get: {}", ErrClosed);
  EXPECT_TRUE(Is(e, ErrClosed));
  EXPECT_FALSE(Is(e, ErrNotFound));
  EXPECT_EQ(Error(ErrClosed).message(), "closed");
}

}  // namespace
}  // namespace kiv::database
