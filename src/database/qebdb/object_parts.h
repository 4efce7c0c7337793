// One upload's payload in objects that a restore accepts. A restore reads
// no object larger than the replicator's object limit, so nothing larger is
// ever put: a backup stream of an incremental is cut at its record
// boundaries into parts, each its own object (they share the incremental's
// version and get the "~N" names, which a restore loads all of); a payload
// that must stay one object (a snapshot) fails with errObjectTooLarge.
#ifndef KIV_DATABASE_QEBDB_OBJECT_PARTS_H_
#define KIV_DATABASE_QEBDB_OBJECT_PARTS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "age/age.h"
#include "database/io.h"
#include "database/qebdb/blob.h"
#include "errors/error.h"

namespace kiv::database::qebdb {

// The most payload one part holds so that its object, compressed (zstd may
// grow incompressible data a little) and encrypted (a header and a tag per
// chunk), stays within `maxObject` bytes.
size_t partPayloadCap(size_t maxObject);

class objectParts final : public database::Writer {
 public:
  // `split`: cut a backup stream into parts; otherwise one object, which
  // fails once it would pass `maxObject`. Fails with "encrypt: %w" when the
  // encryption cannot start.
  static Result<std::unique_ptr<objectParts>> Open(std::shared_ptr<age::Recipient> recipient, bool compress,
                                                   size_t maxObject, bool split);
  ~objectParts() override;
  objectParts(const objectParts&) = delete;
  objectParts& operator=(const objectParts&) = delete;

  Result<void> Write(std::span<const uint8_t> p) override;
  // Ends every part's layers ("compress: %w", "encrypt: %w"). A stream
  // that ends inside a record fails.
  Result<void> Finish();

  // After Finish: the objects in order, and the payload bytes of each.
  size_t size() const { return parts_.size(); }
  const std::vector<uint8_t>& object(size_t i) const { return parts_[i]->buf; }
  int64_t payload(size_t i) const { return parts_[i]->payload; }
  int64_t payloadBytes() const;

 private:
  struct part {
    std::vector<uint8_t> buf;
    std::unique_ptr<blobLayers> layers;
    int64_t payload = 0;
  };
  objectParts(std::shared_ptr<age::Recipient> recipient, bool compress, size_t maxObject, bool split);
  Result<void> open();
  Result<void> closeLast();
  Result<void> put(std::span<const uint8_t> p);

  const std::shared_ptr<age::Recipient> recipient_;
  const bool compress_;
  const size_t maxObject_;
  const bool split_;
  const size_t cap_;
  std::vector<std::unique_ptr<part>> parts_;
  // The record framing: the length being read, and what is left of the body.
  uint8_t len_[8] = {};
  size_t lenFill_ = 0;
  uint64_t bodyLeft_ = 0;
  std::optional<Error> failed_;
};

}  // namespace kiv::database::qebdb

#endif  // KIV_DATABASE_QEBDB_OBJECT_PARTS_H_
