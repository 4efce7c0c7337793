// Header-only family; the library holds its one translation unit.
#include "utxo/secp256r1fx/fx.h"
