#include "node/vms/platformvm/state/errors.h"
