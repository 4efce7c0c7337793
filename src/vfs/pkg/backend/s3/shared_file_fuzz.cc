// Shared credentials and config files from arbitrary bytes.
#include <cctype>
#include <cstdint>
#include <string_view>

#include "vfs/pkg/backend/s3/credentials.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (bool config : {false, true}) {
    auto p = kiv::vfs::pkg::backend::s3::ParseSharedFile(text, config);
    if (!p) continue;
    for (const auto& [profile, settings] : *p) {
      for (const auto& [name, value] : settings) {
        for (char c : name) {
          // Names must come back in lower case for both file forms, so an upper-case letter left
          // in one counts as a crash. Profile names and values are not checked.
          if (std::isupper(static_cast<unsigned char>(c))) __builtin_trap();
        }
      }
    }
  }
  return 0;
}
