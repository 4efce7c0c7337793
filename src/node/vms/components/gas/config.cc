/*
 * Writes the fee records as JSON text and reads them back. UnmarshalJSON parses the raw text and
 * hands the value to FromJSON, which looks up the known members in one pass and reads each number
 * from its own digits. FromJSON fills a copy and assigns it to the record as its last step, so an
 * early return leaves the record untouched. Failures raised here carry ErrInvalidFeeJSON.
 */
#include "node/vms/components/gas/config.h"

#include <fmt/format.h>

#include <charconv>
#include <iterator>
#include <optional>

namespace kiv::node::vms::components::gas {
namespace {

using jsonreader::Value;

// Where a number was due: the value's kind, and a number's own digits.
std::string Got(const Value& v) {
  if (v.is_number()) return fmt::format("number {}", v.raw());
  return std::string(v.TypeName());
}

// A non-negative integer that fits 64 bits, read from its digits; fractions,
// exponents and signs are refused.
Result<uint64_t> ReadUint(const Value& v, std::string_view what) {
  uint64_t out = 0;
  std::string_view digits = v.raw();
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  // The conversion must consume the whole text: 1e3 stops at the e and 1.0 at the point, so end
  // falls short. A minus sign does not parse for an unsigned type, and 18446744073709551616 (2^64)
  // sets ec to out of range.
  if (!v.is_number() || ec != std::errc() || end != digits.data() + digits.size()) {
    return Fail(Errorf("{}: {} must be an unsigned 64-bit integer (got {})", ErrInvalidFeeJSON, what, Got(v)));
  }
  return out;
}

// A member that is absent or null keeps `out`.
Result<void> ReadMember(const std::optional<Value>& v, std::string_view key, uint64_t& out) {
  if (!v || v->is_null()) return {};
  // The quoted key goes into the message, so a minPrice of -1 is reported as "minPrice" must be an
  // unsigned 64-bit integer (got number -1).
  auto n = ReadUint(*v, fmt::format("\"{}\"", key));
  if (!n) return Fail(n.error());
  out = *n;
  return {};
}

Result<Value> ParseObject(std::string_view raw) {
  auto v = jsonreader::ParseDocument(raw);
  if (!v) return Fail(Errorf("{}: malformed JSON", ErrInvalidFeeJSON));
  return v;
}

}  // namespace

std::string Config::MarshalJSON() const {
  // Doubled braces are fmt's escape for literal ones. The arguments must stay in the order of the
  // member names in the text.
  return fmt::format(
      "{{\"weights\":[{},{},{},{}],\"maxCapacity\":{},\"maxPerSecond\":{},\"targetPerSecond\":{},"
      "\"minPrice\":{},\"excessConversionConstant\":{}}}",
      Weights.v[0], Weights.v[1], Weights.v[2], Weights.v[3], MaxCapacity, MaxPerSecond, TargetPerSecond,
      MinPrice, ExcessConversionConstant);
}

Result<void> Config::FromJSON(const Value& j) {
  if (j.is_null()) return {};
  if (!j.is_object()) return Fail(Errorf("{}: fee config must be an object", ErrInvalidFeeJSON));
  static constexpr std::string_view names[] = {"weights", "maxCapacity", "maxPerSecond", "targetPerSecond",
                                               "minPrice", "excessConversionConstant"};
  // Results line up with names by index, so found[4] is minPrice. Reordering names means
  // renumbering the reads below.
  std::optional<Value> found[std::size(names)];
  j.FindAll(names, found);
  Config c = *this;
  if (const auto& w = found[0]; w && !w->is_null()) {
    auto wrongShape = [] {
      return Fail(Errorf("{}: \"weights\" must be an array of {} numbers", ErrInvalidFeeJSON, NumDimensions));
    };
    if (!w->is_array()) return wrongShape();
    size_t i = 0;
    auto r = w->Elements([&](const Value& e) -> Result<void> {
      // Checked before the write, because a fifth element would index past the four slots of v.
      // Too few elements show up only after the walk, when i is still below NumDimensions.
      if (i >= NumDimensions) return wrongShape();
      auto n = ReadUint(e, fmt::format("\"weights\"[{}]", i));
      if (!n) return Fail(n.error());
      c.Weights.v[i++] = *n;
      return {};
    });
    if (!r) return r;
    if (i != NumDimensions) return wrongShape();
  }
  if (auto r = ReadMember(found[1], names[1], c.MaxCapacity); !r) return r;
  if (auto r = ReadMember(found[2], names[2], c.MaxPerSecond); !r) return r;
  if (auto r = ReadMember(found[3], names[3], c.TargetPerSecond); !r) return r;
  if (auto r = ReadMember(found[4], names[4], c.MinPrice); !r) return r;
  if (auto r = ReadMember(found[5], names[5], c.ExcessConversionConstant); !r) return r;
  *this = c;
  return {};
}

Result<void> Config::UnmarshalJSON(std::string_view raw) {
  auto j = ParseObject(raw);
  if (!j) return Fail(j.error());
  return FromJSON(*j);
}

std::string State::MarshalJSON() const {
  return fmt::format("{{\"capacity\":{},\"excess\":{}}}", Capacity, Excess);
}

Result<void> State::FromJSON(const Value& j) {
  if (j.is_null()) return {};
  if (!j.is_object()) return Fail(Errorf("{}: fee state must be an object", ErrInvalidFeeJSON));
  static constexpr std::string_view names[] = {"capacity", "excess"};
  std::optional<Value> found[std::size(names)];
  j.FindAll(names, found);
  // Works on a copy as Config does: a valid capacity followed by a bad excess changes neither
  // field.
  State s = *this;
  if (auto r = ReadMember(found[0], names[0], s.Capacity); !r) return r;
  if (auto r = ReadMember(found[1], names[1], s.Excess); !r) return r;
  *this = s;
  return {};
}

Result<void> State::UnmarshalJSON(std::string_view raw) {
  auto j = ParseObject(raw);
  if (!j) return Fail(j.error());
  return FromJSON(*j);
}

}  // namespace kiv::node::vms::components::gas
