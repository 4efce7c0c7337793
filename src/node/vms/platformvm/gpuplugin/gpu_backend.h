// GPU plugin loader: at start-up, probe for a plugin shared library and keep
// the first one that exports all four entry points of its kind. Absence of a
// plugin is normal and silent. The entry points are resolved, never called
// here.
#ifndef KIV_NODE_VMS_PLATFORMVM_GPUPLUGIN_GPU_BACKEND_H_
#define KIV_NODE_VMS_PLATFORMVM_GPUPLUGIN_GPU_BACKEND_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"

namespace kiv::node::vms::platformvm::gpuplugin {

enum class GPUBackendKind : uint8_t {
  GPUNone = 0,
  GPUCUDA = 1,
  GPUHIP = 2,
  GPUMetal = 3,
  GPUVulkan = 4,
  GPUWebGPU = 5,
};

// "none", "cuda", "hip", "metal", "vulkan", "webgpu"; "backend(N)" otherwise.
std::string String(GPUBackendKind kind);

inline constexpr Sentinel ErrGPUNotAvailable{"platformvm: no GPU plugin available"};

// One loaded plugin. It stays open for the life of the process.
struct GPUBackend {
  std::mutex mu;
  GPUBackendKind kind = GPUBackendKind::GPUNone;
  void* handle = nullptr;
  std::string path;  // as given to the loader
  void* fnValidatorSet = nullptr;
  void* fnStake = nullptr;
  void* fnSlashing = nullptr;
  void* fnEpoch = nullptr;
};

// The dynamic loader, replaceable so that tests can watch which paths are
// asked for.
struct Loader {
  std::function<void*(const char*)> open;
  std::function<void*(void*, const char*)> sym;
  std::function<const char*()> error;
  std::function<void(void*)> close;
};
Loader SystemLoader();

// The kinds worth trying on an operating system. Every file name of a kind
// is tried, ".so" and ".dylib" alike, whatever the system; candidates keep
// the table's order.
struct HostProfile {
  std::function<bool(GPUBackendKind)> kindLikelyOnHost;
};
HostProfile MacOSHost();  // Metal, Vulkan, WebGPU
HostProfile LinuxHost();  // CUDA, HIP, Vulkan, WebGPU
HostProfile CurrentHost();

// KIV_GPU_PLUGIN_DIR (when set and not empty), "/usr/local/lib/kiv-gpu",
// "/usr/lib/kiv-gpu", then "" for the bare file name. Reads the variable on
// every call.
std::vector<std::string> searchPaths();

// Loads one candidate: opens `path` and resolves the kind's four entry points.
Result<std::unique_ptr<GPUBackend>> openGPUBackend(GPUBackendKind kind, const std::string& path,
                                                   const Loader& loader);
Result<std::unique_ptr<GPUBackend>> openGPUBackend(GPUBackendKind kind, const std::string& path);

// The probe: the first candidate that loads completely, or the error of the
// last attempt (ErrGPUNotAvailable when nothing was tried).
Result<std::unique_ptr<GPUBackend>> AutoBackend(const HostProfile& host, const Loader& loader);
Result<std::unique_ptr<GPUBackend>> AutoBackend();

// The backend kept at start-up, or null.
const GPUBackend* ActiveBackend();

// One record shared with the plugin: its size in this program and in the
// plugin's layout.
struct RecordSize {
  std::string_view name;
  size_t ours;
  size_t plugin;
};
// The eight records, in the order the check visits them.
std::vector<RecordSize> pluginRecordSizes();
// Stops the process at the first record whose sizes differ.
void checkLayout(std::span<const RecordSize> records);

// Probes and keeps the first complete plugin (errors are dropped), then runs
// the layout check.
void Init();
// The probe half of Init, with the host and loader given.
void probeAndActivate(const HostProfile& host, const Loader& loader);

}  // namespace kiv::node::vms::platformvm::gpuplugin

#endif  // KIV_NODE_VMS_PLATFORMVM_GPUPLUGIN_GPU_BACKEND_H_
