// Header parsing on arbitrary input: whatever parses marshals back to a
// header that parses to the same stanzas and MAC.
#include <cstdint>

#include "age/internal/format/format.h"

using namespace kiv::age::internal::format;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SpanReader r({data, size});
  auto p = Parse(r);
  if (!p) return 0;
  std::vector<uint8_t> out;
  VectorWriter w(out);
  if (!p->header.Marshal(w)) __builtin_trap();
  SpanReader r2(out);
  auto q = Parse(r2);
  if (!q || q->header.Recipients.size() != p->header.Recipients.size() ||
      q->header.MAC != p->header.MAC) {
    __builtin_trap();
  }
  for (size_t i = 0; i < q->header.Recipients.size(); ++i) {
    const auto& a = p->header.Recipients[i];
    const auto& b = q->header.Recipients[i];
    if (a.Type != b.Type || a.Args != b.Args || a.Body != b.Body) __builtin_trap();
  }
  // Drain the payload.
  uint8_t buf[512];
  while (p->payload->Read(buf)) {
  }
  return 0;
}
