/*
 * Turns a byte stream into one or more objects, each run through its own compression and
 * encryption layers into a pooled buffer. Open starts the first part and Write feeds the last one;
 * when splitting, Write follows the length-prefixed records and starts a new part only between
 * them. Finish closes the last part. An error met in Write stays in failed_ and is returned by
 * later calls of Write and Finish.
 */
#include "database/qebdb/object_parts.h"

#include <algorithm>
#include <cstring>

#include "qebdb/pb/wire.h"

namespace kiv::database::qebdb {
namespace {

// Room for the age header (the post-quantum stanzas take a few KiB), the
// payload nonce, the last tag and the zstd frame's own fields.
constexpr size_t kFixedOverhead = size_t{16} << 10;

}  // namespace

// A limit of 1 MiB leaves 1032192 bytes of room, less 8064, so 1024128 payload bytes. A limit of
// 16 KiB or less gives 0, and a splitting Write then refuses each record.
size_t partPayloadCap(size_t maxObject) {
  if (maxObject <= kFixedOverhead) return 0;
  // zstd grows incompressible input by at most 1/256 (and a little), age by
  // 16 bytes per 64 KiB chunk: 1/128 of the room covers both.
  const size_t room = maxObject - kFixedOverhead;
  return room - room / 128;
}

objectParts::objectParts(std::shared_ptr<age::Recipient> recipient, bool compress, size_t maxObject, bool split)
    : recipient_(std::move(recipient)),
      compress_(compress),
      maxObject_(maxObject),
      split_(split),
      cap_(partPayloadCap(maxObject)) {}

Result<std::unique_ptr<objectParts>> objectParts::Open(std::shared_ptr<age::Recipient> recipient, bool compress,
                                                       size_t maxObject, bool split) {
  std::unique_ptr<objectParts> o(new objectParts(std::move(recipient), compress, maxObject, split));
  if (auto r = o->open(); !r) return Fail(r.error());
  return o;
}

objectParts::~objectParts() {
  for (auto& p : parts_) {
    // The layers write into the buffer, so they go before it returns to the pool.
    p->layers.reset();
    backupBufPool->Put(std::move(p->buf));
  }
}

Result<void> objectParts::open() {
  auto p = std::make_unique<part>();
  p->buf = backupBufPool->Get();
  auto layers = blobLayers::Open(p->buf, recipient_, compress_, maxObject_);
  if (!layers) return Fail(layers.error());
  p->layers = std::move(*layers);
  parts_.push_back(std::move(p));
  return {};
}

Result<void> objectParts::closeLast() {
  part& p = *parts_.back();
  if (!p.layers) return {};
  // Closing the compressor can still push bytes into the encryption, so it goes first. Both are
  // closed and the layers dropped before either error is returned.
  auto compressed = p.layers->closeCompressor();
  auto encrypted = p.layers->closeEncryption();
  p.layers.reset();
  if (!compressed) return Fail(Errorf("compress: {}", compressed.error()));
  if (!encrypted) return Fail(Errorf("encrypt: {}", encrypted.error()));
  return {};
}

Result<void> objectParts::put(std::span<const uint8_t> p) {
  part& cur = *parts_.back();
  if (auto r = cur.layers->top().Write(p); !r) {
    failed_ = r.error();
    return r;
  }
  // Counts bytes before compression, the measure that cap_ limits.
  cur.payload += static_cast<int64_t>(p.size());
  return {};
}

Result<void> objectParts::Write(std::span<const uint8_t> p) {
  if (failed_) return Fail(*failed_);
  if (!split_) return put(p);
  while (!p.empty()) {
    if (bodyLeft_ > 0) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(bodyLeft_, p.size()));
      if (auto r = put(p.first(n)); !r) return r;
      bodyLeft_ -= n;
      p = p.subspan(n);
      continue;
    }
    // A length may arrive spread over several Writes. It gathers in len_ and reaches a part only
    // once the body size is known, since that decides which part takes the record.
    const size_t n = std::min(sizeof(len_) - lenFill_, p.size());
    std::memcpy(len_ + lenFill_, p.data(), n);
    lenFill_ += n;
    p = p.subspan(n);
    if (lenFill_ < sizeof(len_)) break;
    lenFill_ = 0;
    const uint64_t body = ::kiv::qebdb::pb::wire::GetU64(len_);
    // The first test guards the sum: with a body of 2^64 - 1, adding 8 would wrap to 7.
    if (body > cap_ || sizeof(len_) + body > cap_) {
      failed_ = Errorf("{}: a backup record of {} bytes cannot fit an object of at most {} bytes",
                       errObjectTooLarge, body, maxObject_);
      return Fail(*failed_);
    }
    // A record never straddles two objects: each is a backup stream of its own.
    if (parts_.back()->payload > 0 && static_cast<uint64_t>(parts_.back()->payload) + sizeof(len_) + body > cap_) {
      // With cap_ at 1000 and 600 bytes written, a body of 392 still fits and one of 393 comes
      // here. The old part closes first because closeLast acts on the last part.
      if (auto r = closeLast(); !r) {
        failed_ = r.error();
        return r;
      }
      if (auto r = open(); !r) {
        failed_ = r.error();
        return r;
      }
    }
    if (auto r = put(len_); !r) return r;
    bodyLeft_ = body;
  }
  return {};
}

Result<void> objectParts::Finish() {
  if (failed_) return Fail(*failed_);
  if (split_ && (lenFill_ > 0 || bodyLeft_ > 0)) return Fail(Error::New("backup stream ended inside a record"));
  return closeLast();
}

int64_t objectParts::payloadBytes() const {
  int64_t n = 0;
  for (const auto& p : parts_) n += p->payload;
  return n;
}

}  // namespace kiv::database::qebdb
