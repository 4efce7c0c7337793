// Versioned codecs. A value lists its fields, in order, to a Fields
// visitor; a codec writes or reads them, and a Manager puts the codec
// version in front of every encoding.
#ifndef KIV_DATABASE_CODEC_CODEC_H_
#define KIV_DATABASE_CODEC_CODEC_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "errors/error.h"

namespace kiv::database::codec {

// Visits the fields of a value. A writer reads each reference, a reader
// assigns it; a reader that fails leaves the rest untouched and reports at
// the end.
class Fields {
 public:
  virtual ~Fields() = default;
  virtual void Bool(bool& v) = 0;
  virtual void U8(uint8_t& v) = 0;
  virtual void U16(uint16_t& v) = 0;
  virtual void U32(uint32_t& v) = 0;
  virtual void U64(uint64_t& v) = 0;
  virtual void Bytes(std::vector<uint8_t>& v) = 0;
  virtual void Text(std::string& v) = 0;
};

class Value {
 public:
  virtual ~Value() = default;
  // Lists every field, in the same order each time. Writers do not change
  // the value.
  virtual void VisitFields(Fields& f) = 0;
};

class Codec {
 public:
  virtual ~Codec() = default;
  // Writes `value` into `dst`, which must have exactly Size(value) bytes.
  virtual Result<void> MarshalInto(const Value& value, std::span<uint8_t> dst) const = 0;
  virtual Result<int> Size(const Value& value) const = 0;
  // Reads all of `src` into `dst`.
  virtual Result<void> Unmarshal(std::span<const uint8_t> src, Value& dst) const = 0;
};

class Manager {
 public:
  virtual ~Manager() = default;
  virtual Result<std::vector<uint8_t>> Marshal(uint16_t version, const Value& value) const = 0;
  virtual Result<void> RegisterCodec(uint16_t version, std::shared_ptr<const Codec> codec) = 0;
  virtual Result<int> Size(uint16_t version, const Value& value) const = 0;
  // Returns the version the bytes were written with.
  virtual Result<uint16_t> Unmarshal(std::span<const uint8_t> bytes, Value& dst) const = 0;
};

}  // namespace kiv::database::codec

#endif  // KIV_DATABASE_CODEC_CODEC_H_
