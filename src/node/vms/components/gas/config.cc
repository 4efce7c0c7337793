#include "node/vms/components/gas/config.h"

#include <fmt/format.h>

namespace kiv::node::vms::components::gas {
namespace {

// A member that is absent or null keeps `out`; otherwise it must be a
// non-negative integer that fits 64 bits. nlohmann keeps such numbers as
// unsigned integers and turns larger ones and fractions into floats, which
// are refused here.
Result<void> ReadUint(const nlohmann::json& obj, const char* key, uint64_t& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_number_unsigned()) {
    return Fail(Errorf("{}: \"{}\" must be an unsigned 64-bit integer", ErrInvalidFeeJSON, key));
  }
  out = it->get<uint64_t>();
  return {};
}

Result<nlohmann::json> ParseObject(std::string_view raw) {
  nlohmann::json j = nlohmann::json::parse(raw.begin(), raw.end(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return Fail(Errorf("{}: malformed JSON", ErrInvalidFeeJSON));
  return j;
}

}  // namespace

std::string Config::MarshalJSON() const {
  return fmt::format(
      "{{\"weights\":[{},{},{},{}],\"maxCapacity\":{},\"maxPerSecond\":{},\"targetPerSecond\":{},"
      "\"minPrice\":{},\"excessConversionConstant\":{}}}",
      Weights.v[0], Weights.v[1], Weights.v[2], Weights.v[3], MaxCapacity, MaxPerSecond, TargetPerSecond,
      MinPrice, ExcessConversionConstant);
}

Result<void> Config::FromJSON(const nlohmann::json& j) {
  if (j.is_null()) return {};
  if (!j.is_object()) return Fail(Errorf("{}: fee config must be an object", ErrInvalidFeeJSON));
  Config c = *this;
  if (auto it = j.find("weights"); it != j.end() && !it->is_null()) {
    if (!it->is_array() || it->size() != NumDimensions) {
      return Fail(Errorf("{}: \"weights\" must be an array of {} numbers", ErrInvalidFeeJSON, NumDimensions));
    }
    for (size_t i = 0; i < NumDimensions; ++i) {
      const nlohmann::json& w = (*it)[i];
      if (!w.is_number_unsigned()) {
        return Fail(Errorf("{}: \"weights\"[{}] must be an unsigned 64-bit integer", ErrInvalidFeeJSON, i));
      }
      c.Weights.v[i] = w.get<uint64_t>();
    }
  }
  if (auto r = ReadUint(j, "maxCapacity", c.MaxCapacity); !r) return r;
  if (auto r = ReadUint(j, "maxPerSecond", c.MaxPerSecond); !r) return r;
  if (auto r = ReadUint(j, "targetPerSecond", c.TargetPerSecond); !r) return r;
  if (auto r = ReadUint(j, "minPrice", c.MinPrice); !r) return r;
  if (auto r = ReadUint(j, "excessConversionConstant", c.ExcessConversionConstant); !r) return r;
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

Result<void> State::FromJSON(const nlohmann::json& j) {
  if (j.is_null()) return {};
  if (!j.is_object()) return Fail(Errorf("{}: fee state must be an object", ErrInvalidFeeJSON));
  State s = *this;
  if (auto r = ReadUint(j, "capacity", s.Capacity); !r) return r;
  if (auto r = ReadUint(j, "excess", s.Excess); !r) return r;
  *this = s;
  return {};
}

Result<void> State::UnmarshalJSON(std::string_view raw) {
  auto j = ParseObject(raw);
  if (!j) return Fail(j.error());
  return FromJSON(*j);
}

}  // namespace kiv::node::vms::components::gas
