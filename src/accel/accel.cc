/*
 * Holds the two plugin search tables. Both are empty until Init assigns them, and calling it again
 * replaces their contents instead of adding to them.
 */
#include "accel/accel.h"

namespace kiv::accel {

std::map<std::string, std::vector<std::string>> pluginPaths;
std::map<BackendType, std::vector<std::string>> pluginNames;

void Init() {
  pluginPaths = {
      {"darwin", {"/usr/local/lib/kiv/plugins", "/opt/homebrew/lib/kiv/plugins", "~/.kiv/plugins"}},
      {"linux", {"/usr/local/lib/kiv/plugins", "/usr/lib/kiv/plugins", "~/.kiv/plugins"}},
      {"windows", {"C:\\Program Files\\Kiv\\plugins", "~/.kiv/plugins"}},
  };
  // BackendAuto has no entry, so at() throws for it.
  pluginNames = {
      {BackendMetal, {"kiv_metal.plugin"}},
      {BackendWebGPU, {"kiv_webgpu.plugin"}},
      {BackendCUDA, {"kiv_cuda.plugin"}},
  };
}

}  // namespace kiv::accel
