// The adapter's JSON configuration from arbitrary bytes: it decodes or
// fails, and a decoded one applies over the tuned options without breaking
// the rules the store's option check relies on for the untouched fields.
#include <cstdint>
#include <string_view>

#include "database/qebdb/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace q = kiv::database::qebdb;
  auto cfg = q::decodeConfig(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!cfg) return 0;
  kiv::qebdb::Options o = kiv::qebdb::DefaultOptions("/nonexistent");
  q::setTunedOptions(o);
  q::applyConfig(*cfg, o);
  if (!o.SyncWrites || o.ValueThreshold <= 0 || o.Compression > 2) __builtin_trap();
  return 0;
}
