/*
 * Finds a GPU plugin by trying library names in a fixed order and keeps the first whose four entry
 * points all resolve. AutoBackend walks kinds, file names and directories and hands each path to
 * openGPUBackend, which either fills a GPUBackend or closes what it opened and returns an error.
 * probeAndActivate stores the winner under activeMu, where ActiveBackend reads it. Init probes
 * first and then compares record sizes, so a mismatch stops the process whether or not a plugin
 * was found.
 */
#include "node/vms/platformvm/gpuplugin/gpu_backend.h"

#include <cstdlib>
#include <shared_mutex>

#include <fmt/format.h>

#include "errors/panic.h"
#include "node/vms/platformvm/gpuplugin/dl.h"
#include "node/vms/platformvm/gpuplugin/plugin_layout.h"
#include "node/vms/platformvm/gpuplugin/records.h"

namespace kiv::node::vms::platformvm::gpuplugin {

namespace {

using K = GPUBackendKind;

struct Candidate {
  GPUBackendKind kind;
  std::vector<std::string_view> files;
};

// Table order is preference order: on Linux, a complete CUDA plugin is kept even when a Vulkan one
// is installed too.
const std::vector<Candidate>& candidates() {
  static const std::vector<Candidate> table = {
      {K::GPUCUDA, {"libkivgpu_backend_cuda.so", "libkivgpu_backend_cuda.dylib"}},
      {K::GPUHIP, {"libkivgpu_backend_hip.so", "libkivgpu_backend_hip.dylib"}},
      {K::GPUMetal, {"libkivgpu_backend_metal.dylib"}},
      {K::GPUVulkan, {"libkivgpu_backend_vulkan.so", "libkivgpu_backend_vulkan.dylib"}},
      {K::GPUWebGPU, {"libkivgpu_backend_webgpu.so", "libkivgpu_backend_webgpu.dylib"}},
  };
  return table;
}

// Guards activeBackend and retired; plugins are loaded outside it.
std::shared_mutex activeMu;
std::unique_ptr<GPUBackend> activeBackend;
// Backends replaced by a later probe (tests only): kept, never closed, since
// their entry points may have been handed out.
std::vector<std::unique_ptr<GPUBackend>> retired;

// The loader may have no error text, and a string_view must not be built from a null pointer.
std::string_view OrEmpty(const char* text) { return text ? std::string_view(text) : ""; }

}  // namespace

// The text is also part of the symbol names openGPUBackend looks up, so changing one changes what
// a plugin must export.
std::string String(GPUBackendKind kind) {
  switch (kind) {
    case K::GPUNone: return "none";
    case K::GPUCUDA: return "cuda";
    case K::GPUHIP: return "hip";
    case K::GPUMetal: return "metal";
    case K::GPUVulkan: return "vulkan";
    case K::GPUWebGPU: return "webgpu";
  }
  // Reached for values outside the enumerators, which a cast can produce: 9 gives "backend(9)".
  return fmt::format("backend({})", static_cast<int>(kind));
}

Loader SystemLoader() {
  return Loader{kiv_pvm_dlopen, kiv_pvm_dlsym, kiv_pvm_dlerror, kiv_pvm_dlclose};
}

HostProfile MacOSHost() {
  return HostProfile{
      [](GPUBackendKind k) { return k == K::GPUMetal || k == K::GPUVulkan || k == K::GPUWebGPU; },
  };
}

HostProfile LinuxHost() {
  return HostProfile{
      [](GPUBackendKind k) {
        return k == K::GPUCUDA || k == K::GPUHIP || k == K::GPUVulkan || k == K::GPUWebGPU;
      },
  };
}

HostProfile CurrentHost() {
#if defined(__APPLE__)
  return MacOSHost();
#else
  return LinuxHost();
#endif
}

std::vector<std::string> searchPaths() {
  std::vector<std::string> dirs;
  dirs.reserve(4);
  if (const char* env = std::getenv("KIV_GPU_PLUGIN_DIR"); env != nullptr && *env != '\0') {
    dirs.emplace_back(env);
  }
  dirs.emplace_back("/usr/local/lib/kiv-gpu");
  dirs.emplace_back("/usr/lib/kiv-gpu");
  // The empty entry makes AutoBackend pass a bare file name, leaving the search to the system
  // loader's own rules.
  dirs.emplace_back("");
  return dirs;
}

Result<std::unique_ptr<GPUBackend>> openGPUBackend(GPUBackendKind kind, const std::string& path,
                                                   const Loader& loader) {
  // Clear any stale error first so that the one reported belongs to this call.
  (void)loader.error();
  void* handle = loader.open(path.c_str());
  if (handle == nullptr) {
    return Fail(Errorf("platformvm: dlopen({}): {}", path, OrEmpty(loader.error())));
  }
  auto b = std::make_unique<GPUBackend>();
  b->kind = kind;
  b->handle = handle;
  b->path = path;
  struct Entry {
    std::string_view suffix;
    void** slot;
  } entries[] = {
      {"validator_set_apply", &b->fnValidatorSet},
      {"stake_transition", &b->fnStake},
      {"slashing_transition", &b->fnSlashing},
      {"epoch_transition", &b->fnEpoch},
  };
  const std::string kindText = String(kind);
  // For GPUCUDA and "stake_transition" the symbol is "kiv_cuda_platformvm_stake_transition". The
  // first one missing ends the load.
  for (const Entry& e : entries) {
    const std::string sym = fmt::format("kiv_{}_platformvm_{}", kindText, e.suffix);
    (void)loader.error();
    void* addr = loader.sym(handle, sym.c_str());
    if (addr == nullptr) {
      // The message is built before the close, since a later loader call may overwrite the error
      // text.
      Error err = Errorf("platformvm: dlsym({}, {}): {}", path, sym, OrEmpty(loader.error()));
      // GPUBackend has no destructor that closes its handle, so a failed load must release it
      // here.
      loader.close(handle);
      return Fail(std::move(err));
    }
    *e.slot = addr;
  }
  return b;
}

Result<std::unique_ptr<GPUBackend>> openGPUBackend(GPUBackendKind kind, const std::string& path) {
  return openGPUBackend(kind, path, SystemLoader());
}

Result<std::unique_ptr<GPUBackend>> AutoBackend(const HostProfile& host, const Loader& loader) {
  Error last = ErrGPUNotAvailable;
  for (const Candidate& c : candidates()) {
    if (!host.kindLikelyOnHost(c.kind)) continue;
    for (std::string_view file : c.files) {
      // Directories vary fastest, so a .so name is looked for everywhere before the same kind's
      // .dylib name. Linux without KIV_GPU_PLUGIN_DIR makes at most 4 kinds x 2 names x 3
      // directories = 24 attempts.
      for (const std::string& dir : searchPaths()) {
        std::string path = dir.empty() ? std::string(file) : fmt::format("{}/{}", dir, file);
        auto b = openGPUBackend(c.kind, path, loader);
        if (b) return b;
        last = std::move(b.error());
      }
    }
  }
  return Fail(std::move(last));
}

Result<std::unique_ptr<GPUBackend>> AutoBackend() { return AutoBackend(CurrentHost(), SystemLoader()); }

const GPUBackend* ActiveBackend() {
  std::shared_lock lock(activeMu);
  return activeBackend.get();
}

void probeAndActivate(const HostProfile& host, const Loader& loader) {
  // Probing before taking the lock keeps readers from waiting on library loads. A failed probe
  // leaves an earlier backend in place.
  auto b = AutoBackend(host, loader);
  if (!b || *b == nullptr) return;  // no plugin: nothing to report
  std::unique_lock lock(activeMu);
  // Pointers returned by ActiveBackend are used after its lock is released, so the replaced object
  // itself must stay allocated.
  if (activeBackend) retired.push_back(std::move(activeBackend));
  activeBackend = std::move(*b);
}

std::vector<RecordSize> pluginRecordSizes() {
  namespace L = pluginlayout;
  // Each row pairs the compiled size with the plugin's constant: PVMSlashEvidence is 10 words of 8
  // bytes, so 80 against 80.
  return {
      {"PVMValidatorSlot", sizeof(PVMValidatorSlot), L::ValidatorSlot},
      {"PVMStakeRecord", sizeof(PVMStakeRecord), L::StakeRecord},
      {"PVMSlashEvidence", sizeof(PVMSlashEvidence), L::SlashEvidence},
      {"PVMEpochState", sizeof(PVMEpochState), L::EpochState},
      {"PVMRoundDescriptor", sizeof(PVMRoundDescriptor), L::RoundDescriptor},
      {"PVMValidatorOp", sizeof(PVMValidatorOp), L::ValidatorOp},
      {"PVMStakeOp", sizeof(PVMStakeOp), L::StakeOp},
      {"PVMTransitionResult", sizeof(PVMTransitionResult), L::TransitionResult},
  };
}

void checkLayout(std::span<const RecordSize> records) {
  for (const RecordSize& r : records) {
    if (r.ours != r.plugin) {
      Panic(fmt::format(
          "platformvm: layout drift: {} is {} bytes here but {} bytes in the plugin layout; "
          "bring the plugin-interface records back in step with the plugin install tree's "
          "shared kernel header ops/platformvm/cuda/platformvm_kernels_common",
          r.name, r.ours, r.plugin));
    }
  }
}

void Init() {
  probeAndActivate(CurrentHost(), SystemLoader());
  const auto sizes = pluginRecordSizes();
  checkLayout(sizes);
}

}  // namespace kiv::node::vms::platformvm::gpuplugin
