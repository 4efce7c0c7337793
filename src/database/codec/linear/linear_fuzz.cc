// The linear codec reading arbitrary bytes into a node-shaped value; what
// it reads, it writes back byte for byte.
#include <cstdint>
#include <span>

#include "database/codec/linear/linear.h"

namespace {

using namespace kiv::database::codec;

// VisitFields fixes the wire order, which differs from the order of declaration here: hasNext
// comes before next and hasPrevious before previous.
struct Node : Value {
  std::vector<uint8_t> value, next, previous;
  bool hasNext = false, hasPrevious = false;
  uint16_t a = 0;
  uint32_t b = 0;
  uint64_t c = 0;
  std::string text;
  void VisitFields(Fields& f) override {
    f.Bytes(value);
    f.Bool(hasNext);
    f.Bytes(next);
    f.Bool(hasPrevious);
    f.Bytes(previous);
    f.U16(a);
    f.U32(b);
    f.U64(c);
    f.Text(text);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built on the first input and shared by the later ones, since version 3 can be registered only
  // once.
  static auto m = [] {
    auto m = linear::NewManager(linear::DefaultMaxBlobSize);
    (void)m->RegisterCodec(3, std::make_shared<linear::LinearCodec>());
    return m;
  }();
  std::span<const uint8_t> in(data, size);
  Node n;
  auto v = m->Unmarshal(in, n);
  if (!v) return 0;
  auto out = m->Marshal(*v, n);
  // Comparing both full ranges also catches a difference in length; the trap makes the fuzzer keep
  // the input.
  if (!out || !std::equal(out->begin(), out->end(), in.begin(), in.end())) __builtin_trap();
  return 0;
}
