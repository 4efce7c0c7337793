// Log replay on arbitrary file contents after an unenciphered header:
// never a crash, an out-of-bounds read or an allocation beyond the file;
// every entry passed on lies inside the valid end, which lies inside the
// file, and replaying the file cut at that end gives the same entries. The
// look past the valid end stays inside the file too.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "qebdb/logfile.h"

namespace {

std::string path() {
  static const std::string p =
      (std::filesystem::temp_directory_path() / ("kiv-log-replay-fuzz-" + std::to_string(::getpid()))).string();
  return p;
}

void writeFile(std::span<const uint8_t> body) {
  std::ofstream out(path(), std::ios::binary | std::ios::trunc);
  const char header[20] = {};
  out.write(header, sizeof(header));
  out.write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));
}

// The pointers replayed and the valid end; false when the replay failed.
bool replay(std::vector<kiv::qebdb::valuePointer>& vps, uint32_t& end) {
  using namespace kiv::qebdb;
  Options opt;
  opt.MetricsEnabled = false;
  logFile lf(path(), 1, nullptr, opt);
  auto opened = lf.open(O_RDONLY, 0);
  if (!opened) __builtin_trap();
  auto r = lf.iterate(0, [&](const Entry& e, const valuePointer& vp) -> kiv::Result<void> {
    if (e.Key.empty() || uint64_t{vp.Offset} + vp.Len > lf.mappedLen()) __builtin_trap();
    auto rec = lf.read(vp);
    if (!rec || rec->size() != vp.Len) __builtin_trap();
    vps.push_back(vp);
    return {};
  });
  if (!r) return false;
  end = *r;
  if (end < vlogHeaderSize || (end > lf.mappedLen() && end != vlogHeaderSize)) __builtin_trap();
  for (const valuePointer& vp : vps) {
    if (uint64_t{vp.Offset} + vp.Len > end) __builtin_trap();
  }
  // What follows the valid end: the written bytes reach no further than the
  // file, and an intact record found there lies between the two.
  const uint64_t written = lf.dataEnd(end);
  if (written < end || (written > lf.mappedLen() && written != end)) __builtin_trap();
  if (auto intact = lf.intactAfter(end, written); intact && (*intact <= end || *intact >= written)) __builtin_trap();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> in(data, size);
  writeFile(in);
  std::vector<kiv::qebdb::valuePointer> vps;
  uint32_t end = 0;
  if (!replay(vps, end)) return 0;
  writeFile(in.first(end - 20));
  std::vector<kiv::qebdb::valuePointer> again;
  uint32_t end2 = 0;
  if (!replay(again, end2) || end2 != end || again != vps) __builtin_trap();
  return 0;
}
