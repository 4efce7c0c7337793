#include "crypto/common/hexutil/hexutil.h"
