// The linear codec: a value's fields one after another in their listed
// order, integers big-endian, a bool as one byte (0 or 1), byte strings
// and texts as a 4-byte big-endian length and the bytes. Its Manager puts
// a 2-byte big-endian codec version in front.
#ifndef KIV_DATABASE_CODEC_LINEAR_LINEAR_H_
#define KIV_DATABASE_CODEC_LINEAR_LINEAR_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "database/codec/codec.h"
#include "errors/error.h"

namespace kiv::database::codec::linear {

inline constexpr int MaxInt = 2147483647;
inline constexpr int DefaultMaxBlobSize = 268435456;
inline constexpr int VersionSize = 2;

inline constexpr Sentinel ErrInsufficientLength{"codec: insufficient length"};
inline constexpr Sentinel ErrExtraSpace{"codec: trailing bytes after the value"};
inline constexpr Sentinel ErrInvalidBool{"codec: invalid bool"};
inline constexpr Sentinel ErrUnknownVersion{"unknown codec version"};
inline constexpr Sentinel ErrCantUnpackVersion{"couldn't unpack codec version"};
inline constexpr Sentinel ErrMaxSizeExceeded{"max size exceeded"};

class LinearCodec final : public Codec {
 public:
  Result<void> MarshalInto(const Value& value, std::span<uint8_t> dst) const override;
  Result<int> Size(const Value& value) const override;
  Result<void> Unmarshal(std::span<const uint8_t> src, Value& dst) const override;
};

class Manager final : public codec::Manager {
 public:
  explicit Manager(int maxBlobSize) : maxBlobSize_(maxBlobSize) {}

  Result<std::vector<uint8_t>> Marshal(uint16_t version, const Value& value) const override;
  // Fails with "codec version %d already registered", leaving the first.
  Result<void> RegisterCodec(uint16_t version, std::shared_ptr<const Codec> codec) override;
  Result<int> Size(uint16_t version, const Value& value) const override;
  Result<uint16_t> Unmarshal(std::span<const uint8_t> bytes, Value& dst) const override;

 private:
  Result<std::shared_ptr<const Codec>> Find(uint16_t version) const;

  mutable std::mutex mu_;
  std::map<uint16_t, std::shared_ptr<const Codec>> codecs_;
  int maxBlobSize_;
};

std::shared_ptr<Manager> NewManager(int maxSize);

}  // namespace kiv::database::codec::linear

#endif  // KIV_DATABASE_CODEC_LINEAR_LINEAR_H_
