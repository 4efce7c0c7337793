/*
 * Holds one buffer pool per size class; Init must run before the first frameBufPool call, which
 * panics otherwise.
 */
#include "qeb/handshake/frame_pools.h"

#include <array>
#include <memory>
#include <optional>

#include "errors/panic.h"

namespace kiv::qeb::handshake {

namespace {

// A Pool has no default constructor and, holding a mutex, cannot be moved, so optional slots let
// Init build each one in place.
std::array<std::optional<Pool<std::vector<uint8_t>>>, frameBufPoolCount>& pools() {
  static std::array<std::optional<Pool<std::vector<uint8_t>>>, frameBufPoolCount> p;
  return p;
}

}  // namespace

Pool<std::vector<uint8_t>>& frameBufPool(size_t i) {
  if (i >= frameBufPoolCount || !pools()[i]) Panic("qeb/handshake: frame pool used before start-up or out of range");
  return *pools()[i];
}

void Init() {
  auto& p = pools();
  for (size_t i = 0; i < frameBufPoolCount; ++i) {
    // A repeated call keeps the pools that callers may already refer to.
    if (p[i]) continue;
    size_t n = frameBufSize(i);
    // Large frames are not worth keeping many of.
    p[i].emplace([n] { return std::make_unique<std::vector<uint8_t>>(n, 0); }, n >= (1u << 20) ? 2 : 64);
  }
}

}  // namespace kiv::qeb::handshake
