/*
 * Checks the plugin tables and the stub behind the C interface. Output variables are first given
 * values the stub would not produce, so an expected null or zero proves that the call wrote it.
 */
#include "accel/accel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "accel/kiv_accel.h"

namespace kiv::accel {
namespace {

// Init is not called here, so the test passes only if start-up code has already run it.
TEST(AccelTest, TablesFilledAtStartUp) {
  ASSERT_EQ(pluginPaths.size(), 3u);
  EXPECT_EQ(pluginPaths.at("darwin")[1], "/opt/homebrew/lib/kiv/plugins");
  EXPECT_EQ(pluginPaths.at("linux"),
            (std::vector<std::string>{"/usr/local/lib/kiv/plugins", "/usr/lib/kiv/plugins",
                                      "~/.kiv/plugins"}));
  EXPECT_EQ(pluginPaths.at("windows")[0], "C:\\Program Files\\Kiv\\plugins");
  EXPECT_EQ(pluginNames.count(BackendAuto), 0u);
  EXPECT_EQ(pluginNames.at(BackendCUDA), std::vector<std::string>{"kiv_cuda.plugin"});
}

TEST(AccelTest, StubReportsNoBackendAndClearsOutputs) {
  EXPECT_EQ(kiv_init(), KIV_NO_BACKEND);
  EXPECT_STREQ(kiv_version(), "stub-0.0.0");
  EXPECT_NE(std::strstr(kiv_get_error(), "no acceleration library"), nullptr);
  EXPECT_EQ(kiv_backend_count(), 0);
  EXPECT_EQ(kiv_backend_type_at(0), KIV_BACKEND_AUTO);

  kiv_device_info info;
  // A pattern of 0xAB bytes makes every field non-zero beforehand.
  std::memset(&info, 0xAB, sizeof info);
  EXPECT_EQ(kiv_get_device_info(KIV_BACKEND_CUDA, 0, &info), KIV_NO_BACKEND);
  EXPECT_EQ(info.name, nullptr);
  EXPECT_EQ(info.total_memory, 0u);
  EXPECT_EQ(kiv_get_device_info(KIV_BACKEND_CUDA, 0, nullptr), KIV_NO_BACKEND);

  // A non-null handle that points at no session; it is only compared and overwritten, not
  // followed.
  auto* junk = reinterpret_cast<kiv_session>(&info);
  kiv_session s = junk;
  EXPECT_EQ(kiv_session_create_with_device(KIV_BACKEND_METAL, 1, &s), KIV_NO_BACKEND);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(kiv_session_create(nullptr), KIV_NO_BACKEND);

  kiv_tensor t = reinterpret_cast<kiv_tensor>(&info);
  int64_t shape[2] = {2, 3};
  EXPECT_EQ(kiv_tensor_create(nullptr, KIV_DTYPE_U64, shape, 2, &t), KIV_NO_BACKEND);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(kiv_tensor_numel(nullptr), 0u);
  EXPECT_EQ(kiv_tensor_dtype(nullptr), KIV_DTYPE_F32);

  // Starts at 7 so that the 0 below must come from the call.
  int32_t valid = 7;
  EXPECT_EQ(kiv_dilithium_verify(nullptr, nullptr, nullptr, nullptr, &valid), KIV_NO_BACKEND);
  EXPECT_EQ(valid, 0);
  // Output pointers may be null: the stub skips the write and returns the same status.
  EXPECT_EQ(kiv_dilithium_verify(nullptr, nullptr, nullptr, nullptr, nullptr), KIV_NO_BACKEND);
}

}  // namespace
}  // namespace kiv::accel
