// MANIFEST replay on arbitrary file contents: never a crash, an
// out-of-bounds read or an allocation beyond the file; what replays is a
// consistent table set, and replaying its valid part again gives the same.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <span>

#include "qebdb/manifest.h"

namespace {

kiv::qebdb::y::File MemFile(std::span<const uint8_t> in) {
  const int fd = ::memfd_create("MANIFEST", MFD_CLOEXEC);
  if (fd < 0) __builtin_trap();
  if (!in.empty() && ::write(fd, in.data(), in.size()) != static_cast<ssize_t>(in.size())) __builtin_trap();
  return kiv::qebdb::y::File(fd, "MANIFEST");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kiv::qebdb;
  std::span<const uint8_t> in(data, size);
  Options opt;
  y::File f = MemFile(in);
  auto r = ReplayManifestFile(f, 0, opt);
  if (!r) return 0;
  if (r->validEnd > size) __builtin_trap();
  for (const auto& [id, tm] : r->manifest.Tables) {
    if (tm.Level >= opt.MaxLevels || !r->manifest.Levels[tm.Level].Tables.contains(id)) __builtin_trap();
  }
  y::File again = MemFile(in.first(r->validEnd));
  auto r2 = ReplayManifestFile(again, 0, opt);
  if (!r2 || r2->validEnd != r->validEnd || r2->manifest.Tables != r->manifest.Tables) __builtin_trap();
  return 0;
}
