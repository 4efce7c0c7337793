// The one ordered-source interface of the store: skiplists, tables, merged
// views and pending writes are all read through it.
#ifndef KIV_QEBDB_Y_ITERATOR_H_
#define KIV_QEBDB_Y_ITERATOR_H_

#include <cstdint>
#include <span>

#include "errors/error.h"
#include "qebdb/y/value.h"

namespace kiv::qebdb::y {

class Iterator {
 public:
  virtual ~Iterator() = default;
  // Releases what the iterator holds; it is not used afterwards.
  virtual Result<void> Close() = 0;
  // The current internal key; valid until the next move.
  virtual std::span<const uint8_t> Key() = 0;
  // One entry on, in the iterator's direction.
  virtual void Next() = 0;
  // To the first entry (the last one for a reverse iterator).
  virtual void Rewind() = 0;
  // To the first entry >= key (reverse: the last entry <= key), in
  // CompareKeys order.
  virtual void Seek(std::span<const uint8_t> key) = 0;
  virtual bool Valid() = 0;
  // The read error that ended the iterator, if any: an iterator that stops
  // on damaged data is not at the end of its data. Consumers check it once
  // Valid turns false.
  virtual Result<void> Err() = 0;
  // The current value, viewing the iterator's bytes.
  virtual ValueStruct Value() = 0;
};

}  // namespace kiv::qebdb::y

#endif  // KIV_QEBDB_Y_ITERATOR_H_
