// The genesis check and the document writer on arbitrary bytes: the check
// never crashes, and every text the writer makes passes the check.
#include <cstdint>
#include <string_view>

#include "cmd/inputs.h"
#include "jsonwriter/writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view s(reinterpret_cast<const char*>(data), size);
  (void)kiv::cmd::ValidJSON(s);
  kiv::jsonwriter::Writer w;
  w.BeginObject().Key(s).BeginArray().String(s).Bool(true).EndArray().EndObject();
  if (!kiv::cmd::ValidJSON(w.Text())) __builtin_trap();
  if (!kiv::cmd::ValidJSON(kiv::jsonwriter::Indent(w.Text(), "    ", "  "))) __builtin_trap();
  return 0;
}
