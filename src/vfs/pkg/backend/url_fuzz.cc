// Backend URLs from arbitrary text. A parsed URL's shown form parses again
// and shows the same.
#include <cstdint>
#include <string_view>

#include "vfs/pkg/backend/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using kiv::vfs::pkg::backend::ParseURL;
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  (void)kiv::vfs::pkg::backend::Redact(raw);
  auto u = ParseURL(raw);
  if (!u) return 0;
  std::string shown = u->String();
  auto again = ParseURL(shown);
  if (!again) __builtin_trap();
  if (again->String() != shown || again->scheme != u->scheme || again->host != u->host ||
      again->had_user_info) {
    __builtin_trap();
  }
  return 0;
}
