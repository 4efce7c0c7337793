// Header-only family; the library holds its one translation unit.
#include "utxo/ed25519fx/fx.h"
