/*
 * Writes a withdrawal as an RLP list and converts it to and from JSON. Both outputs keep the same
 * order: index, validator, address, amount. Reading JSON has two stages, first parsing the members
 * into locals and then assigning them, so an error at any member returns before the record is
 * touched.
 */
#include "ethdata/core/types/withdrawal.h"

#include <optional>

#include "ethcommon/hexutil/hexutil.h"
#include "ethdata/core/types/json_util.h"
#include "jsonreader/reader.h"
#include "jsonwriter/writer.h"

namespace kiv::ethdata::core::types {

namespace hexutil = ethcommon::hexutil;

Result<void> Withdrawal::EncodeRLP(rlp::Writer& w) const {
  rlp::EncoderBuffer buf(&w);
  // The mark returned here goes back to ListEnd, so the four items must be written between the two
  // calls.
  size_t l = buf.List();
  buf.WriteUint64(Index);
  buf.WriteUint64(Validator);
  buf.WriteBytes(Address.span());
  buf.WriteUint64(Amount);
  buf.ListEnd(l);
  return buf.Flush();
}

std::string Withdrawal::MarshalJSON() const {
  jsonwriter::Writer j;
  j.BeginObject();
  j.Key("index").String(hexutil::detail::EncodeUint64(Index));
  j.Key("validatorIndex").String(hexutil::detail::EncodeUint64(Validator));
  j.Key("address").String(Address.MarshalText());
  j.Key("amount").String(hexutil::detail::EncodeUint64(Amount));
  j.EndObject();
  return j.Text();
}

Result<void> Withdrawal::UnmarshalJSON(std::string_view input) {
  auto obj = parseObject(input, "types.Withdrawal");
  if (!obj) return Fail(obj.error());
  static constexpr std::string_view names[] = {"index", "validatorIndex", "address", "amount"};
  std::optional<jsonreader::Value> found[std::size(names)];
  // found runs parallel to names, and the indices below rely on that order: found[2] is the
  // address.
  obj->FindAll(names, found);
  // Read everything first, so that a bad value leaves the record as it was.
  std::optional<hexutil::Uint64> index, validator, amount;
  std::optional<ethcommon::Address> address;
  if (auto r = readMember(found[0], index); !r) return r;
  if (auto r = readMember(found[1], validator); !r) return r;
  if (auto r = readMember(found[2], address); !r) return r;
  if (auto r = readMember(found[3], amount); !r) return r;
  // An absent key leaves its optional empty and the field keeps its value, so {"amount":"0x5"}
  // sets Amount to 5 and changes nothing else.
  if (index) Index = index->value;
  if (validator) Validator = validator->value;
  if (address) Address = *address;
  if (amount) Amount = amount->value;
  return {};
}

}  // namespace kiv::ethdata::core::types
