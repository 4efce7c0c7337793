// S3 reply documents from arbitrary bytes: a listing page and an error.
#include <cstdint>
#include <string_view>

#include "vfs/pkg/backend/s3/listing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view xml(reinterpret_cast<const char*>(data), size);
  if (auto p = kiv::vfs::pkg::backend::s3::ParseListPage(xml)) {
    if (p->keys.size() > size) __builtin_trap();
  }
  if (auto e = kiv::vfs::pkg::backend::s3::ParseErrorBody(xml)) {
    if (e->code.size() > 512 || e->message.size() > 512) __builtin_trap();
  }
  return 0;
}
