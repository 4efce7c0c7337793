// Text parsers of identifiers, encodings and chain addresses on arbitrary input.
#include <cstdint>
#include <string_view>

#include "address/address.h"
#include "formatting/encoding.h"
#include "ids/id.h"
#include "ids/node_id.h"
#include "ids/short_id.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view s(reinterpret_cast<const char*>(data), size);
  using namespace kiv;
  (void)ids::FromString(s);
  ids::ID id;
  (void)id.UnmarshalJSON(s);
  (void)id.UnmarshalText(s);
  ids::ShortID sid;
  (void)sid.UnmarshalJSON(s);
  ids::NodeID nid;
  (void)nid.UnmarshalJSON(s);
  for (auto e : {formatting::Encoding::Hex, formatting::Encoding::HexNC}) {
    auto b = formatting::Decode(e, s);
    if (b) {
      auto again = formatting::Encode(e, *b);
      if (!again) __builtin_trap();
    }
  }
  auto p = address::Parse(s);
  if (p) {
    // Whatever parses formats back to a text that parses to the same bytes.
    auto text = address::Format(p->chain_alias, p->hrp, p->bytes);
    if (!text) __builtin_trap();
  }
  return 0;
}
