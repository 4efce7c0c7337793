/*
 * Checks the plugin probe at two levels, along with the record size check and the call
 * trampolines. FakeLoader touches no files and records the exact paths asked for, which pins the
 * search order. PluginDirTest runs the real system loader over a temporary directory holding an
 * incomplete, a broken and a complete plugin, which shows how failures are skipped and handles
 * released. The trampoline tests call local functions that note their arguments in the global
 * `seen`.
 */
#include "node/vms/platformvm/gpuplugin/gpu_backend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "node/vms/platformvm/gpuplugin/dl.h"

namespace kiv::node::vms::platformvm::gpuplugin {
namespace {

namespace fs = std::filesystem;
using K = GPUBackendKind;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Fixes KIV_GPU_PLUGIN_DIR for one scope; null means unset. The destructor leaves it unset
// whatever it held before, so the scopes in a test must not be nested.
class EnvGuard {
 public:
  explicit EnvGuard(const char* value) {
    if (value) setenv("KIV_GPU_PLUGIN_DIR", value, 1); else unsetenv("KIV_GPU_PLUGIN_DIR");
  }
  ~EnvGuard() { unsetenv("KIV_GPU_PLUGIN_DIR"); }
};

// A loader that records every path asked for and opens only `loadable`,
// whose symbols all resolve.
struct FakeLoader {
  // Paths in the order they were asked for, failed attempts included.
  std::vector<std::string> opened;
  std::string loadable;
  int closes = 0;
  // Its address stands for the library handle and for each symbol; nothing dereferences or calls
  // it.
  int token = 0;

