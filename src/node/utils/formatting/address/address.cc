#include "node/utils/formatting/address/address.h"
