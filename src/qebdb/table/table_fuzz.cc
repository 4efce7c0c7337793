// Damaged tables: valid table images of every compression and encryption
// kind are cut short and have bytes flipped as the input says, then opened
// and read every way. Opening may fail and reads may end with an error;
// nothing may crash, read out of bounds or allocate without limit.
//
// Input: u8 table choice | u8 flags | u32 LE cut length (kept when not
// below the table's size) | (u16 LE position, u8 xor mask)...
// Flags: checksum mode (bits 0-1), block cache (0x10), index cache (0x20),
// index checksum made to match the damaged index (0x40), so that damaged
// indexes reach the FlatBuffers verifier.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qebdb/table/builder.h"
#include "qebdb/table/iterator.h"
#include "qebdb/table/table.h"
#include "qebdb/pb/checksum.h"
#include "qebdb/y/bytes.h"
#include "qebdb/y/checksum.h"
#include "qebdb/y/keys.h"

namespace {

using namespace kiv::qebdb;

struct Image {
  table::Options opts;
  std::vector<uint8_t> bytes;
};
std::vector<Image>* images;

std::vector<uint8_t> Key(int i) {
  std::string user = "key" + std::to_string(i * 7);
  return y::KeyWithTs(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(user.data()), user.size()),
                      static_cast<uint64_t>(100 - i % 5));
}

Image Build(options::CompressionType c, bool encrypted, int blockSize) {
  Image img;
  img.opts.BlockSize = blockSize;
  img.opts.TableSize = 1 << 20;
  img.opts.BloomFalsePositive = 0.01;
  img.opts.Compression = c;
  img.opts.ZSTDCompressionLevel = 1;
  if (encrypted) {
    auto dk = std::make_shared<pb::DataKey>();
    dk->KeyId = 1;
    dk->Data.assign(32, 0x5a);
    img.opts.DataKey = dk;
  }
  auto b = table::NewTableBuilder(img.opts);
  std::string value(40, 'v');
  for (int i = 0; i < 60; ++i) {
    value[static_cast<size_t>(i % 40)] = static_cast<char>('a' + i % 26);
    y::ValueStruct v{.Meta = static_cast<uint8_t>(i % 3), .ExpiresAt = static_cast<uint64_t>(i),
                     .Value = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(value.data()), value.size())};
    b->Add(Key(i), v, 0);
  }
  img.bytes = b->Finish();
  b->Close();
  return img;
}

void ReadAll(const table::TablePtr& t, int opt) {
  auto it = t->NewIterator(opt);
  int n = 0;
  for (it->Rewind(); it->Valid() && n < 1000; it->Next(), ++n) {
    volatile size_t sink = it->Key().size() + it->Value().Value.size();
    (void)sink;
  }
  (void)it->Err();
  for (int i = 0; i < 70; i += 9) {
    it->Seek(Key(i));
    if (it->Valid()) (void)it->Value();
  }
  (void)it->Close();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  images = new std::vector<Image>();
  for (auto c : {options::None, options::Snappy, options::ZSTD}) {
    for (bool enc : {false, true}) {
      for (int bs : {64, 512}) images->push_back(Build(c, enc, bs));
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const Image& img = (*images)[data[0] % images->size()];
  table::Options opts = img.opts;
  opts.ChkMode = static_cast<options::ChecksumVerificationMode>(data[1] % 4);
  if (data[1] & 0x10) {
    opts.BlockCache = *table::NewBlockCache({.num_counters = 1000, .max_cost = 1 << 20});
  }
  if (data[1] & 0x20) opts.IndexCache = *table::NewIndexCache({.num_counters = 100, .max_cost = 1 << 20});
  std::vector<uint8_t> bytes = img.bytes;
  uint32_t cut;
  std::memcpy(&cut, data + 2, 4);
  if (cut < bytes.size()) bytes.resize(cut);
  for (size_t i = 6; i + 3 <= size && !bytes.empty(); i += 3) {
    uint16_t pos;
    std::memcpy(&pos, data + i, 2);
    bytes[pos % bytes.size()] ^= data[i + 2];
  }
  if ((data[1] & 0x40) && bytes.size() >= 20 && y::BytesToU32(std::span(bytes).subspan(bytes.size() - 4)) == 12) {
    const uint32_t len = y::BytesToU32(std::span(bytes).subspan(bytes.size() - 20));
    if (len <= bytes.size() - 20) {
      const auto index = std::span(bytes).subspan(bytes.size() - 20 - len, len);
      pb::Checksum cs{pb::Checksum_CRC32C, y::CalculateChecksum(index, pb::Checksum_CRC32C)};
      const auto m = cs.Marshal();
      std::memcpy(bytes.data() + bytes.size() - 16, m.data(), m.size());
    }
  }
  auto t = table::OpenInMemoryTable(std::move(bytes), 1, opts);
  if (!t) return 0;
  (void)(*t)->VerifyChecksum();
  ReadAll(*t, 0);
  ReadAll(*t, table::REVERSED | table::NOCACHE);
  (void)(*t)->KeySplits(3, {});
  (void)(*t)->DoesNotHave(12345);
  (void)(*t)->DecrRef();
  return 0;
}
