/*
 * Checks the writer's exact bytes, the reader's handling of malformed input, the schema layouts
 * and the pool sizes. The malformed-input tests build messages by hand through Header and
 * RawMessage and patch single fields, so they do not depend on Builder; the builder tests compare
 * with hand-made bytes, parse the output back or look at sizes and errors. The test for oversized
 * messages lowers the limit to 128 bytes to stay small. Table cases carry a name for the failure
 * text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "qeb/buffers.h"
#include "qeb/builder.h"
#include "qeb/handshake/frame_pools.h"
#include "qeb/message.h"
#include "qeb/schema.h"

namespace kiv::qeb {
namespace {

using Bytes = std::vector<uint8_t>;

// The total is taken as given, so a test can claim a size that its bytes do not have.
Bytes Header(uint32_t magic, uint16_t version, uint32_t root, uint32_t total) {
  Bytes b(16, 0);
  detail::Store32(b.data(), magic);
  detail::Store16(b.data() + 4, version);
  detail::Store32(b.data() + 8, root);
  detail::Store32(b.data() + 12, total);
  return b;
}

TEST(Parse, HeaderChecksInOrder) {
  struct Case {
    const char* name;
    Bytes buf;
    const Sentinel* want;  // nullptr: parses
    size_t size;
  };
  Bytes trailing = Header(Magic, 2, 0, 16);
  trailing.resize(40, 0xAB);
  Bytes flags = Header(Magic, 1, 0, 16);
  // Bytes 6 and 7 are the flags, which Parse does not look at.
  flags[6] = 0xFF;
  flags[7] = 0xFF;
  // Some inputs break two rules at once, which pins the order of the checks: a wrong magic with a
  // total of 1 must give ErrInvalidMagic.
  std::vector<Case> cases = {
      {"15 bytes", Bytes(15, 0), &ErrBufferTooSmall, 0},
      {"bad magic before version and size", Header(0x12345678, 9, 0, 1), &ErrInvalidMagic, 0},
      {"version 0", Header(Magic, 0, 0, 16), &ErrInvalidVersion, 0},
      {"version 3 before size", Header(Magic, 3, 0, 1), &ErrInvalidVersion, 0},
      {"total 15", Header(Magic, 2, 0, 15), &ErrBufferTooSmall, 0},
      {"total one past buffer", Header(Magic, 2, 0, 17), &ErrBufferTooSmall, 0},
      {"version 1", Header(Magic, 1, 0, 16), nullptr, 16},
      {"version 2", Header(Magic, 2, 0, 16), nullptr, 16},
      {"any flags", flags, nullptr, 16},
      {"trailing bytes excluded", trailing, nullptr, 16},
  };
  for (const auto& c : cases) {
    auto m = Parse(c.buf);
    if (c.want) {
      ASSERT_FALSE(m) << c.name;
      EXPECT_TRUE(Is(m.error(), *c.want)) << c.name << ": " << m.error().message();
      EXPECT_EQ(m.error().message(), c.want->text()) << c.name;
    } else {
      ASSERT_TRUE(m) << c.name;
      EXPECT_EQ(m->Size(), c.size) << c.name;
      EXPECT_EQ(m->Bytes().data(), c.buf.data()) << c.name << ": shares storage";
    }
  }
}

TEST(Builder, EmptyObjectMessage) {
  auto b = NewBuilder(64);
  auto o = b->StartObject(24);
  o.FinishAsRoot();
  auto out = b->Finish();
  ASSERT_TRUE(out);
  // The root is at 16 and the total is 16 + 24 = 40; the object body is zero because no field was
  // set.
  Bytes want = Header(Magic, 2, 16, 40);
  want.resize(40, 0);
  EXPECT_EQ(Bytes(out->begin(), out->end()), want);
}

TEST(Builder, SmallCapacityBecomes256) {
  EXPECT_EQ(NewBuilder(15)->capacity(), 256u);
  EXPECT_EQ(NewBuilder(16)->capacity(), 16u);
}

TEST(Builder, Growth) {
  // One byte past a 512-byte buffer doubles it.
  auto b = NewBuilder(512);
  // 16 header bytes and 496 object bytes fill the buffer exactly, so nothing grows yet.
  auto o = b->StartObject(512 - 16);
  EXPECT_EQ(b->capacity(), 512u);
  // The field starts at the object's end, so EnsureField needs 513 bytes and the buffer doubles.
  o.SetUint8(512 - 16, 1);
  EXPECT_EQ(b->capacity(), 1024u);

  // A large append grows to exactly what is needed.
  auto c = NewBuilder(512);
  auto obj = c->StartObject(8);
  // The position is 24 here, so the append needs 2024 bytes, more than twice 512.
  uint64_t pos = c->pos();
  obj.SetBytes(0, Bytes(2000, 7));
  EXPECT_EQ(c->capacity(), pos + 2000);
}

TEST(Builder, LayoutListsObjectThenData) {
  // The 32-byte buffer grows to 64 for the object and to 128 inside the first SetBytes, so the
  // test also covers writes across a resize.
  auto b = NewBuilder(32);
  auto l = b->StartList(4);
  l.AddUint32(0x01020304);
  l.AddUint32(5);
  l.AddUint32(6);
  auto [lpos, lcount] = l.Finish();
  EXPECT_EQ(lpos, 16u);
  EXPECT_EQ(lcount, 3u);
  auto o = b->StartObject(32);
  EXPECT_EQ(o.startPos(), 32u);  // 12 list bytes padded to 8
  o.SetUint64(0, 0x1122334455667788ull);
  o.SetList(8, lpos, lcount);
  o.SetBytes(16, Bytes{0xA, 0xB});
  o.SetText(24, "xyz");
  o.FinishAsRoot();
  auto out = b->Finish();
  ASSERT_TRUE(out);
  // The object ends at 64, followed by 2 bytes and 3 text bytes: byte data gets no padding.
  ASSERT_EQ(out->size(), 32u + 32 + 2 + 3);
  const uint8_t* p = out->data();
  EXPECT_EQ(detail::Load32(p + 28), 0u) << "padding";
  // The list field is at 32 + 8 = 40 and the list at 16, so the stored offset is -24.
  EXPECT_EQ(static_cast<int32_t>(detail::Load32(p + 40)), 16 - 40);
  // Byte data follows the object, back to back, in the order set.
  EXPECT_EQ(detail::Load32(p + 48), 64u - 48);
  EXPECT_EQ(detail::Load32(p + 52), 2u);
  EXPECT_EQ(detail::Load32(p + 56), 66u - 56);
  EXPECT_EQ(p[64], 0xA);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 66), 3), "xyz");

  auto m = Parse(*out);
  ASSERT_TRUE(m);
  Object r = m->Root();
  EXPECT_EQ(r.Uint64(0), 0x1122334455667788ull);
  List list = r.ListStride(8, 4);
  ASSERT_EQ(list.length(), 3u);
  EXPECT_EQ(list.Uint32(0), 0x01020304u);
  EXPECT_EQ(list.Uint32(2), 6u);
  EXPECT_EQ(list.Uint32(3), 0u);
  EXPECT_EQ(Bytes(r.Bytes(16).begin(), r.Bytes(16).end()), (Bytes{0xA, 0xB}));
  EXPECT_EQ(r.Bytes(24).size(), 3u);
  EXPECT_TRUE(r.Bytes(0x7FFFFFFF).empty());
}

// A message with a 16-byte root object at 16 whose bytes the test sets.
Bytes RawMessage(size_t objSize) {
  Bytes b = Header(Magic, 2, 16, static_cast<uint32_t>(16 + objSize));
  b.resize(16 + objSize, 0);
  return b;
}

TEST(Reader, OutOfMessageReadsAreZero) {
  Bytes b = RawMessage(16);
  for (size_t i = 16; i < 32; ++i) b[i] = 0xFF;
  auto m = Parse(b);
  ASSERT_TRUE(m);
  Object r = m->Root();
  // The root is at 16 and the message ends at 32: field 8 covers bytes 24 to 31, while field 9
  // would need byte 32.
  EXPECT_EQ(r.Uint64(8), UINT64_MAX);
  EXPECT_EQ(r.Uint64(9), 0u) << "last byte past the end";
  EXPECT_EQ(r.Uint32(13), 0u);
  EXPECT_EQ(r.Uint8(15), 0xFF);
  EXPECT_EQ(r.Uint8(16), 0u);
  // 16 + 10 + 7 = 33 is one past the end; with 6 bytes the slice ends exactly at 32.
  EXPECT_TRUE(r.BytesFixedSlice(10, 7).empty());
  EXPECT_EQ(r.BytesFixedSlice(10, 6).size(), 6u);
  // With a 64-bit size_t, 16 + SIZE_MAX wraps to 15, below the object's offset, and FieldPos
  // refuses it.
  EXPECT_EQ(r.Uint64(SIZE_MAX), 0u) << "offset overflow";
  Object zero;
  EXPECT_EQ(zero.Uint32(0), 0u);
  EXPECT_TRUE(zero.Bytes(0).empty());
  EXPECT_TRUE(zero.ListStride(0, 1).empty());
  EXPECT_EQ(List().Object(0, 8).Uint8(0), 0u);
}

TEST(Reader, ListFieldChecks) {
  struct Case {
    const char* name;
    int32_t rel;
    uint32_t count;
    size_t stride;
    uint64_t wantLen;
  };
  // Root object at 16 (field at 24), 40 data bytes after it: message size 72.
  std::vector<Case> cases = {
      {"fits exactly", 8, 5, 8, 5},
      {"one too many", 8, 6, 8, 0},
      {"offset zero", 0, 3, 1, 0},
      {"target in header", -9, 1, 1, 0},
      {"target at 16", -8, 1, 1, 1},
      {"target at end", 48, 1, 1, 0},
      {"huge count", 8, 0xFFFFFFFF, 0x10000, 0},
      {"stride 0 count within len", 8, 72, 0, 72},
      {"stride 0 count above len", 8, 73, 0, 0},
      {"negative beyond start", INT32_MIN, 1, 1, 0},
  };
  // The field is at 24, so rel 8 points at 32 and leaves 40 bytes: five elements of 8 fit, six do
  // not. Rel -8 reaches 16, the first position after the header, and -9 reaches 15. With stride 0
  // the count is held against the whole length, 72.
  for (const auto& c : cases) {
    Bytes b = RawMessage(56);
    detail::Store32(b.data() + 24, static_cast<uint32_t>(c.rel));
    detail::Store32(b.data() + 28, c.count);
    auto m = Parse(b);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Root().ListStride(8, c.stride).length(), c.wantLen) << c.name;
  }
}

TEST(Reader, BytesFieldChecks) {
  struct Case {
    const char* name;
    uint32_t rel;
    uint32_t len;
    size_t want;
  };
  // Field at 24, message size 72.
  std::vector<Case> cases = {
      {"inside", 8, 40, 40},
      {"one past", 8, 41, 0},
      {"offset zero with length", 0, 5, 0},
      {"offset wraps 32 bits", 0xFFFFFFF0u, 4, 0},
      {"empty at end", 48, 0, 0},
  };
  // Offsets of byte fields are unsigned, so 0xFFFFFFF0 is a huge forward distance, not -16, and
  // lands past the message. Rel 48 targets 72, the very end, where no byte is left.
  for (const auto& c : cases) {
    Bytes b = RawMessage(56);
    detail::Store32(b.data() + 24, c.rel);
    detail::Store32(b.data() + 28, c.len);
    auto m = Parse(b);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Root().Bytes(8).size(), c.want) << c.name;
  }
}

TEST(Builder, RefusesMessagesPastTheLimit) {
  struct Case {
    const char* name;
    std::function<void(Builder&)> write;
  };
  // Each case passes 128 in its own way: the object needs 16 + 200, the bytes 24 + 120, and the
  // list 16 + 120, failing at its 113th element.
  std::vector<Case> cases = {
      {"object past limit", [](Builder& b) { b.StartObject(200).FinishAsRoot(); }},
      {"bytes past limit",
       [](Builder& b) {
         auto o = b.StartObject(8);
         o.SetBytes(0, Bytes(120, 1));
         o.FinishAsRoot();
       }},
      {"list past limit",
       [](Builder& b) {
         auto l = b.StartList(1);
         for (int i = 0; i < 120; ++i) l.AddUint8(1);
         b.StartObject(8).FinishAsRoot();
       }},
  };
  for (const auto& c : cases) {
    auto b = NewBuilder(64);
    b->SetLimitForTesting(128);
    c.write(*b);
    auto out = b->Finish();
    ASSERT_FALSE(out) << c.name;
    EXPECT_TRUE(Is(out.error(), ErrMessageTooLarge)) << c.name;
    // Reset keeps the limit of 128, and the 24 bytes written next fit within it.
    b->Reset();
    b->StartObject(8).FinishAsRoot();
    EXPECT_TRUE(b->Finish()) << c.name << ": reset clears the failure";
  }
}

TEST(Builder, ListOffsetMustFitSigned32) {
  auto b = NewBuilder(64);
  auto o = b->StartObject(8);
  // No list exists at that position; SetList judges only the numbers, so the test needs no large
  // buffer.
  o.SetList(0, uint64_t{1} << 33, 1);
  EXPECT_TRUE(Is(b->Finish().error(), ErrMessageTooLarge));
  auto c = NewBuilder(64);
  auto o2 = c->StartObject(8);
  // Here the position is acceptable and the count alone is one more than a u32 can hold.
  o2.SetList(0, 16, uint64_t{1} << 32);
  EXPECT_TRUE(Is(c->Finish().error(), ErrMessageTooLarge));
}

TEST(Builder, PooledBuildersAreReset) {
  {
    // The inner scope returns this builder to the pool, which hands out the last one returned, so
    // the second GetBuilder receives it with 99 still in its buffer.
    auto b = GetBuilder();
    auto o = b->StartObject(40);
    o.SetUint64(0, 99);
    o.FinishAsRoot();
    ASSERT_TRUE(b->Finish());
  }
  auto b = GetBuilder();
  EXPECT_EQ(b->pos(), 16u);
  EXPECT_EQ(b->rootOffset(), 0u);
  auto o = b->StartObject(8);
  o.FinishAsRoot();
  auto out = b->Finish();
  ASSERT_TRUE(out);
  Bytes want = Header(Magic, 2, 16, 24);
  want.resize(24, 0);
  EXPECT_EQ(Bytes(out->begin(), out->end()), want) << "stale bytes rewritten";
}

TEST(Builder, FinishAndReleaseKeepsMessage) {
  auto b = NewBuilder(1024);
  auto o = b->StartObject(8);
  o.SetUint32(0, 7);
  o.FinishAsRoot();
  auto out = b->FinishAndRelease();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->size(), 24u);
  auto m = Parse(*out);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Root().Uint32(0), 7u);
}

TEST(Schema, Layouts) {
  struct Want {
    const Struct* s;
    const char* name;
    int size;
    std::vector<std::pair<std::string, int>> fields;
  };
  std::vector<Want> wants = {
      {&TransactionSchema(), "Transaction", 192,
       {{"hash", 0}, {"nonce", 32}, {"from", 40}, {"to", 60}, {"value", 80}, {"data", 88}, {"gas", 96},
        {"gasPrice", 104}, {"chainId", 112}, {"signature", 120}}},
      {&BlockHeaderSchema(), "BlockHeader", 280,
       {{"parentHash", 0}, {"uncleHash", 32}, {"coinbase", 64}, {"stateRoot", 84}, {"transactionsRoot", 116},
        {"receiptsRoot", 148}, {"logsBloom", 180}, {"difficulty", 192}, {"number", 200}, {"gasLimit", 208},
        {"gasUsed", 216}, {"timestamp", 224}, {"extraData", 232}, {"mixHash", 240}, {"nonce", 272}}},
      {&LogSchema(), "Log", 128,
       {{"address", 0}, {"topics", 20}, {"data", 28}, {"blockNumber", 40}, {"txHash", 48}, {"txIndex", 80},
        {"blockHash", 84}, {"logIndex", 116}, {"removed", 120}}},
  };
  for (const auto& w : wants) {
    EXPECT_EQ(w.s->Name, w.name);
    EXPECT_EQ(w.s->Size, w.size) << w.name;
    // ASSERT stops the test on a mismatch, before the loop indexes Fields by the expected count.
    ASSERT_EQ(w.s->Fields.size(), w.fields.size()) << w.name;
    for (size_t i = 0; i < w.fields.size(); ++i) {
      EXPECT_EQ(w.s->Fields[i].Name, w.fields[i].first) << w.name;
      EXPECT_EQ(w.s->Fields[i].Offset, w.fields[i].second) << w.name << "." << w.fields[i].first;
    }
  }
  EXPECT_EQ(LogSchema().Fields[1].Type, Type::TypeList);
  EXPECT_EQ(LogSchema().Fields[1].ListElem, Type::TypeBytes);
  EXPECT_EQ(LogSchema().Fields[8].Type, Type::TypeBool);
  EXPECT_EQ(TransactionSchema().Fields[1].Type, Type::TypeUint64);
}

TEST(Pools, LazySizeClasses) {
  for (size_t i = 0; i < bufSizes.size(); ++i) {
    auto buf = bufPool(i).Get();
    EXPECT_EQ(buf->size(), bufSizes[i]);
    bufPool(i).Put(std::move(buf));
  }
  // Needs handshake::Init to have run before, as frameBufPool panics on an empty slot.
  EXPECT_EQ(handshake::frameBufPool(0).Get()->size(), 32u);
  // Class 23 is the last one: 2^(23 + 5) = 2^28 bytes, checked without making the buffer.
  EXPECT_EQ(handshake::frameBufSize(23), 268435456u);
  EXPECT_TRUE(transportRegistry().empty());
}

}  // namespace
}  // namespace kiv::qeb
