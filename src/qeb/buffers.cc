/*
 * Keeps the pools and the registry in one function-local static that Init fills once; before that
 * bufPool panics, while transportRegistry returns an empty map.
 */
#include "qeb/buffers.h"

#include <optional>

#include "errors/panic.h"

namespace kiv::qeb {

void buildSchemas();

namespace {

struct Globals {
  std::array<std::optional<BufPool>, bufSizes.size()> pools;
  std::map<Transport, TransportFactory> transports;
  bool done = false;
};

Globals& globals() {
  static Globals g;
  return g;
}

}  // namespace

BufPool& bufPool(size_t cls) {
  Globals& g = globals();
  if (cls >= g.pools.size() || !g.pools[cls]) Panic("qeb: buffer pool used before start-up or out of range");
  return *g.pools[cls];
}

const std::map<Transport, TransportFactory>& transportRegistry() { return globals().transports; }

void Init() {
  Globals& g = globals();
  if (g.done) return;
  g.done = true;
  buildSchemas();
  for (size_t i = 0; i < bufSizes.size(); ++i) {
    size_t n = bufSizes[i];
    // n is captured by value because the maker runs when a buffer is first wanted, long after this
    // loop has ended.
    g.pools[i].emplace([n] { return std::make_unique<std::vector<uint8_t>>(n, 0); });
  }
  g.transports.clear();
}

}  // namespace kiv::qeb
