// What a restore reads from the bucket, from arbitrary bytes: archives are
// extracted only as regular files inside their directory, zstd blobs decode
// or fail within their limit, and object names give a version or 0.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "database/qebdb/blob.h"
#include "database/qebdb/object_keys.h"
#include "database/qebdb/physical.h"

namespace {

namespace fs = std::filesystem;
namespace q = kiv::database::qebdb;

struct Dirs {
  std::string root;  // holds `out` and the untouched `canary`
  std::string out;
};

const Dirs& dirs() {
  static const Dirs d = [] {
    std::string t = (fs::temp_directory_path() / "kiv-fuzz-restore-XXXXXX").string();
    if (::mkdtemp(t.data()) == nullptr) std::abort();
    fs::create_directory(t + "/canary");
    return Dirs{t, t + "/out"};
  }();
  static const bool cleanup = [] {
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(dirs().root, ec);
    });
    return true;
  }();
  (void)cleanup;
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> in(data, size);
  const Dirs& d = dirs();
  std::error_code ec;
  fs::remove_all(d.out, ec);
  fs::create_directory(d.out);
  (void)q::untarInto(in, d.out);
  for (const auto& e : fs::directory_iterator(d.out)) {
    if (!e.is_regular_file() || e.is_symlink()) __builtin_trap();
  }
  if (!fs::is_empty(d.root + "/canary")) __builtin_trap();
  for (const auto& e : fs::directory_iterator(d.root)) {
    const std::string name = e.path().filename().string();
    if (name != "out" && name != "canary") __builtin_trap();
  }

  auto decoded = q::zstdDecoder->DecodeAll(in, 1 << 20);
  if (decoded && decoded->size() > (1u << 20)) __builtin_trap();

  const std::string_view key(reinterpret_cast<const char*>(data), size);
  (void)q::versionFromKey(key);
  return 0;
}
