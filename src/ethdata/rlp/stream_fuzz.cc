// Stream decoding of arbitrary input: into dynamic values (whose encoding
// must reproduce the canonical input exactly), into a typed record (whose
// re-encoding must be stable), from limited and unlimited sources, and the
// split functions.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "ethdata/rlp/rlp.h"

namespace {

using namespace kiv::ethdata::rlp;

// A byte source that does not tell its length, so the stream is unlimited.
class Unsized final : public ByteReader {
 public:
  explicit Unsized(std::span<const uint8_t> b) : r_(b) {}
  kiv::Result<size_t> Read(std::span<uint8_t> p) override {
    if (p.size() > 3) p = p.first(3);  // short reads, as from a socket
    return r_.Read(p);
  }
  kiv::Result<uint8_t> ReadByte() override { return r_.ReadByte(); }
  size_t left() const { return r_.rest().size(); }

 private:
  BytesReader r_;
};

struct Record {
  uint64_t A = 0;
  bool B = false;
  std::string C;
  std::optional<mpz_class> D;
  std::optional<std::array<uint8_t, 4>> E;
  kiv::math::uint256::Int F;
  std::vector<std::vector<uint8_t>> G;
  std::unique_ptr<Record> H;
  std::optional<uint16_t> I;
  std::vector<RawValue> Rest;
  static constexpr auto Fields() {
    return std::tuple{Field("A", &Record::A),       Field("B", &Record::B),
                      Field("C", &Record::C),       Field("D", &Record::D),
                      Field("E", &Record::E, "nil"), Field("F", &Record::F),
                      Field("G", &Record::G),       Field("H", &Record::H, "nil,optional"),
                      Field("I", &Record::I, "optional"), Field("Rest", &Record::Rest, "tail")};
  }
};

// Reads values one after another; their encodings must be the bytes read.
void Sequence(std::span<const uint8_t> in, Reader& src, size_t (*left)(Reader&)) {
  Stream s(src, 0);
  std::vector<uint8_t> again;
  for (;;) {
    Any v;
    if (!s.Decode(&v)) break;
    auto b = EncodeToBytes(v);
    if (!b) __builtin_trap();
    again.insert(again.end(), b->begin(), b->end());
  }
  size_t consumed = in.size() - left(src);
  if (again.size() > consumed || !std::equal(again.begin(), again.end(), in.begin())) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> in(data, size);

  Any v;
  if (DecodeBytes(in, &v)) {
    auto b = EncodeToBytes(v);
    if (!b || !std::equal(b->begin(), b->end(), in.begin(), in.end())) __builtin_trap();
  }

  BytesReader limited(in);
  Sequence(in, limited, [](Reader& r) { return static_cast<BytesReader&>(r).rest().size(); });
  Unsized unlimited(in);
  Sequence(in, unlimited, [](Reader& r) { return static_cast<Unsized&>(r).left(); });

  Record r;
  if (DecodeBytes(in, &r)) {
    auto b = EncodeToBytes(r);
    if (!b) __builtin_trap();
    Record r2;
    if (!DecodeBytes(*b, &r2)) __builtin_trap();
    auto b2 = EncodeToBytes(r2);
    if (!b2 || *b2 != *b) __builtin_trap();
  }

  for (auto rest = in; !rest.empty();) {
    auto it = Split(rest);
    if (!it) break;
    if (it->kind == Kind::List) (void)CountValues(it->content);
    rest = it->rest;
  }
  return 0;
}
