// Where a value lives in the value log: a file number, the length of the
// whole entry record and the offset where it starts. Stored in memtables
// and tables in place of the value, as 12 bytes: Fid, Len, Offset, each u32
// little-endian.
#ifndef KIV_QEBDB_VALUE_POINTER_H_
#define KIV_QEBDB_VALUE_POINTER_H_

#include <cstdint>
#include <span>

#include <fmt/format.h>

namespace kiv::qebdb {

inline constexpr size_t vptrSize = 12;

struct valuePointer {
  uint32_t Fid = 0;
  uint32_t Len = 0;
  uint32_t Offset = 0;

  bool IsZero() const { return Fid == 0 && Len == 0 && Offset == 0; }

  void Encode(std::span<uint8_t, vptrSize> b) const {
    put(b.data(), Fid);
    put(b.data() + 4, Len);
    put(b.data() + 8, Offset);
  }
  // The first 12 bytes of b; a shorter b gives the zero pointer.
  void Decode(std::span<const uint8_t> b) {
    if (b.size() < vptrSize) {
      *this = {};
      return;
    }
    Fid = get(b.data());
    Len = get(b.data() + 4);
    Offset = get(b.data() + 8);
  }

  bool operator==(const valuePointer&) const = default;

 private:
  static void put(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  }
  static uint32_t get(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
  }
};

}  // namespace kiv::qebdb

// {Fid:1 Len:2 Offset:3}, the record with its field names.
template <>
struct fmt::formatter<kiv::qebdb::valuePointer> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const kiv::qebdb::valuePointer& p, Ctx& ctx) const {
    return fmt::format_to(ctx.out(), "{{Fid:{} Len:{} Offset:{}}}", p.Fid, p.Len, p.Offset);
  }
};

#endif  // KIV_QEBDB_VALUE_POINTER_H_
