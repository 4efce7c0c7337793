// The three kinds of RLP items.
#ifndef KIV_ETHDATA_RLP_KIND_H_
#define KIV_ETHDATA_RLP_KIND_H_

#include <cstdint>
#include <string>

#include <fmt/format.h>

namespace kiv::ethdata::rlp {

enum class Kind : int8_t {
  Byte = 0,    // a single byte 0x00..0x7F that is its own encoding
  String = 1,
  List = 2,
};

// "Byte", "String", "List", or "Unknown(n)".
std::string KindString(Kind k);

}  // namespace kiv::ethdata::rlp

template <>
struct fmt::formatter<kiv::ethdata::rlp::Kind> : fmt::formatter<std::string> {
  template <class Ctx>
  auto format(kiv::ethdata::rlp::Kind k, Ctx& ctx) const {
    return fmt::formatter<std::string>::format(kiv::ethdata::rlp::KindString(k), ctx);
  }
};

#endif  // KIV_ETHDATA_RLP_KIND_H_
