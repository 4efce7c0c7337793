// Withdrawal: a validator withdrawal from the consensus layer.
#ifndef KIV_ETHDATA_CORE_TYPES_WITHDRAWAL_H_
#define KIV_ETHDATA_CORE_TYPES_WITHDRAWAL_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "errors/error.h"
#include "ethcommon/types.h"
#include "ethdata/rlp/rlp.h"

namespace kiv::ethdata::core::types {

struct Withdrawal {
  uint64_t Index = 0;      // "index"
  uint64_t Validator = 0;  // "validatorIndex"
  ethcommon::Address Address;
  uint64_t Amount = 0;

  // Decoding takes the four required items by these declarations.
  static constexpr auto Fields() {
    return std::tuple{rlp::Field("Index", &Withdrawal::Index),
                      rlp::Field("Validator", &Withdrawal::Validator),
                      rlp::Field("Address", &Withdrawal::Address),
                      rlp::Field("Amount", &Withdrawal::Amount)};
  }

  // The list [Index, Validator, Address, Amount].
  Result<void> EncodeRLP(rlp::Writer& w) const;
  // Numbers as 0x-hex texts, the address in lower case.
  std::string MarshalJSON() const;
  // Assigns each of the four keys that is present; none is required.
  Result<void> UnmarshalJSON(std::string_view input);

  friend bool operator==(const Withdrawal&, const Withdrawal&) = default;
};

}  // namespace kiv::ethdata::core::types

#endif  // KIV_ETHDATA_CORE_TYPES_WITHDRAWAL_H_
