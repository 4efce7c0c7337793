// The block header codec and the records around it.
#ifndef KIV_ETHDATA_CORE_TYPES_TYPES_H_
#define KIV_ETHDATA_CORE_TYPES_TYPES_H_

#include "ethdata/core/types/block_nonce.h"
#include "ethdata/core/types/bloom.h"
#include "ethdata/core/types/hashes.h"
#include "ethdata/core/types/header.h"
#include "ethdata/core/types/withdrawal.h"

#endif  // KIV_ETHDATA_CORE_TYPES_TYPES_H_
