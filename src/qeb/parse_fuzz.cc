// Parse and field reads on arbitrary bytes: no read may leave the message.
#include <cstdint>
#include <span>

#include "qeb/message.h"

namespace {

// Empty parts pass without a comparison, since a default span has a null pointer that lies in no
// message.
bool Inside(std::span<const uint8_t> part, std::span<const uint8_t> whole) {
  if (part.empty()) return true;
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kiv::qeb;
  auto m = Parse(std::span<const uint8_t>(data, size));
  if (!m) return 0;
  std::span<const uint8_t> msg = m->Bytes();
  if (msg.size() > size || msg.size() < HeaderSize) __builtin_trap();
  Object root = m->Root();
  // Volatile keeps the compiler from removing reads whose results are otherwise unused.
  volatile uint64_t sink = 0;
  for (size_t f = 0; f < 96; f += 4) {
    sink = sink + root.Uint8(f) + root.Uint32(f) + root.Uint64(f);
    if (!Inside(root.Bytes(f), msg)) __builtin_trap();
    if (!Inside(root.BytesFixedSlice(f, 32), msg)) __builtin_trap();
    for (size_t stride : {size_t{0}, size_t{1}, size_t{4}, size_t{20}, size_t{48}, size_t{1312}}) {
      List l = root.ListStride(f, stride);
      // With a stride of 0 or 1 a list can have about as many elements as the message has bytes,
      // so at most 64 are walked.
      uint64_t n = l.length() < 64 ? l.length() : 64;
      for (uint64_t i = 0; i < n; ++i) {
        auto e = l.Element(i, stride ? stride : 1);
        // ListStride guarantees whole elements for a nonzero stride. A stride of 0 only bounds the
        // count, so an element past the end may come back empty there.
        if (stride != 0 && e.size() != stride) __builtin_trap();
        if (!Inside(e, msg)) __builtin_trap();
        sink = sink + l.Uint32(i) + l.Object(i, stride).Uint64(0);
      }
    }
  }
  (void)sink;
  return 0;
}
