/*
 * Init fills one global parameter set from the last 14 entries of each prime table.
 */
#include "lattice/v7/ring/params.h"

namespace kiv::lattice::v7::ring {

ParametersLiteral builtinParameters;

void Init() {
  builtinParameters.LogN = 10;
  builtinParameters.Q.assign(Qi60.end() - 14, Qi60.end());
  builtinParameters.P.assign(Pi60.end() - 14, Pi60.end());
}

}  // namespace kiv::lattice::v7::ring
