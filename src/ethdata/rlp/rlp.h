// RLP, the Recursive Length Prefix serialisation: the whole codec.
#ifndef KIV_ETHDATA_RLP_RLP_H_
#define KIV_ETHDATA_RLP_RLP_H_

#include "ethdata/rlp/decode.h"
#include "ethdata/rlp/decode_error.h"
#include "ethdata/rlp/encbuffer.h"
#include "ethdata/rlp/encode.h"
#include "ethdata/rlp/errors.h"
#include "ethdata/rlp/io.h"
#include "ethdata/rlp/kind.h"
#include "ethdata/rlp/raw.h"
#include "ethdata/rlp/stream.h"
#include "ethdata/rlp/type.h"

namespace kiv::ethdata::rlp {

// Creates the type registry and the stream and buffer pools.
void Init();

}  // namespace kiv::ethdata::rlp

#endif  // KIV_ETHDATA_RLP_RLP_H_
