#include "node/vms/errors.h"
