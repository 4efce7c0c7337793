// Header-only family; the library holds its one translation unit.
#include "utxo/schnorrfx/fx.h"
