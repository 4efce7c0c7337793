/*
 * Checks how back-end names and switch values are parsed, then how Init applies them from the
 * environment. The parsing tests are independent tables. The environment test changes process-wide
 * state, and its rows build on one another.
 */
#include "crypto/backend/backend.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kiv::crypto::backend {
namespace {

TEST(BackendTest, Parse) {
  struct Case {
    const char* in;
    Backend want;
    bool ok;
  } cases[] = {
      {"", Backend::Auto, true},        {"  auto ", Backend::Auto, true},
      {"pure", Backend::Vanilla, true}, {"VANILLA", Backend::Vanilla, true},
      {"cpp", Backend::Vanilla, true},  {"c", Backend::Native, true},
      {"NATIVE", Backend::Native, true}, {"\tffi\n", Backend::Native, true},
      {"gpu", Backend::GPU, true},      {"Accel", Backend::GPU, true},
      {"cuda", Backend::Auto, false},   {"nat ive", Backend::Auto, false},
  };
  for (const auto& c : cases) {
    // The flag has to be checked too: "auto" and "cuda" both give Auto, and only the flag tells a
    // request from an unknown name.
    auto [b, ok] = Parse(c.in);
    EXPECT_EQ(b, c.want) << c.in;
    EXPECT_EQ(ok, c.ok) << c.in;
  }
}

TEST(BackendTest, Truthy) {
  struct Case {
    const char* in;
    bool want;
  } cases[] = {
      {"", false},   {"0", false},    {"no", false},  {" OFF ", false}, {"False", false},
      {"1", true},   {"yes", true},   {"2", true},    {"x", true},      {"true", true},
      {"00", true},  {"nope", true},
  };
  for (const auto& c : cases) EXPECT_EQ(parseTruthy(c.in), c.want) << c.in;
}

// Init re-reads the environment each time it runs.
TEST(BackendTest, InitReadsEnvironment) {
  // The order of the rows matters. "cuda" expects Native only because the row before stored it,
  // and the last row expects GPU for the same reason, while its disabled flag falls back to false
  // because Init recomputes that each time.
  struct Case {
    const char* backend;  // null: unset
    const char* disable;  // null: unset
    Backend want;
    bool disabled;
  } cases[] = {
      {"NATIVE", " OFF ", Backend::Native, false},
      {"c", "2", Backend::Native, true},
      {"cuda", "yes", Backend::Native, true},  // unknown: previous value stays
      {"", nullptr, Backend::Auto, false},     // empty but set: stores Auto
      {"gpu", "1", Backend::GPU, true},
      {nullptr, nullptr, Backend::GPU, false},  // unset: unchanged
  };
  for (const auto& c : cases) {
    // The final argument 1 makes setenv overwrite the value left by the previous row.
    if (c.backend) setenv("CRYPTO_BACKEND", c.backend, 1); else unsetenv("CRYPTO_BACKEND");
    if (c.disable) setenv("GPU_DISABLE", c.disable, 1); else unsetenv("GPU_DISABLE");
    Init();
    // The "(unset)" text avoids streaming a null char pointer.
    EXPECT_EQ(Current(), c.want) << (c.backend ? c.backend : "(unset)");
    EXPECT_EQ(GPUDisabled(), c.disabled) << (c.disable ? c.disable : "(unset)");
  }
  // Removes the variables for later tests; the stored preference itself stays at GPU.
  unsetenv("CRYPTO_BACKEND");
  unsetenv("GPU_DISABLE");
}

}  // namespace
}  // namespace kiv::crypto::backend
