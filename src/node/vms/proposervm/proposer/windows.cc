#include "node/vms/proposervm/proposer/windows.h"
