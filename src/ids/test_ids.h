// Deterministic identifiers for tests and the built-in test validators: the
// n-th call (n counted process-wide from 1) gives SHA-256 of the 8-byte
// big-endian n followed by 32 zero bytes.
#ifndef KIV_IDS_TEST_IDS_H_
#define KIV_IDS_TEST_IDS_H_

#include "ids/id.h"
#include "ids/node_id.h"
#include "ids/short_id.h"

namespace kiv::ids {

ID GenerateTestID();
ShortID GenerateTestShortID();
NodeID GenerateTestNodeID();

}  // namespace kiv::ids

#endif  // KIV_IDS_TEST_IDS_H_
