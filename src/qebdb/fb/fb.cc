#include "qebdb/fb/fb.h"

namespace kiv::qebdb::fb {

bool VerifyTableIndex(std::span<const uint8_t> b) {
  // A table has at most a few million blocks; the depth is fixed by the schema.
  flatbuffers::Verifier v(b.data(), b.size(), /*max_depth=*/8, /*max_tables=*/size_t{1} << 26);
  return v.VerifyBuffer<TableIndex>(nullptr);
}

}  // namespace kiv::qebdb::fb
