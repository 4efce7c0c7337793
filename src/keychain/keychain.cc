// Interfaces only; the library holds their one translation unit.
#include "keychain/keychain.h"
