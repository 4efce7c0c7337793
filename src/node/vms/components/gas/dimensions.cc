/*
 * Weights complexity vectors into gas, adds vectors per dimension and prices gas, with each step
 * going through checked 64-bit arithmetic. The first overflow ends the call with the error from
 * math.
 */
#include "node/vms/components/gas/dimensions.h"

#include "math/safe_math.h"

namespace kiv::node::vms::components::gas {

Result<Gas> Dimensions::ToGas(const Dimensions& weights) const {
  Gas total = 0;
  for (size_t i = 0; i < NumDimensions; ++i) {
    auto product = math::Mul(v[i], weights.v[i]);
    if (!product) return Fail(product.error());
    // Products that fit can still overflow together: 2^63 + 2^63 is 2^64.
    auto sum = math::Add(total, *product);
    if (!sum) return Fail(sum.error());
    total = *sum;
  }
  return total;
}

Result<Dimensions> Dimensions::Add(std::span<const Dimensions> others) const {
  Dimensions out = *this;
  for (const Dimensions& o : others) {
    for (size_t i = 0; i < NumDimensions; ++i) {
      auto sum = math::Add(out.v[i], o.v[i]);
      if (!sum) return Fail(sum.error());
      out.v[i] = *sum;
    }
  }
  return out;
}

Result<uint64_t> Cost(Gas gas, Price price) { return math::Mul(gas, price); }

}  // namespace kiv::node::vms::components::gas
