// The record decoders on arbitrary input: never a crash or an out-of-bounds
// read, and whatever decodes encodes back to a record that decodes the same.
#include <cstdint>
#include <span>

#include "qebdb/pb/marshal.h"

namespace {

template <class M>
void RoundTrip(std::span<const uint8_t> in) {
  M m;
  if (!m.Unmarshal(in)) return;
  M again;
  if (!again.Unmarshal(m.Marshal()) || !(again == m)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kiv::qebdb::pb;
  std::span<const uint8_t> in(data, size);
  RoundTrip<KVList>(in);
  RoundTrip<ManifestChangeSet>(in);
  RoundTrip<KV>(in);
  RoundTrip<DataKey>(in);
  return 0;
}