  // The lambdas capture `this`, so the FakeLoader must outlive the Loader it returns. Symbol
  // lookup cannot fail here, so a path that opens always yields a complete backend.
  Loader get() {
    return Loader{
        [this](const char* p) -> void* {
          opened.emplace_back(p);
          return opened.back() == loadable ? &token : nullptr;
        },
        [this](void*, const char*) -> void* { return &token; },
        []() -> const char* { return nullptr; },
        [this](void*) { ++closes; },
    };
  }
};

// 9 and 255 are not enumerators but fit the enum's uint8_t, and must print as numbers rather than
// as characters.
TEST(GPUBackendTest, KindText) {
  struct Case {
    int kind;
    const char* want;
  } cases[] = {{0, "none"},   {1, "cuda"},   {2, "hip"},         {3, "metal"},
               {4, "vulkan"}, {5, "webgpu"}, {9, "backend(9)"}, {255, "backend(255)"}};
  for (const auto& c : cases) EXPECT_EQ(String(static_cast<K>(c.kind)), c.want);
}

TEST(GPUBackendTest, SearchPaths) {
  {
    EnvGuard env(nullptr);
    EXPECT_THAT(searchPaths(), ElementsAre("/usr/local/lib/kiv-gpu", "/usr/lib/kiv-gpu", ""));
  }
  {
    // A variable that is set but empty counts as unset; otherwise a fourth, empty directory would
    // come first.
    EnvGuard env("");
    EXPECT_EQ(searchPaths().size(), 3u);
  }
  {
    // The trailing slash must come back untouched, since joining is left to AutoBackend.
    EnvGuard env("/opt/p/");
    EXPECT_THAT(searchPaths(),
                ElementsAre("/opt/p/", "/usr/local/lib/kiv-gpu", "/usr/lib/kiv-gpu", ""));
  }
}

// Builds the expected macOS sequence: each file name is paired with every directory before the
// next name starts. That is 5 names x 3 directories = 15 paths, or 20 when envDir is given. The
// bare name comes last in each group.
std::vector<std::string> MacPaths(const std::string& envDir) {
  std::vector<std::string> want;
  for (const char* f : {"libkivgpu_backend_metal.dylib", "libkivgpu_backend_vulkan.so",
                        "libkivgpu_backend_vulkan.dylib", "libkivgpu_backend_webgpu.so",
                        "libkivgpu_backend_webgpu.dylib"}) {
    if (!envDir.empty()) want.push_back(envDir + "/" + f);
    want.push_back(std::string("/usr/local/lib/kiv-gpu/") + f);
    want.push_back(std::string("/usr/lib/kiv-gpu/") + f);
    want.push_back(f);
  }
  return want;
}

TEST(GPUBackendTest, MacOSPathSequenceWithNothingInstalled) {
  {
    EnvGuard env(nullptr);
    FakeLoader fake;
    auto b = AutoBackend(MacOSHost(), fake.get());
    ASSERT_FALSE(b);
    EXPECT_EQ(fake.opened.size(), 15u);
    EXPECT_EQ(fake.opened, MacPaths(""));
    // The last attempt's error survives; the loader gave no text.
    EXPECT_EQ(b.error().message(), "platformvm: dlopen(libkivgpu_backend_webgpu.dylib): ");
    // The sentinel is only the starting value of the error, so a single attempted path is enough
    // to replace it.
    EXPECT_FALSE(Is(b.error(), ErrGPUNotAvailable));
  }
  {
    EnvGuard env("/plug/");  // no normalisation: the slash doubles
    FakeLoader fake;
    ASSERT_FALSE(AutoBackend(MacOSHost(), fake.get()));
    EXPECT_EQ(fake.opened.size(), 20u);
    EXPECT_EQ(fake.opened, MacPaths("/plug/"));
    EXPECT_EQ(fake.opened[0], "/plug//libkivgpu_backend_metal.dylib");
  }
}

// Expects 8 names x 3 directories = 24 paths, with the kinds in table order and Metal left out.
TEST(GPUBackendTest, LinuxTriesEveryFileNameOfItsKinds) {
  EnvGuard env(nullptr);
  FakeLoader fake;
  ASSERT_FALSE(AutoBackend(LinuxHost(), fake.get()));
  // Only the kinds depend on the system: the .dylib names are asked for too.
  std::vector<std::string> want;
  for (const char* f : {"libkivgpu_backend_cuda.so", "libkivgpu_backend_cuda.dylib",
                        "libkivgpu_backend_hip.so", "libkivgpu_backend_hip.dylib",
                        "libkivgpu_backend_vulkan.so", "libkivgpu_backend_vulkan.dylib",
                        "libkivgpu_backend_webgpu.so", "libkivgpu_backend_webgpu.dylib"}) {
    want.push_back(std::string("/usr/local/lib/kiv-gpu/") + f);
    want.push_back(std::string("/usr/lib/kiv-gpu/") + f);
    want.push_back(f);
  }
  EXPECT_EQ(fake.opened, want);
}

// A kind is rejected before its files and directories are looked at, so the environment variable
// has no influence and needs no guard.
TEST(GPUBackendTest, NoCandidateGivesNotAvailable) {
  FakeLoader fake;
  HostProfile none{[](K) { return false; }};
  auto b = AutoBackend(none, fake.get());
  ASSERT_FALSE(b);
  EXPECT_TRUE(Is(b.error(), ErrGPUNotAvailable));
  EXPECT_TRUE(fake.opened.empty());
}

// The third path asked for succeeds, and the exact list shows that the probe stops there instead
// of going on to Vulkan.
TEST(GPUBackendTest, MetalInUsrLibFoundAfterEarlierDirectoriesFail) {
  EnvGuard env("/env");
  FakeLoader fake;
  fake.loadable = "/usr/lib/kiv-gpu/libkivgpu_backend_metal.dylib";
  auto b = AutoBackend(MacOSHost(), fake.get());
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_THAT(fake.opened, ElementsAre("/env/libkivgpu_backend_metal.dylib",
                                       "/usr/local/lib/kiv-gpu/libkivgpu_backend_metal.dylib",
                                       "/usr/lib/kiv-gpu/libkivgpu_backend_metal.dylib"));
  EXPECT_EQ((*b)->kind, K::GPUMetal);
  EXPECT_EQ((*b)->path, fake.loadable);
  // Neither failed open produced a handle, and the one that opened is kept, so there is nothing to
  // close.
  EXPECT_EQ(fake.closes, 0);
}

// Real shared libraries copied under the names the loader looks for.
class PluginDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the X characters, so this must be a writable array
    // and not a string literal.
    char tmpl[] = "/tmp/kiv_gpuplugin_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // CUDA is the first kind tried on Linux. This library opens but lacks the epoch entry point,
    // so it exercises the close after a failed lookup.
    fs::copy_file(KIV_FIXTURE_PARTIAL_PLUGIN, dir_ / "libkivgpu_backend_cuda.so");
    // Fails at the open itself, so no handle exists for it.
    std::ofstream(dir_ / "libkivgpu_backend_hip.so") << "not a shared library\n";
    fs::copy_file(KIV_FIXTURE_FULL_PLUGIN, dir_ / "libkivgpu_backend_vulkan.so");
    // The variable's directory is searched first, so for each file name these copies are tried
    // before the installed locations.
    setenv("KIV_GPU_PLUGIN_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("KIV_GPU_PLUGIN_DIR");
    fs::remove_all(dir_);
  }

