// Backend: a flat store of named byte objects, written and read whole, and
// the registry that opens one from a URL by its scheme.
#ifndef KIV_VFS_PKG_BACKEND_BACKEND_H_
#define KIV_VFS_PKG_BACKEND_BACKEND_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"
#include "vfs/pkg/backend/queue.h"
#include "vfs/pkg/backend/url.h"

namespace kiv::vfs::pkg::backend {

// An absent object; backends wrap it, callers test with Is.
inline constexpr Sentinel ErrNotFound{"backend: key not found"};
// An object larger than the caller's limit.
inline constexpr Sentinel ErrTooLarge{"backend: object larger than the limit"};
// The caller's context ended the operation.
inline constexpr Sentinel ErrCanceled{"context canceled"};

// The caller's cancellation: an operation ends early once a stop is
// requested. A default token never stops.
using Context = std::stop_token;

// The limit of Get when the caller names none.
inline constexpr size_t DefaultMaxObjectSize = size_t{4} << 30;

// The two queues of a listing. Receive keys until `keys` is closed, then
// once from `errs`: an error means the listing failed part-way, none that
// it ended (completely, unless the caller's context ended). A caller that
// stops receiving early must end its context, or the task waits on the
// full key queue.
struct Listing {
  std::shared_ptr<Queue<std::string>> keys;
  std::shared_ptr<Queue<Error>> errs;
};

class Backend {
 public:
  virtual ~Backend() = default;

  virtual Result<void> Close() = 0;
  virtual Result<void> Delete(Context ctx, std::string_view key) = 0;
  // The whole object. One larger than `limit` bytes fails with ErrTooLarge
  // before more than `limit` bytes are held.
  virtual Result<std::vector<uint8_t>> Get(Context ctx, std::string_view key, size_t limit) = 0;
  Result<std::vector<uint8_t>> Get(Context ctx, std::string_view key) {
    return Get(ctx, key, DefaultMaxObjectSize);
  }
  virtual Listing List(Context ctx, std::string_view prefix) = 0;
  virtual Result<void> Put(Context ctx, std::string_view key, std::span<const uint8_t> data) = 0;
  // The object's size in bytes.
  virtual Result<int64_t> Stat(Context ctx, std::string_view key) = 0;
  // A description of the backend (its URL without credentials).
  virtual std::string String() const = 0;
};

using Opener = std::function<Result<std::unique_ptr<Backend>>(Context ctx, const URL& url)>;

// Start-up only: stores `opener` under `scheme`, replacing an earlier one.
void Register(std::string_view scheme, Opener opener);

// Opens the backend that the URL's scheme names.
Result<std::unique_ptr<Backend>> Open(Context ctx, std::string_view raw);

// The registered schemes, sorted.
std::vector<std::string> registeredSchemes();

}  // namespace kiv::vfs::pkg::backend

#endif  // KIV_VFS_PKG_BACKEND_BACKEND_H_
