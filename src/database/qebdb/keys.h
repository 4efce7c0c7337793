// Keys as the adapter hands them to the store, and the store's errors as
// the interface reports them.
#ifndef KIV_DATABASE_QEBDB_KEYS_H_
#define KIV_DATABASE_QEBDB_KEYS_H_

#include <array>
#include <cstdint>
#include <span>

#include "database/errors.h"
#include "errors/error.h"
#include "qebdb/errors.h"

namespace kiv::database::qebdb {

// The store refuses empty keys: the adapter stores an empty key under this
// one, so the two name the same entry.
inline constexpr std::array<uint8_t, 8> emptyKeyPlaceholder{0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF};

inline std::span<const uint8_t> keyFor(std::span<const uint8_t> key) {
  return key.empty() ? std::span<const uint8_t>(emptyKeyPlaceholder) : key;
}

// The store's "Key not found" becomes ErrNotFound and its "DB Closed"
// ErrClosed; any other error is returned as it is.
inline Error mapError(Error err) {
  if (Is(err, ::kiv::qebdb::ErrKeyNotFound)) return ErrNotFound;
  if (Is(err, ::kiv::qebdb::ErrDBClosed)) return ErrClosed;
  return err;
}

template <class T>
Result<T> mapResult(Result<T> r) {
  if (!r) return Fail(mapError(std::move(r.error())));
  return r;
}

}  // namespace kiv::database::qebdb

#endif  // KIV_DATABASE_QEBDB_KEYS_H_
