// The payload reader on arbitrary input under a fixed key, and a round trip
// of the input as plaintext with write and read sizes taken from it.
#include <cstdint>
#include <vector>

#include "age/internal/stream/stream.h"

using namespace kiv::age::internal;

namespace {
// A reader whose bytes cannot be taken in place.
class Opaque final : public format::Reader {
 public:
  explicit Opaque(std::span<const uint8_t> b) : r_(b) {}
  kiv::Result<size_t> Read(std::span<uint8_t> p) override { return r_.Read(p.first(std::min<size_t>(p.size(), 5000))); }

 private:
  format::SpanReader r_;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<uint8_t> key(32, 0x42);
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  std::span<const uint8_t> in(data + 1, size - 1);
  std::vector<uint8_t> buf(mode & 1 ? stream::ChunkSize : 1 + (mode >> 1) * 97);

  // Decrypt as it is, in place or through copies.
  {
    format::SpanReader sr(in);
    Opaque opaque(in);
    format::Reader& r = mode & 2 ? static_cast<format::Reader&>(opaque) : sr;
    auto dr = stream::NewDecryptReader(key, r);
    for (int i = 0; i < 100000; ++i) {
      auto n = (*dr)->Read(buf);
      if (!n) break;
    }
  }
  // Round trip.
  std::vector<uint8_t> sealed;
  format::VectorWriter w(sealed);
  auto ew = stream::NewEncryptWriter(key, w);
  const size_t step = 1 + mode * 300;
  for (size_t i = 0; i < in.size(); i += step) {
    if (!(*ew)->Write(in.subspan(i, std::min(step, in.size() - i)))) __builtin_trap();
  }
  if (!(*ew)->Close()) __builtin_trap();
  format::SpanReader r(sealed);
  auto dr = stream::NewDecryptReader(key, r);
  std::vector<uint8_t> out;
  for (;;) {
    auto n = (*dr)->Read(buf);
    if (!n) {
      if (!Is(n.error(), format::ErrEOF)) __builtin_trap();
      break;
    }
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(*n));
  }
  if (out.size() != in.size() || !std::equal(out.begin(), out.end(), in.begin())) __builtin_trap();
  return 0;
}
