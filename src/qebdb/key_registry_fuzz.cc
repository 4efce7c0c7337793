// The key registry reader on arbitrary files: never a crash, an
// out-of-bounds read or an allocation beyond the file. The first input byte
// picks the layout: 0 takes the rest as the whole file, anything else puts
// a valid header for the fuzzer's master key in front of the rest, so that
// the records are reached. Whatever opens for writing (which cuts a torn
// tail) opens again read-only with the same newest key.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "qebdb/key_registry.h"
#include "qebdb/y/encrypt.h"

namespace {

using kiv::qebdb::KeyRegistryOptions;

const std::vector<uint8_t> kMaster(16, 0x5a);

std::string Dir() {
  static const std::string dir = [] {
    std::string d = std::filesystem::current_path().string() + "/keyreg_fuzz_" + std::to_string(::getpid());
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

std::vector<uint8_t> Header() {
  const std::vector<uint8_t> iv(kiv::qebdb::y::kIVSize, 0);
  const std::string_view text = kiv::qebdb::sanityText;
  auto check = kiv::qebdb::y::XORBlockAllocate(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), kMaster, iv);
  std::vector<uint8_t> h = iv;
  h.insert(h.end(), check->begin(), check->end());
  return h;
}

KeyRegistryOptions Opt(bool readOnly) {
  KeyRegistryOptions o;
  o.Dir = Dir();
  o.ReadOnly = readOnly;
  o.EncryptionKey = kMaster;
  // Every key looks fresh: nothing is rotated in.
  o.EncryptionKeyRotationDuration = std::chrono::nanoseconds::max();
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const std::vector<uint8_t> header = Header();
  std::vector<uint8_t> file;
  if (data[0] != 0) file = header;
  file.insert(file.end(), data + 1, data + size);
  {
    std::ofstream out(Dir() + "/KEYREGISTRY", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  auto ro = kiv::qebdb::OpenKeyRegistry(Opt(true));
  auto rw = kiv::qebdb::OpenKeyRegistry(Opt(false));
  if (ro.has_value() != rw.has_value()) __builtin_trap();
  if (!rw) return 0;
  auto newest = (*rw)->LatestDataKey();
  (void)(*rw)->Close();
  auto again = kiv::qebdb::OpenKeyRegistry(Opt(true));
  if (!again) __builtin_trap();
  auto newestAgain = (*again)->LatestDataKey();
  if (newest.has_value() != newestAgain.has_value()) __builtin_trap();
  if (newest && (*newest == nullptr) != (*newestAgain == nullptr)) __builtin_trap();
  if (newest && *newest && !(**newest == **newestAgain)) __builtin_trap();
  return 0;
}
