// Load on arbitrary streams, handed over in small reads: never a crash, an
// out-of-bounds read or an allocation from an unchecked length, and
// whatever the outcome the store stays readable (no read waits for a
// timestamp that nobody marks).
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <memory>
#include <span>

#include "qebdb/db.h"
#include "qebdb/errors.h"
#include "qebdb/txn.h"

namespace {

using namespace kiv::qebdb;

std::unique_ptr<DB> openStore() {
  Options o = DefaultOptions("");
  o.InMemory = true;
  o.Logger = nullptr;
  o.MemTableSize = 1 << 20;
  o.ValueThreshold = 1 << 10;
  o.NumCompactors = 0;
  o.NumLevelZeroTables = 100;
  o.NumLevelZeroTablesStall = 200;
  auto db = Open(o);
  if (!db) __builtin_trap();
  return std::move(*db);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::unique_ptr<DB> db;
  static int runs = 0;
  // A fresh store now and then keeps memory bounded.
  if (!db || ++runs % 512 == 0) {
    if (db && !db->Close()) __builtin_trap();
    db = openStore();
  }
  if (size == 0) return 0;
  // The first byte sets how much each read hands over.
  const size_t chunk = static_cast<size_t>(data[0] % 64) + 1;
  std::span<const uint8_t> in(data + 1, size - 1);
  size_t pos = 0;
  auto read = [&](std::span<uint8_t> dst) -> kiv::Result<size_t> {
    const size_t n = std::min({dst.size(), chunk, in.size() - pos});
    if (n > 0) std::memcpy(dst.data(), in.data() + pos, n);
    pos += n;
    return n;
  };
  (void)db->Load(read, 2);
  auto r = db->View([](Txn& txn) -> kiv::Result<void> {
    auto item = txn.Get(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("a"), 1));
    if (!item && !kiv::Is(item.error(), ErrKeyNotFound)) return kiv::Fail(item.error());
    return {};
  });
  if (!r) __builtin_trap();
  return 0;
}
