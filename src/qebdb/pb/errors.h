// The record package's two errors.
#ifndef KIV_QEBDB_PB_ERRORS_H_
#define KIV_QEBDB_PB_ERRORS_H_

#include "errors/error.h"

namespace kiv::qebdb::pb {

// Every truncated or inconsistent input.
inline constexpr Sentinel errBufferTooSmall{"buffer too small for unmarshaling"};
// MarshalToSizedBuffer into a buffer shorter than the record's Size.
inline constexpr Sentinel ErrShortBuffer{"short buffer"};

}  // namespace kiv::qebdb::pb

#endif  // KIV_QEBDB_PB_ERRORS_H_
