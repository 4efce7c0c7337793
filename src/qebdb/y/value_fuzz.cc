// ValueStruct decoding on arbitrary table bytes: never a read past the
// input, and whatever decodes encodes back to a value that decodes the same.
#include <cstdint>
#include <span>
#include <vector>

#include "qebdb/y/value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kiv::qebdb::y::ValueStruct v;
  std::span<const uint8_t> in(data, size);
  if (!v.Decode(in)) return 0;
  if (v.Value.data() + v.Value.size() != in.data() + in.size()) __builtin_trap();
  std::vector<uint8_t> again(v.EncodedSize());
  v.Encode(again);
  kiv::qebdb::y::ValueStruct back;
  if (!back.Decode(again) || back.ExpiresAt != v.ExpiresAt || back.Meta != v.Meta ||
      back.UserMeta != v.UserMeta || back.Value.size() != v.Value.size()) {
    __builtin_trap();
  }
  return 0;
}
