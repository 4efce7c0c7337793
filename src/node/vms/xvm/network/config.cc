#include "node/vms/xvm/network/config.h"
