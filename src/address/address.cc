/*
 * Turns address bytes into text and back by regrouping bits around the bech32 codec. Format puts
 * the alias and a dash before the text from FormatBech32; Parse splits them again and hands the
 * rest to ParseBech32, and ParseToID narrows the bytes to a ShortID. Each function stops at the
 * first failure.
 */
#include "address/address.h"

#include "address/bech32.h"

namespace kiv::address {

Result<std::string> FormatBech32(std::string_view hrp, std::span<const uint8_t> payload) {
  // Padding fills the last group: 20 bytes are 160 bits, exactly 32 groups, while 1 byte needs 2
  // groups.
  auto five = bech32::ConvertBits(payload, 8, 5, true);
  if (!five) return Fail(errBits8To5);
  return bech32::Encode(hrp, *five, bech32::Version::Bech32);
}

Result<std::string> Format(std::string_view chain_alias, std::string_view hrp,
                           std::span<const uint8_t> addr) {
  auto text = FormatBech32(hrp, addr);
  if (!text) return Fail(text.error());
  std::string out(chain_alias);
  out.push_back('-');
  out += *text;
  return out;
}

Result<Bech32Parts> ParseBech32(std::string_view s) {
  auto d = bech32::Decode(s);
  if (!d) return Fail(d.error());
  auto bytes = bech32::ConvertBits(d->data, 5, 8, true);
  if (!bytes) return Fail(errBits5To8);
  return Bech32Parts{std::move(d->hrp), std::move(*bytes)};
}

Result<Parsed> Parse(std::string_view s, std::string* alias_out) {
  const size_t dash = s.find('-');
  if (dash == std::string_view::npos) return Fail(ErrNoSeparator);
  Parsed p;
  p.chain_alias = std::string(s.substr(0, dash));
  // Stored before decoding, because a failed Result carries no Parsed.
  if (alias_out) *alias_out = p.chain_alias;
  auto b = ParseBech32(s.substr(dash + 1));
  if (!b) return Fail(b.error());
  p.hrp = std::move(b->hrp);
  p.bytes = std::move(b->bytes);
  return p;
}

Result<ids::ShortID> ParseToID(std::string_view s) {
  auto p = Parse(s);
  if (!p) return Fail(p.error());
  return ids::ToShortID(p->bytes);
}

}  // namespace kiv::address
