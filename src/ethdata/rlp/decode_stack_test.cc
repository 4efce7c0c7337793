// Deeply nested values on threads with small stacks: the nesting limit must
// be reachable on any thread a host is likely to run, so the stack use of
// the decoders and writers may not grow with the depth of the value.
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "ethdata/rlp/decode.h"
#include "ethdata/rlp/encode.h"
#include "ethdata/rlp/raw.h"

namespace kiv::ethdata::rlp {
namespace {

constexpr size_t kKiB = 1024;

// A struct that holds itself through a pointer: one list per level.
struct Chain {
  uint64_t V = 0;
  std::unique_ptr<Chain> Next;
  static constexpr auto Fields() {
    return std::tuple{Field("V", &Chain::V), Field("Next", &Chain::Next, "nil")};
  }
};

// A struct that holds a list of itself: two lists per level.
struct Tree {
  std::vector<Tree> Kids;
  static constexpr auto Fields() { return std::tuple{Field("Kids", &Tree::Kids)}; }
};

std::vector<uint8_t> ListOf(std::vector<uint8_t> content) {
  uint8_t head[9];
  int n = puthead(head, 0xC0, 0xF7, content.size());
  content.insert(content.begin(), head, head + n);
  return content;
}

// `depth` lists, each holding the next; the innermost is empty.
std::vector<uint8_t> Nested(size_t depth) {
  std::vector<uint8_t> v{0xC0};
  for (size_t i = 1; i < depth; ++i) v = ListOf(std::move(v));
  return v;
}

// A chain of `depth` lists [1, [1, ... [1, absent]]].
std::vector<uint8_t> ChainOf(size_t depth) {
  std::vector<uint8_t> v{0xC0};  // the absent Next of the last link
  for (size_t i = 0; i < depth; ++i) {
    std::vector<uint8_t> item{0x01};
    item.insert(item.end(), v.begin(), v.end());
    v = ListOf(std::move(item));
  }
  return v;
}

// A tree of `depth` lists: a Tree is [Kids], Kids is [Tree...].
std::vector<uint8_t> TreeOf(size_t depth) {
  std::vector<uint8_t> v = ListOf({0xC0});  // a leaf: [[]]
  for (size_t lists = 2; lists + 2 <= depth; lists += 2) v = ListOf(ListOf(std::move(v)));
  return v;
}

// One shape of deep input: decodes it and checks the value by encoding it
// again. The value lives in `keep`, so that the caller decides where it is
// destroyed.
struct Shape {
  std::string name;
  std::function<std::vector<uint8_t>(size_t)> input;
  std::function<Result<void>(std::span<const uint8_t>, std::shared_ptr<void>& keep)> decode;
};

template <class T>
Result<void> DecodeKept(std::span<const uint8_t> in, std::shared_ptr<void>& keep) {
  auto v = std::make_shared<T>();
  keep = v;
  return DecodeBytes(in, v.get());
}

template <class T>
std::vector<uint8_t> EncodeKept(const std::shared_ptr<void>& keep) {
  return EncodeToBytes(*static_cast<const T*>(keep.get())).value();
}

struct ShapeCase {
  Shape shape;
  std::function<std::vector<uint8_t>(const std::shared_ptr<void>&)> encode;
};

std::vector<ShapeCase> Shapes() {
  return {
      {{"dynamic value", Nested, DecodeKept<Any>}, EncodeKept<Any>},
      {{"self-pointing struct", ChainOf, DecodeKept<Chain>}, EncodeKept<Chain>},
      {{"struct holding a list of itself", TreeOf, DecodeKept<Tree>}, EncodeKept<Tree>},
  };
}

void* runFunction(void* f) {
  (*static_cast<const std::function<void()>*>(f))();
  return nullptr;
}

// Runs f on a new thread; with `stack` set, that memory is the thread's stack.
void RunOnThread(const std::function<void()>& f, size_t size, void* stack = nullptr) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  if (stack != nullptr) {
    ASSERT_EQ(pthread_attr_setstack(&attr, stack, size), 0);
  } else {
    ASSERT_EQ(pthread_attr_setstacksize(&attr, size), 0);
  }
  pthread_t t;
  ASSERT_EQ(pthread_create(&t, &attr, runFunction, const_cast<std::function<void()>*>(&f)), 0);
  ASSERT_EQ(pthread_join(t, nullptr), 0);
  pthread_attr_destroy(&attr);
}

constexpr uint8_t kPaint = 0xA5;

// The bytes at the low end of the stack that still hold the paint.
__attribute__((no_sanitize_address)) size_t untouched(const uint8_t* low, size_t size) {
  size_t n = 0;
  while (n < size && low[n] == kPaint) ++n;
  return n;
}

// How many bytes of a painted stack of `size` bytes a thread running f
// wrote to. A guard page below it stops an overflow.
size_t StackUsed(const std::function<void()>& f, size_t size) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* m = mmap(nullptr, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  EXPECT_NE(m, MAP_FAILED);
  if (m == MAP_FAILED) return size;
  EXPECT_EQ(mprotect(m, page, PROT_NONE), 0);
  auto* low = static_cast<uint8_t*>(m) + page;
  std::memset(low, kPaint, size);
  RunOnThread(f, size, low);
  size_t used = size - untouched(low, size);
  munmap(m, size + page);
  return used;
}

// The nesting limit is reachable on a thread of 512 KiB; one level more is
// refused there. The decoded value is checked and destroyed on that thread.
TEST(DecodeStack, LimitOnA512KiBThread) {
  for (const ShapeCase& c : Shapes()) {
    SCOPED_TRACE(c.shape.name);
    const std::vector<uint8_t> atLimit = c.shape.input(MaxDepth);
    const std::vector<uint8_t> past = c.shape.input(MaxDepth + 2);
    std::vector<uint8_t> again;
    RunOnThread(
        [&] {
          std::shared_ptr<void> v;
          auto r = c.shape.decode(atLimit, v);
          ASSERT_TRUE(r) << r.error().message();
          again = c.encode(v);
          v.reset();
          auto deep = c.shape.decode(past, v);
          ASSERT_FALSE(deep);
          EXPECT_TRUE(deep.error().Is(ErrTooDeep)) << deep.error().message();
        },
        512 * kKiB);
    EXPECT_EQ(again, atLimit);
  }
}

// Decoding and encoding at the limit need no more stack than one level
// does: the open values are kept on the heap.
TEST(DecodeStack, UseDoesNotGrowWithDepth) {
  for (const ShapeCase& c : Shapes()) {
    SCOPED_TRACE(c.shape.name);
    struct Use {
      size_t decode, encode;
    };
    auto used = [&](size_t depth) {
      const std::vector<uint8_t> in = c.shape.input(depth);
      std::shared_ptr<void> v;  // destroyed here, not on the measured threads
      Use u;
      u.decode = StackUsed([&] { EXPECT_TRUE(c.shape.decode(in, v)); }, 8 * 1024 * kKiB);
      EXPECT_NE(v, nullptr);
      if (v == nullptr) return u;
      std::vector<uint8_t> out;
      u.encode = StackUsed([&] { out = c.encode(v); }, 8 * 1024 * kKiB);
      EXPECT_EQ(out, in);
      return u;
    };
    const Use shallow = used(2);
    const Use deep = used(MaxDepth);
    EXPECT_LT(deep.decode, shallow.decode + 16 * kKiB)
        << "decoding one level: " << shallow.decode << " bytes, " << MaxDepth
        << " levels: " << deep.decode << " bytes";
    EXPECT_LT(deep.encode, shallow.encode + 16 * kKiB)
        << "encoding one level: " << shallow.encode << " bytes, " << MaxDepth
        << " levels: " << deep.encode << " bytes";
  }
}

}  // namespace
}  // namespace kiv::ethdata::rlp
