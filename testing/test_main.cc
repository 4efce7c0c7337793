// Test main: the start-up routine runs before any test, as in the program.
#include <gtest/gtest.h>

#include "startup/startup.h"

int main(int argc, char** argv) {
  kiv::startup::Init();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
