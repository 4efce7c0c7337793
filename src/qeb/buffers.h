// Size-class buffer pools and the transport registry, created at start-up.
// The pools are lazy: a buffer is made the first time one is asked for.
#ifndef KIV_QEB_BUFFERS_H_
#define KIV_QEB_BUFFERS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "errors/error.h"
#include "qeb/pool.h"

namespace kiv::qeb {

inline constexpr std::array<size_t, 6> bufSizes = {64, 256, 1024, 4096, 16384, 65536};

using BufPool = Pool<std::vector<uint8_t>>;

// The pool of size class i (0 to 5); each makes zeroed buffers of
// bufSizes[i] bytes.
BufPool& bufPool(size_t cls);

enum class Transport : uint8_t { TransportTCP = 0, TransportQUIC = 1 };

// Opens a connection to an address; nothing registers one in this system.
using TransportFactory = std::function<Result<void>(std::string_view address)>;

// The registry of transport factories (empty).
const std::map<Transport, TransportFactory>& transportRegistry();

// Builds the schemas, the buffer pools and the transport registry.
void Init();

}  // namespace kiv::qeb

#endif  // KIV_QEB_BUFFERS_H_
