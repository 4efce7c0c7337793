// The four complexity components a transaction is charged for, and their
// weighting into gas. Every sum and product is checked: a result above
// 2^64 - 1 fails with "overflow" and no partial value is returned.
#ifndef KIV_NODE_VMS_COMPONENTS_GAS_DIMENSIONS_H_
#define KIV_NODE_VMS_COMPONENTS_GAS_DIMENSIONS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "errors/error.h"

namespace kiv::node::vms::components::gas {

using Dimension = size_t;

inline constexpr Dimension Bandwidth = 0;
inline constexpr Dimension DBRead = 1;
inline constexpr Dimension DBWrite = 2;
inline constexpr Dimension Compute = 3;
inline constexpr size_t NumDimensions = 4;

// An amount of gas.
using Gas = uint64_t;
// A price per unit of gas.
using Price = uint64_t;

struct Dimensions {
  std::array<uint64_t, NumDimensions> v{};

  uint64_t& operator[](Dimension d) { return v[d]; }
  const uint64_t& operator[](Dimension d) const { return v[d]; }

  // Σ complexity[i] × weights[i], in index order.
  Result<Gas> ToGas(const Dimensions& weights) const;
  // The per-dimension sum of this and each of `others` in turn.
  Result<Dimensions> Add(std::span<const Dimensions> others) const;
  Result<Dimensions> Add(std::initializer_list<Dimensions> others) const {
    return Add(std::span<const Dimensions>(others.begin(), others.size()));
  }

  friend bool operator==(const Dimensions&, const Dimensions&) = default;
};

// gas × price.
Result<uint64_t> Cost(Gas gas, Price price);

}  // namespace kiv::node::vms::components::gas

#endif  // KIV_NODE_VMS_COMPONENTS_GAS_DIMENSIONS_H_
