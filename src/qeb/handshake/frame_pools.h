// Frame-buffer pools of the handshake layer: pool i makes zeroed buffers of
// 2^(i+5) bytes (32 bytes up to 256 MiB). Lazy, so start-up allocates none.
#ifndef KIV_QEB_HANDSHAKE_FRAME_POOLS_H_
#define KIV_QEB_HANDSHAKE_FRAME_POOLS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qeb/pool.h"

namespace kiv::qeb::handshake {

inline constexpr size_t frameBufPoolCount = 24;

inline constexpr size_t frameBufSize(size_t i) { return size_t{1} << (i + 5); }

Pool<std::vector<uint8_t>>& frameBufPool(size_t i);

void Init();

}  // namespace kiv::qeb::handshake

#endif  // KIV_QEB_HANDSHAKE_FRAME_POOLS_H_
