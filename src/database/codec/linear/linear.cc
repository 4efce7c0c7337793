/*
 * Encodes a value as its fields laid end to end, integers big-endian and byte strings behind a
 * 4-byte length, with no tags or padding. VisitFields drives one of three visitors: Sizer counts,
 * Packer writes and Unpacker reads, so all three must agree on the width of each field. Visits
 * return nothing, so Packer and Unpacker remember a failure and report it afterwards. Manager
 * chooses the codec by version, puts the version bytes in front and applies the size limit; its
 * mutex covers only the codec map, not the encoding.
 */
#include "database/codec/linear/linear.h"

#include <cstring>
#include <optional>

namespace kiv::database::codec::linear {
namespace {

// Counts in 64 bits so that LinearCodec::Size can compare the total with MaxInt before narrowing
// it. A U16 and a three-byte Bytes come to 2 + (4 + 3) = 9.
class Sizer final : public Fields {
 public:
  void Bool(bool&) override { n += 1; }
  void U8(uint8_t&) override { n += 1; }
  void U16(uint16_t&) override { n += 2; }
  void U32(uint32_t&) override { n += 4; }
  void U64(uint64_t&) override { n += 8; }
  void Bytes(std::vector<uint8_t>& v) override { n += 4 + v.size(); }
  void Text(std::string& v) override { n += 4 + v.size(); }
  uint64_t n = 0;
};

// Once ok_ is false, later fields write nothing. pos_ never passes dst_.size(), so the
// subtractions that find the room left cannot wrap.
class Packer final : public Fields {
 public:
  explicit Packer(std::span<uint8_t> dst) : dst_(dst) {}
  void Bool(bool& v) override { Int(v ? 1 : 0, 1); }
  void U8(uint8_t& v) override { Int(v, 1); }
  void U16(uint16_t& v) override { Int(v, 2); }
  void U32(uint32_t& v) override { Int(v, 4); }
  void U64(uint64_t& v) override { Int(v, 8); }
  void Bytes(std::vector<uint8_t>& v) override { Raw(v.data(), v.size()); }
  void Text(std::string& v) override { Raw(v.data(), v.size()); }
  // Space left over is a failure too, so a destination larger than the encoding is refused instead
  // of keeping unwritten bytes at its end.
  bool ok() const { return ok_ && pos_ == dst_.size(); }

