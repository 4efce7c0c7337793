#include "node/vms/platformvm/metrics/labels.h"
