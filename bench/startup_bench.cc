// Whole-process start-up of the tool: `kiv-create-chains --help` runs every
// start-up init of the linked packages, prints the usage and exits. The wall
// time per run should stay in the low milliseconds.
//
// The program is looked up next to this benchmark's build tree
// (../src/cmd/kiv-create-chains/kiv-create-chains) unless
// KIV_CREATE_CHAINS_BIN names it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

extern char** environ;

namespace {

std::string ProgramPath() {
  if (const char* p = std::getenv("KIV_CREATE_CHAINS_BIN")) return p;
  char self[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "kiv-create-chains";
  std::string dir(self, static_cast<size_t>(n));
  dir.erase(dir.rfind('/'));             // .../bench
  dir.erase(dir.rfind('/') + 1);         // the build tree
  return dir + "src/cmd/kiv-create-chains/kiv-create-chains";
}

// One run with standard error (the usage) sent to /dev/null.
bool RunHelp(const std::string& path) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::string arg0 = path, arg1 = "--help";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid;
  int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int ws = 0;
  if (waitpid(pid, &ws, 0) != pid) return false;
  return WIFEXITED(ws) && WEXITSTATUS(ws) == 0;
}

void BM_ProcessStartupHelp(benchmark::State& state) {
  const std::string path = ProgramPath();
  for (auto _ : state) {
    if (!RunHelp(path)) {
      state.SkipWithError(("cannot run " + path + " --help").c_str());
      break;
    }
  }
}
BENCHMARK(BM_ProcessStartupHelp)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
