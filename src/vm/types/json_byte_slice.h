// JSONByteSlice: a byte string whose JSON form is its "0x" hex text. An
// absent byte string (written as null) and an empty one (written as "0x")
// are distinct.
#ifndef KIV_VM_TYPES_JSON_BYTE_SLICE_H_
#define KIV_VM_TYPES_JSON_BYTE_SLICE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"

namespace kiv::vm::types {

class JSONByteSlice {
 public:
  JSONByteSlice() = default;
  explicit JSONByteSlice(std::vector<uint8_t> b) : b_(std::move(b)) {}

  bool present() const { return b_.has_value(); }
  const std::optional<std::vector<uint8_t>>& value() const { return b_; }

  std::string MarshalJSON() const;
  // `null` leaves the value; otherwise a JSON string in the "0x" hex form:
  // the empty string gives an absent value.
  Result<void> UnmarshalJSON(std::string_view text);

 private:
  std::optional<std::vector<uint8_t>> b_;
};

}  // namespace kiv::vm::types

#endif  // KIV_VM_TYPES_JSON_BYTE_SLICE_H_