  // The system loader, counting opens and closes.
  Loader Counting() {
    // `sys` is local to this function, so the lambdas keep copies of it. They also hold `this`,
    // which ties the returned Loader to the fixture's lifetime.
    Loader sys = SystemLoader();
    return Loader{
        [this, sys](const char* p) {
          void* h = sys.open(p);
          // Only successful opens are recorded, unlike in FakeLoader, so the list can be matched
          // against the closes.
          if (h) opened_.emplace_back(p);
          return h;
        },
        sys.sym, sys.error,
        [this, sys](void* h) {
          ++closes_;
          sys.close(h);
        },
    };
  }

  fs::path dir_;
  std::vector<std::string> opened_;
  int closes_ = 0;
};

TEST_F(PluginDirTest, FirstCompletePluginWinsIncompleteOneIsClosed) {
  auto b = AutoBackend(LinuxHost(), Counting());
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_EQ((*b)->kind, K::GPUVulkan);
  EXPECT_EQ((*b)->path, (dir_ / "libkivgpu_backend_vulkan.so").string());
  EXPECT_NE((*b)->fnValidatorSet, nullptr);
  EXPECT_NE((*b)->fnStake, nullptr);
  EXPECT_NE((*b)->fnSlashing, nullptr);
  EXPECT_NE((*b)->fnEpoch, nullptr);
  // The partial CUDA plugin was opened and closed; the hip file never opened.
  EXPECT_THAT(opened_, ElementsAre((dir_ / "libkivgpu_backend_cuda.so").string(),
                                   (dir_ / "libkivgpu_backend_vulkan.so").string()));
  // Two libraries opened and one close leaves the Vulkan handle open, as the returned backend
  // needs it.
  EXPECT_EQ(closes_, 1);
}

TEST_F(PluginDirTest, DylibNameIsFoundOnAnySystem) {
  // The loader opens a library by path whatever its name, so a plugin
  // installed only under its .dylib name still loads on Linux.
  fs::rename(dir_ / "libkivgpu_backend_vulkan.so", dir_ / "libkivgpu_backend_vulkan.dylib");
  auto b = AutoBackend(LinuxHost(), Counting());
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_EQ((*b)->kind, K::GPUVulkan);
  EXPECT_EQ((*b)->path, (dir_ / "libkivgpu_backend_vulkan.dylib").string());
}

// The partial plugin exports the first three symbols, and lookups follow the entry table, so the
// message must name the fourth, epoch_transition.
TEST_F(PluginDirTest, ErrorTexts) {
  const std::string partial = (dir_ / "libkivgpu_backend_cuda.so").string();
  auto b = openGPUBackend(K::GPUCUDA, partial);
  ASSERT_FALSE(b);
  EXPECT_THAT(std::string(b.error().message()),
              StartsWith("platformvm: dlsym(" + partial +
                         ", kiv_cuda_platformvm_epoch_transition): "));
  // This wording comes from the system loader, and shows that its text reaches the message.
  EXPECT_THAT(std::string(b.error().message()), HasSubstr("undefined symbol"));

  // The right file under the wrong kind fails at the first entry point.
  b = openGPUBackend(K::GPUHIP, (dir_ / "libkivgpu_backend_vulkan.so").string());
  ASSERT_FALSE(b);
  EXPECT_THAT(std::string(b.error().message()), HasSubstr("kiv_hip_platformvm_validator_set_apply"));

  const std::string junk = (dir_ / "libkivgpu_backend_hip.so").string();
  b = openGPUBackend(K::GPUHIP, junk);
  ASSERT_FALSE(b);
  EXPECT_THAT(std::string(b.error().message()), StartsWith("platformvm: dlopen(" + junk + "): "));
  // A longer message than the bare prefix means the loader's own reason was appended.
  EXPECT_GT(b.error().message().size(), ("platformvm: dlopen(" + junk + "): ").size());
}

// The backend is held in process-wide state, so it stays active after this test, with its library
// still loaded although TearDown deletes the file.
TEST_F(PluginDirTest, ProbeKeepsTheBackend) {
  probeAndActivate(LinuxHost(), SystemLoader());
  const GPUBackend* active = ActiveBackend();
  ASSERT_NE(active, nullptr);
  EXPECT_EQ(active->kind, K::GPUVulkan);
}

TEST(GPUBackendTest, LayoutCheck) {
  const auto sizes = pluginRecordSizes();
  ASSERT_EQ(sizes.size(), 8u);
  EXPECT_EQ(sizes.front().name, "PVMValidatorSlot");
  EXPECT_EQ(sizes.back().name, "PVMTransitionResult");
  for (const auto& r : sizes) EXPECT_EQ(r.ours, r.plugin) << r.name;
  checkLayout(sizes);  // passes

  std::vector<RecordSize> drift = sizes;
  // Index 2 is PVMSlashEvidence, 80 bytes here; 88 imitates a plugin whose record has grown by one
  // 8-byte word. The copy leaves `sizes` intact.
  drift[2].plugin = 88;
  // The death test runs the check in a child process, so the panic does not end the test run.
  EXPECT_DEATH(checkLayout(drift),
               "panic: platformvm: layout drift: PVMSlashEvidence is 80 bytes here but 88 .*"
               "ops/platformvm/cuda/platformvm_kernels_common");
}

// The trampolines pass every argument through and add a trailing null.
struct Seen {
  // Pointer arguments in call order; unused slots are null. Counts are not stored here but show up
  // in the fakes' return values.
  const void* args[11];
  void* last;
};
// Global because the fakes are reached through a bare address and cannot carry captured state.
Seen seen;

// Folding the count into the status checks two things at once: a count of 4 must come back as 4 x
// 10 + 1 = 41.
int32_t FakeValidatorSet(const PVMRoundDescriptor* d, const PVMValidatorOp* o, PVMValidatorSlot* v,
                         uint32_t* applied, uint32_t count, void* last) {
  seen = {{d, o, v, applied}, last};
  return static_cast<int32_t>(count) * 10 + 1;
}
// Each count takes its own decimal digit, so 1, 2, 3 give 123 and swapped counts would give
// another number.
int32_t FakeEpoch(const PVMRoundDescriptor* d, PVMValidatorSlot* v, PVMStakeRecord* s,
                  PVMSlashEvidence* sl, PVMEpochState* e, PVMTransitionResult* r, uint32_t vc,
                  uint32_t sc, uint32_t slc, void* leaf, void* last) {
  seen = {{d, v, s, sl, e, r, leaf}, last};
  return static_cast<int32_t>(vc * 100 + sc * 10 + slc);
}

TEST(GPUBackendTest, Trampolines) {
  PVMRoundDescriptor d{};
  PVMValidatorOp o{};
  PVMValidatorSlot v{};
  uint32_t applied = 0;
  int marker = 0;
  // Starts out non-null, so finding null after the call proves that the trampoline passed it.
  seen.last = &marker;
  EXPECT_EQ(call_pvm_validator_set(reinterpret_cast<void*>(&FakeValidatorSet), &d, &o, &v,
                                   &applied, 4),
            41);
  EXPECT_EQ(seen.args[0], &d);
  EXPECT_EQ(seen.args[3], &applied);
  EXPECT_EQ(seen.last, nullptr);

  PVMStakeRecord s{};
  PVMSlashEvidence sl{};
  PVMEpochState e{};
  PVMTransitionResult r{};
  // Set again because the first call left it null.
  seen.last = &marker;
  // &marker goes in as leaf_scratch, so the last real argument can be told apart from the null
  // added after it.
  EXPECT_EQ(call_pvm_epoch(reinterpret_cast<void*>(&FakeEpoch), &d, &v, &s, &sl, &e, &r, 1, 2, 3,
                           &marker),
            123);
  EXPECT_EQ(seen.args[5], &r);
  EXPECT_EQ(seen.args[6], &marker);
  EXPECT_EQ(seen.last, nullptr);
}

}  // namespace
}  // namespace kiv::node::vms::platformvm::gpuplugin