 private:
  void Int(uint64_t v, size_t n) {
    if (!ok_ || dst_.size() - pos_ < n) {
      ok_ = false;
      return;
    }
    // Most significant byte first: 0x0102 with n = 2 writes v >> 8, which is 0x01, and then v >>
    // 0, cut to 0x02.
    for (size_t i = 0; i < n; ++i) dst_[pos_ + i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
    pos_ += n;
  }
  void Raw(const void* p, size_t n) {
    // The prefix has four bytes, so Int would silently drop the higher bits of a longer length.
    if (n > 0xffffffffu) {
      ok_ = false;
      return;
    }
    Int(n, 4);
    if (!ok_ || dst_.size() - pos_ < n) {
      ok_ = false;
      return;
    }
    // An empty vector may return a null data(), which memcpy must not receive even for zero bytes.
    if (n > 0) std::memcpy(dst_.data() + pos_, p, n);
    pos_ += n;
  }
  std::span<uint8_t> dst_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// Keeps the first error, after which Int refuses every later read. Fields read before the error
// are already assigned, so a failed Unmarshal can leave the value partly changed.
class Unpacker final : public Fields {
 public:
  explicit Unpacker(std::span<const uint8_t> src) : src_(src) {}
  void Bool(bool& v) override {
    uint64_t b = 0;
    if (!Int(b, 1)) return;
    // Refusing 2 to 255 leaves each bool a single valid encoding.
    if (b > 1) {
      err_ = ErrInvalidBool;
      return;
    }
    v = b == 1;
  }
  void U8(uint8_t& v) override { Assign(v, 1); }
  void U16(uint16_t& v) override { Assign(v, 2); }
  void U32(uint32_t& v) override { Assign(v, 4); }
  void U64(uint64_t& v) override { Assign(v, 8); }
  void Bytes(std::vector<uint8_t>& v) override {
    std::span<const uint8_t> b;
    if (Raw(b)) v.assign(b.begin(), b.end());
  }
  void Text(std::string& v) override {
    std::span<const uint8_t> b;
    if (Raw(b)) v.assign(reinterpret_cast<const char*>(b.data()), b.size());
  }
  Result<void> Done() const {
    // Tested before the leftover bytes, because a read that stopped early usually leaves some and
    // would otherwise be reported as ErrExtraSpace.
    if (err_) return Fail(*err_);
    if (pos_ != src_.size()) return Fail(ErrExtraSpace);
    return {};
  }

 private:
  template <class T>
  void Assign(T& v, size_t n) {
    uint64_t x = 0;
    // The cast loses nothing, as each caller passes the width of T as n.
    if (Int(x, n)) v = static_cast<T>(x);
  }
  bool Int(uint64_t& v, size_t n) {
    if (err_) return false;
    if (src_.size() - pos_ < n) {
      err_ = ErrInsufficientLength;
      return false;
    }
    v = 0;
    // The bytes 0x01 0x02 make v first 1 and then (1 << 8) | 2 = 258.
    for (size_t i = 0; i < n; ++i) v = (v << 8) | src_[pos_ + i];
    pos_ += n;
    return true;
  }
  // The length is checked against what is left before anything is copied.
  bool Raw(std::span<const uint8_t>& out) {
    uint64_t n = 0;
    if (!Int(n, 4)) return false;
    if (src_.size() - pos_ < n) {
      err_ = ErrInsufficientLength;
      return false;
    }
    // This is a view into the input; Bytes and Text copy from it, so the decoded value does not
    // depend on src_ staying alive.
    out = src_.subspan(pos_, static_cast<size_t>(n));
    pos_ += static_cast<size_t>(n);
    return true;
  }
  std::span<const uint8_t> src_;
  size_t pos_ = 0;
  std::optional<Error> err_;
};

}  // namespace

Result<int> LinearCodec::Size(const Value& value) const {
  Sizer s;
  // Visiting only reads the fields.
  const_cast<Value&>(value).VisitFields(s);
  if (s.n > static_cast<uint64_t>(MaxInt)) return Fail(ErrMaxSizeExceeded);
  return static_cast<int>(s.n);
}

Result<void> LinearCodec::MarshalInto(const Value& value, std::span<uint8_t> dst) const {
  Packer p(dst);
  const_cast<Value&>(value).VisitFields(p);
  if (!p.ok()) return Fail(Errorf("codec: value does not fill {} bytes exactly", dst.size()));
  return {};
}

Result<void> LinearCodec::Unmarshal(std::span<const uint8_t> src, Value& dst) const {
  Unpacker u(src);
  dst.VisitFields(u);
  return u.Done();
}

std::shared_ptr<Manager> NewManager(int maxSize) { return std::make_shared<Manager>(maxSize); }

Result<void> Manager::RegisterCodec(uint16_t version, std::shared_ptr<const Codec> codec) {
  std::lock_guard<std::mutex> l(mu_);
  // An existing codec is not replaced, so bytes already written under a version keep their reader.
  if (codecs_.contains(version)) return Fail(Errorf("codec version {} already registered", version));
  codecs_[version] = std::move(codec);
  return {};
}

Result<std::shared_ptr<const Codec>> Manager::Find(uint16_t version) const {
  std::lock_guard<std::mutex> l(mu_);
  auto it = codecs_.find(version);
  if (it == codecs_.end()) return Fail(Errorf("{}: {}", ErrUnknownVersion, version));
  // The shared pointer keeps the codec alive for the caller after the lock is released.
  return it->second;
}

Result<int> Manager::Size(uint16_t version, const Value& value) const {
  auto c = Find(version);
  if (!c) return Fail(c.error());
  auto n = (*c)->Size(value);
  if (!n) return Fail(n.error());
  // Subtracting from MaxInt avoids the int overflow that adding VersionSize to *n first could
  // cause.
  if (*n > MaxInt - VersionSize) return Fail(ErrMaxSizeExceeded);
  return *n + VersionSize;
}

Result<std::vector<uint8_t>> Manager::Marshal(uint16_t version, const Value& value) const {
  auto c = Find(version);
  if (!c) return Fail(c.error());
  auto n = (*c)->Size(value);
  if (!n) return Fail(n.error());
  // The limit covers the version bytes too. They are taken off the limit, and the sum in the
  // message is widened to 64 bits, so neither step overflows.
  if (*n > maxBlobSize_ - VersionSize) {
    return Fail(Errorf("{}: {} bytes, limit {}", ErrMaxSizeExceeded,
                       static_cast<int64_t>(*n) + VersionSize, maxBlobSize_));
  }
  std::vector<uint8_t> out(static_cast<size_t>(*n) + VersionSize);
  // Version 0x0102 is stored as 0x01, 0x02, the order in which Unmarshal puts it together again.
  out[0] = static_cast<uint8_t>(version >> 8);
  out[1] = static_cast<uint8_t>(version);
  if (auto ok = (*c)->MarshalInto(value, std::span<uint8_t>(out).subspan(VersionSize)); !ok) {
    return Fail(ok.error());
  }
  return out;
}

Result<uint16_t> Manager::Unmarshal(std::span<const uint8_t> bytes, Value& dst) const {
  if (bytes.size() > static_cast<size_t>(maxBlobSize_)) {
    return Fail(Errorf("{}: {} bytes, limit {}", ErrMaxSizeExceeded, bytes.size(), maxBlobSize_));
  }
  // Must come before the version is read, since bytes[0] and bytes[1] have no bounds check.
  if (bytes.size() < VersionSize) return Fail(ErrCantUnpackVersion);
  uint16_t version = static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
  auto c = Find(version);
  if (!c) return Fail(c.error());
  if (auto ok = (*c)->Unmarshal(bytes.subspan(VersionSize), dst); !ok) return Fail(ok.error());
  return version;
}

}  // namespace kiv::database::codec::linear
