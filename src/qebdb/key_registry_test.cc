/*
 * Tests the key registry, chiefly on real files in a scratch directory: creation, rotation by age,
 * reopening, refusal of wrong master keys, torn tails and damage. The fixture hands out options
 * whose clock the tests move by hand, so a key goes stale without waiting. Many cases write keys,
 * drop the registry by a scope or a reset, then reopen the file and compare keys or raw bytes. The
 * expected sizes rest on one layout: a 28-byte header, then records of an 8-byte head and the
 * key's fields. Later cases check how table options take up a data key.
 */
#include "qebdb/key_registry.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "qebdb/y/dir.h"
#include "qebdb/errors.h"
#include "qebdb/table_options.h"

namespace kiv::qebdb {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using Clock = std::chrono::system_clock;

// The bytes depend on seed and position alone, wrapping modulo 256, so Key(16, 5) is the first
// half of Key(32, 5), while two different seeds differ at each position.
std::vector<uint8_t> Key(size_t n, uint8_t seed) {
  std::vector<uint8_t> k(n);
  for (size_t i = 0; i < n; i++) k[i] = static_cast<uint8_t>(seed + 31 * i);
  return k;
}

// A file that can't be opened yields an empty vector rather than an error, so a comparison of two
// missing files would pass.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncation keeps bytes of a longer earlier image from surviving behind a shorter one. The stream
// is flushed as it goes out of scope, so the registry opened next sees the whole image.
void WriteFile(const std::string& path, std::span<const uint8_t> b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// The needle may start at any byte offset, not just at the start of a field or a cipher block.
bool Contains(std::span<const uint8_t> hay, std::span<const uint8_t> needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// The age at which a data key goes stale in these tests: 10 days, or 864000 seconds.
constexpr auto kPeriod = std::chrono::hours(24 * 10);

// Gives each test its own directory and clock. A registry opened here reads the clock through the
// fixture, so it must be gone before the fixture is.
class KeyRegistryTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time in separate processes
    // out of each other's files.
    dir_ = testing::TempDir() + "qebdb_keyreg_" + std::to_string(::getpid()) + "_" +
           testing::UnitTest::GetInstance()->current_test_info()->name();
    // Clears what an aborted run with the same process id may have left; a stale KEYREGISTRY would
    // be opened instead of a new one being made.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  KeyRegistryOptions Opt(std::vector<uint8_t> key, bool readOnly = false) {
    KeyRegistryOptions o;
    o.Dir = dir_;
    o.ReadOnly = readOnly;
    o.EncryptionKey = std::move(key);
    o.EncryptionKeyRotationDuration = kPeriod;
    // Loads the time at each call, so an Advance also reaches registries that are already open.
    o.Now = [this] { return now_.load(); };
    return o;
  }
  // A failed open is reported here and gives null, so a test that goes on to use the pointer needs
  // its own ASSERT to stop cleanly.
  std::unique_ptr<KeyRegistry> Open(std::vector<uint8_t> key, bool readOnly = false) {
    auto r = OpenKeyRegistry(Opt(std::move(key), readOnly));
    EXPECT_TRUE(r) << r.error().message();
    return r ? std::move(*r) : nullptr;
  }
  std::string Path() const { return dir_ + "/KEYREGISTRY"; }
  uint64_t FileSize() const { return fs::file_size(Path()); }
  // The load and the store are two steps, so one thread at a time may advance the clock; the
  // atomic serves threads that read it through Now.
  void Advance(Clock::duration d) { now_ = now_.load() + d; }

  std::string dir_;
  // Starts on a whole second, so that CreatedAt, kept in seconds, can be compared exactly.
  std::atomic<Clock::time_point> now_{Clock::time_point(seconds(1700000000))};
};

// A record of a 32-byte key: head, id, two lengths, key, IV, creation time.
constexpr uint64_t kRecord32 = 8 + 8 + 4 + 32 + 4 + 16 + 8;

TEST_F(KeyRegistryTest, NewRegistryAndFirstKey) {
  const auto master = Key(32, 1);
  auto reg = Open(master);
  ASSERT_NE(reg, nullptr);
  // Header alone: 16 bytes of IV and 12 of sanity text. Opening makes no data key; the first
  // LatestDataKey call does.
  EXPECT_EQ(FileSize(), 28u);
  auto k = reg->LatestDataKey();
  ASSERT_TRUE(k) << k.error().message();
  ASSERT_NE(*k, nullptr);
  EXPECT_EQ((*k)->KeyId, 1u);
  EXPECT_EQ((*k)->Data.size(), 32u);
  EXPECT_EQ((*k)->Iv.size(), 16u);
  EXPECT_EQ((*k)->CreatedAt, 1700000000);
  // The record is in the file as soon as the call returns: 28 + 80 = 108 bytes.
  EXPECT_EQ(FileSize(), 28 + kRecord32);
  // Compares pointers: both lookups share one key object.
  EXPECT_EQ(reg->DataKey(1).value(), *k);
  EXPECT_TRUE(reg->Close());
}

TEST_F(KeyRegistryTest, RotationByAge) {
  auto reg = Open(Key(16, 2));
  auto k1 = reg->LatestDataKey().value();
  // One second short of the period, 863999 of 864000 seconds, the key is still fresh and the same
  // object comes back.
  Advance(kPeriod - seconds(1));
  EXPECT_EQ(reg->LatestDataKey().value(), k1);
  const uint64_t size = FileSize();
  // Exactly the period old is stale.
  Advance(seconds(1));
  auto k2 = reg->LatestDataKey().value();
  EXPECT_EQ(k2->KeyId, 2u);
  EXPECT_NE(k2->Data, k1->Data);
  EXPECT_GT(FileSize(), size);
  // Rotation adds a key and keeps the old ones, since data enciphered with key 1 still needs it.
  EXPECT_EQ(reg->DataKey(1).value(), k1);
  EXPECT_EQ(reg->LatestDataKey().value(), k2);
}

TEST_F(KeyRegistryTest, ReopenKeepsEveryKey) {
  const auto master = Key(24, 3);
  std::vector<pb::DataKey> made;
  {
    auto reg = Open(master);
    for (int i = 0; i < 3; i++) {
      made.push_back(*reg->LatestDataKey().value());
      // Runs after the third key too, so that key is already stale when the file is reopened and
      // the next call must make key 4.
      Advance(kPeriod);
    }
    ASSERT_TRUE(reg->Close());
  }
  auto reg = Open(master);
  for (const auto& k : made) EXPECT_EQ(*reg->DataKey(k.KeyId).value(), k);
  // Stale by now: the next key continues the ids.
  EXPECT_EQ(reg->LatestDataKey().value()->KeyId, 4u);
}

// The first registry is dropped without Close, so the record has to be on file by then. If the
// reopened one forgot the creation time, it would rotate and return id 2.
TEST_F(KeyRegistryTest, NewestKeyAfterReopenWithinThePeriod) {
  const auto master = Key(16, 4);
  uint64_t id;
  {
    auto reg = Open(master);
    id = reg->LatestDataKey().value()->KeyId;
  }
  Advance(seconds(5));
  auto reg = Open(master);
  EXPECT_EQ(reg->LatestDataKey().value()->KeyId, id);
}

TEST_F(KeyRegistryTest, WrongMasterKeyRefused) {
  { Open(Key(32, 5))->LatestDataKey().value(); }
  struct Row {
    const char* name;
    std::vector<uint8_t> key;
  };
  // The last row is a prefix of the right key, as Key repeats its bytes for the same seed. It has
  // a valid length, so the sanity text has to be what refuses it.
  for (const Row& row : {Row{"other key", Key(32, 6)}, Row{"no key", {}}, Row{"shorter key", Key(16, 5)}}) {
    auto r = OpenKeyRegistry(Opt(row.key));
    ASSERT_FALSE(r) << row.name;
    EXPECT_TRUE(Is(r.error(), ErrEncryptionKeyMismatch)) << row.name << ": " << r.error().message();
  }
  // A key for a registry written without one.
  fs::remove(Path());
  { Open({}); }
  // The sanity text was stored in the clear, so deciphering it with a key garbles it, and the open
  // fails just as it does for a wrong key.
  auto r = OpenKeyRegistry(Opt(Key(16, 7)));
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrEncryptionKeyMismatch));
}

TEST_F(KeyRegistryTest, InvalidMasterKeyLength) {
  for (size_t n : {1, 15, 20, 33}) {
    auto r = OpenKeyRegistry(Opt(Key(n, 8)));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "During OpenKeyRegistry err: Encryption key's length should beeither 16, 24, or 32 bytes");
  }
  // The length is checked before the file is created, so a refused key leaves nothing behind.
  EXPECT_FALSE(fs::exists(Path()));
}

TEST_F(KeyRegistryTest, WithoutMasterKey) {
  auto reg = Open({});
  // Null is a success here, not an error: it means that data is written without encipherment. Id 0
  // stands for the same thing on lookup.
  EXPECT_EQ(reg->LatestDataKey().value(), nullptr);
  EXPECT_EQ(reg->DataKey(0).value(), nullptr);
  const auto bytes = ReadFile(Path());
  ASSERT_EQ(bytes.size(), 28u);
  // With no key to encipher it, the text follows the 16-byte IV as it is.
  EXPECT_EQ(std::string(bytes.begin() + 16, bytes.end()), sanityText);
}

// An id that was never made is an error, unlike id 0, which gives null.
TEST_F(KeyRegistryTest, UnknownKeyID) {
  auto reg = Open(Key(16, 9));
  auto r = reg->DataKey(7);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Error for the KEY ID 7 err: Invalid datakey id");
}

// A reader of a missing file acts as an empty registry. Asking it for the latest key gives null
// even though a master key is set, because making one would need a write.
TEST_F(KeyRegistryTest, ReadOnlyWithoutFileCreatesNothing) {
  auto reg = Open(Key(16, 10), true);
  EXPECT_FALSE(fs::exists(Path()));
  EXPECT_EQ(reg->LatestDataKey().value(), nullptr);
  EXPECT_FALSE(fs::exists(Path()));
  EXPECT_EQ(reg->DataKey(0).value(), nullptr);
  EXPECT_TRUE(reg->Close());
}

TEST_F(KeyRegistryTest, ReadOnlyNeverRotatesOrWrites) {
  const auto master = Key(32, 11);
  pb::DataKey newest;
  {
    auto reg = Open(master);
    reg->LatestDataKey().value();
    Advance(kPeriod);
    newest = *reg->LatestDataKey().value();
  }
  const auto before = ReadFile(Path());
  auto reg = Open(master, true);
  Advance(10 * kPeriod);
  // Key 2 is ten periods old by now, yet a reader keeps returning it; a writer would have made key
  // 3.
  for (int i = 0; i < 3; i++) EXPECT_EQ(*reg->LatestDataKey().value(), newest);
  // Neither do the table options built from it.
  auto t = buildTableOptions(DefaultOptions(dir_).WithReadOnly(true), *reg, {}).value();
  EXPECT_EQ(*t.DataKey, newest);
  EXPECT_EQ(ReadFile(Path()), before);
}

TEST_F(KeyRegistryTest, TornLastRecord) {
  const auto master = Key(16, 12);
  pb::DataKey first;
  {
    auto reg = Open(master);
    first = *reg->LatestDataKey().value();
    Advance(kPeriod);
    reg->LatestDataKey().value();
  }
  const auto whole = ReadFile(Path());
  // Two records of equal size follow the header: 156 bytes in all, so the second starts at 28 +
  // 128 / 2 = 92.
  const uint64_t lastStart = 28 + (whole.size() - 28) / 2;
  // Tries each possible cut, from 92, where the second record is wholly absent, to 155, where it
  // lacks its last byte.
  for (uint64_t cut = lastStart; cut < whole.size(); cut++) {
    SCOPED_TRACE(cut);
    const std::vector<uint8_t> torn(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
    WriteFile(Path(), torn);
    {
      // A reader leaves the file as it is.
      auto ro = Open(master, true);
      ASSERT_NE(ro, nullptr);
      EXPECT_EQ(*ro->DataKey(1).value(), first);
      EXPECT_FALSE(ro->DataKey(2));
      EXPECT_EQ(ReadFile(Path()), torn);
    }
    auto reg = Open(master);
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(*reg->DataKey(1).value(), first);
    // The damaged record yields no key at all, not even when all but one byte of it is there.
    EXPECT_FALSE(reg->DataKey(2));
    // The torn tail is cut, so that a new key stays readable.
    EXPECT_EQ(FileSize(), lastStart);
    Advance(kPeriod);
    const pb::DataKey made = *reg->LatestDataKey().value();
    // The torn record never counted, so its id is used again.
    EXPECT_EQ(made.KeyId, 2u);
    reg.reset();
    auto again = Open(master);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(*again->DataKey(2).value(), made);
  }
}

// A bad length is forgiven only near the end of the file. Here 128 bytes follow the header, two
// records of 64, which is more than one interrupted append can leave; cutting there would lose
// both keys.
TEST_F(KeyRegistryTest, DamagedLengthIsNotATornTail) {
  const auto master = Key(16, 24);
  {
    auto reg = Open(master);
    reg->LatestDataKey().value();
    Advance(kPeriod);
    reg->LatestDataKey().value();
  }
  auto bytes = ReadFile(Path());
  // The first record's length now reaches past the end of the file.
  bytes[28] = 0x7f;
  WriteFile(Path(), bytes);
  for (bool readOnly : {true, false}) {
    auto r = OpenKeyRegistry(Opt(master, readOnly));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "key registry " + Path() +
                                       ": record at offset 28 err: While reading protobuf in "
                                       "keyRegistryIterator.next err: unexpected EOF");
  }
  // The writer's open failed as well, and it must not have cut anything before giving up.
  EXPECT_EQ(ReadFile(Path()), bytes);
  // Without a master key nothing is ever appended: any tail is damage.
  fs::remove(Path());
  { Open({}); }
  bytes = ReadFile(Path());
  bytes.push_back(1);
  WriteFile(Path(), bytes);
  auto r = OpenKeyRegistry(Opt({}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "key registry " + Path() +
                                     ": record at offset 28 err: While reading crc in keyRegistryIterator.next err: "
                                     "unexpected EOF");
}

// A file lengthened before the appended record reached the disk ends in
// zeroes: a record of length 0 (its checksum matches the empty body) or one
// too short to hold a key. Such a tail of up to one record is torn: cut by
// a writer, left by a reader. Longer, it is damage.
TEST_F(KeyRegistryTest, ZeroedTailIsTorn) {
  const auto master = Key(16, 25);
  pb::DataKey first;
  {
    auto reg = Open(master);
    first = *reg->LatestDataKey().value();
  }
  const auto whole = ReadFile(Path());
  // The head takes 8 bytes; the fixed fields take 40: id 8, two lengths of 4, IV 16 and creation
  // time 8. With a 16-byte key that makes 64.
  const uint64_t record = 8 + 40 + master.size();
  // A bare head, a head with a partial body, and the longest tail that still counts as torn.
  for (uint64_t n : {uint64_t{8}, uint64_t{20}, record}) {
    SCOPED_TRACE(n);
    auto zeroed = whole;
    zeroed.resize(whole.size() + n, 0);
    WriteFile(Path(), zeroed);
    {
      auto ro = Open(master, true);
      ASSERT_NE(ro, nullptr);
      EXPECT_EQ(*ro->DataKey(1).value(), first);
      EXPECT_EQ(ReadFile(Path()), zeroed);
    }
    auto reg = Open(master);
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(*reg->DataKey(1).value(), first);
    // The writer restores the file to its exact bytes before the tail, so the next round starts
    // from a clean image.
    EXPECT_EQ(ReadFile(Path()), whole);
  }
  auto zeroed = whole;
  // One byte past the limit: 65 zero bytes are damage, although 64 were cut.
  zeroed.resize(whole.size() + record + 1, 0);
  WriteFile(Path(), zeroed);
  auto r = OpenKeyRegistry(Opt(master));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), fmt::format("key registry {}: record at offset {} err: While unmarshal of datakey in "
                                             "keyRegistryIterator.next err: buffer too small for unmarshaling",
                                             Path(), whole.size()));
  EXPECT_EQ(ReadFile(Path()), zeroed);
}

// A key with the largest id leaves no id for the next one: the registry
// refuses to make it (the next id would be 0, "not enciphered") and writes
// nothing, so the store keeps every key it had.
TEST_F(KeyRegistryTest, KeyIDsDoNotWrap) {
  const auto master = Key(16, 26);
  { Open(master); }
  // Built by hand, since rotation can't reach this id in a test. The creation time is the
  // fixture's present, so the key starts out fresh and the first lookup needs no new one.
  const pb::DataKey last{.KeyId = UINT64_MAX, .Data = Key(16, 27), .Iv = Key(16, 28),
                         .CreatedAt = std::chrono::duration_cast<seconds>(now_.load().time_since_epoch()).count()};
  std::vector<uint8_t> bytes = ReadFile(Path());
  // Appends the record behind the header just read, giving a file the registry could have written
  // itself.
  ASSERT_TRUE(storeDataKey(bytes, master, last));
  WriteFile(Path(), bytes);
  auto reg = Open(master);
  ASSERT_NE(reg, nullptr);
  EXPECT_EQ(*reg->LatestDataKey().value(), last);  // still within its period
  Advance(kPeriod);
  // Now stale, the key would need a successor, and UINT64_MAX + 1 wraps to 0.
  auto r = reg->LatestDataKey();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "key registry " + Path() + ": no key id is left after 18446744073709551615");
  EXPECT_EQ(*reg->DataKey(UINT64_MAX).value(), last);
  reg.reset();
  EXPECT_EQ(ReadFile(Path()), bytes);
  EXPECT_EQ(*Open(master)->DataKey(UINT64_MAX).value(), last);
}

TEST_F(KeyRegistryTest, DamagedRecordFailsTheOpen) {
  const auto master = Key(16, 13);
  { Open(master)->LatestDataKey().value(); }
  auto bytes = ReadFile(Path());
  // Flips one bit and leaves the length whole. Being the last record and no longer than one append
  // doesn't make it torn: a complete body with a wrong checksum is damage.
  bytes.back() ^= 1;
  WriteFile(Path(), bytes);
  auto r = OpenKeyRegistry(Opt(master));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "key registry " + Path() +
                                     ": record at offset 28 err: Error while checking checksum for data key. err: "
                                     "checksum mismatch");
}

TEST_F(KeyRegistryTest, ShortHeaderFailsTheOpen) {
  // Ten bytes end inside the 16-byte IV; the 20 bytes below hold the IV and 4 of the 12 bytes of
  // sanity text.
  WriteFile(Path(), std::vector<uint8_t>(10, 0));
  auto r = OpenKeyRegistry(Opt(Key(16, 14)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Error while reading IV for key registry. err: unexpected EOF");
  WriteFile(Path(), std::vector<uint8_t>(20, 0));
  r = OpenKeyRegistry(Opt(Key(16, 14)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Error while reading sanity text. err: unexpected EOF");
}

// A write cut short by the system must leave the file as it was, or the next record would follow a
// fragment and be unreadable. SIGXFSZ is ignored because its default action would end the process;
// the write then fails with an error instead.
TEST_F(KeyRegistryTest, FailedAppendLeavesNoPartialRecord) {
  const auto master = Key(16, 23);
  auto reg = Open(master);
  const pb::DataKey first = *reg->LatestDataKey().value();
  const uint64_t size = FileSize();
  Advance(kPeriod);
  // Let the file grow by only 10 bytes: the record is cut short.
  auto* old = ::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // The file is 92 bytes long, so it may grow to 102 while the record needs 64. Lowering the soft
  // limit alone lets the test raise it again.
  small.rlim_cur = size + 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto failed = reg->LatestDataKey();
  // Restored before the result is looked at, because the limit holds for the whole process and
  // each file it writes.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  ::signal(SIGXFSZ, old);
  ASSERT_FALSE(failed);
  EXPECT_EQ(FileSize(), size);
  // The failed key must not stay in memory either: data enciphered with it would be lost after a
  // reopen.
  EXPECT_FALSE(reg->DataKey(2));
  // The next rotation takes the id and stays readable.
  const pb::DataKey second = *reg->LatestDataKey().value();
  EXPECT_EQ(second.KeyId, 2u);
  reg.reset();
  auto again = Open(master);
  EXPECT_EQ(*again->DataKey(1).value(), first);
  EXPECT_EQ(*again->DataKey(2).value(), second);
}

TEST_F(KeyRegistryTest, FileNeverHoldsPlainDataKeys) {
  const auto master = Key(32, 15);
  std::vector<std::vector<uint8_t>> keys;
  auto reg = Open(master);
  for (int i = 0; i < 4; i++) {
    keys.push_back(reg->LatestDataKey().value()->Data);
    Advance(kPeriod);
  }
  // Searches the raw file for the master key and for pieces of each data key; run once after the
  // appends and once after the rewrite.
  auto check = [&] {
    const auto bytes = ReadFile(Path());
    EXPECT_FALSE(Contains(bytes, master));
    for (const auto& k : keys) {
      // Not even a quarter of a key in the clear.
      for (size_t at = 0; at + 8 <= k.size(); at += 8) {
        // For a 32-byte key these are the 8-byte pieces at 0, 8, 16 and 24, so a partly enciphered
        // key would be noticed too.
        EXPECT_FALSE(Contains(bytes, std::span<const uint8_t>(k).subspan(at, 8)));
      }
    }
  };
  check();
  // Rewriting the whole registry keeps them enciphered too.
  ASSERT_TRUE(WriteKeyRegistry(*reg, Opt(master)));
  // The rewrite goes through a file of this name, which must not remain once it has succeeded.
  EXPECT_FALSE(fs::exists(dir_ + "/REWRITE-KEYREGISTRY"));
  check();
  reg.reset();
  auto again = Open(master);
  // Ids start at 1, so keys[0] belongs to id 1.
  for (size_t i = 0; i < keys.size(); i++) EXPECT_EQ(again->DataKey(i + 1).value()->Data, keys[i]);
}

TEST_F(KeyRegistryTest, StoreDataKeyLeavesTheKeyInTheClear) {
  pb::DataKey k{.KeyId = 3, .Data = Key(16, 16), .Iv = Key(16, 17), .CreatedAt = 5};
  const pb::DataKey copy = k;
  // A byte already in the buffer shows that the record is appended, not written over it.
  std::vector<uint8_t> buf = {9};
  ASSERT_TRUE(storeDataKey(buf, Key(16, 18), k));
  EXPECT_EQ(k, copy);
  // 1 + 8 + 56 = 65 bytes: the size is the same enciphered or not.
  EXPECT_EQ(buf.size(), 1 + 8 + k.Size());
  EXPECT_FALSE(Contains(buf, k.Data));
  // Never in the clear, not even without a master key.
  std::vector<uint8_t> plain;
  EXPECT_FALSE(storeDataKey(plain, {}, k));
  EXPECT_TRUE(plain.empty());
}

// Eight callers find no usable key at once. The check and the creation have to happen as one step,
// or several of them would each append a key.
TEST_F(KeyRegistryTest, ConcurrentStaleCallersMakeOneKey) {
  auto reg = Open(Key(16, 19));
  std::vector<std::thread> threads;
  std::vector<uint64_t> ids(8);
  for (size_t i = 0; i < ids.size(); i++) {
    // Each thread writes its own element, so ids needs no lock; the joins come before it is read.
    threads.emplace_back([&, i] { ids[i] = reg->LatestDataKey().value()->KeyId; });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<uint64_t>(ids.begin(), ids.end()), std::set<uint64_t>{1});
  // One record of 64 bytes after the header, 92 in all. A second record would show here even if
  // its key were never returned.
  EXPECT_EQ(FileSize(), 28u + 8 + 16 + 4 + 4 + 16 + 8 + 8);
}

// Keys are made and looked up as usual, but the directory given in the options stays untouched.
TEST_F(KeyRegistryTest, InMemoryKeepsKeysInMemoryOnly) {
  KeyRegistryOptions o = Opt(Key(16, 20));
  o.InMemory = true;
  auto reg = OpenKeyRegistry(o).value();
  auto k = reg->LatestDataKey().value();
  EXPECT_EQ(k->KeyId, 1u);
  EXPECT_EQ(reg->DataKey(1).value(), k);
  EXPECT_FALSE(fs::exists(Path()));
  EXPECT_TRUE(reg->Close());
}

TEST_F(KeyRegistryTest, ClosedRegistryRefusesToRotate) {
  auto reg = Open(Key(16, 21));
  ASSERT_TRUE(reg->Close());
  // No key exists yet, so this call would have to append one, and the closed registry must refuse
  // instead of keeping a key that is not on file.
  auto r = reg->LatestDataKey();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "key registry is closed");
  EXPECT_FALSE(reg->DataKey(1));
  EXPECT_EQ(FileSize(), 28u);
}

TEST_F(KeyRegistryTest, TableOptionsFollowTheNewestKey) {
  Options opt = DefaultOptions(dir_)
                    .WithBaseTableSize(3 << 20)
                    .WithBlockSize(512)
                    .WithCompression(2)
                    .WithChecksumVerificationMode(3)
                    .WithZSTDCompressionLevel(5)
                    .WithBloomFalsePositive(0.5)
                    .WithMetricsEnabled(false);
  auto reg = Open(Key(16, 22));
  tableCaches caches;
  caches.allocPool = std::make_shared<alloc::AllocatorPool>(2);
  auto t = buildTableOptions(opt, *reg, caches).value();
  EXPECT_FALSE(t.ReadOnly);
  EXPECT_FALSE(t.MetricsEnabled);
  EXPECT_EQ(t.TableSize, 3u << 20);
  EXPECT_EQ(t.ChkMode, options::OnTableAndBlockRead);
  EXPECT_EQ(t.BlockSize, 512);
  EXPECT_EQ(t.Compression, options::ZSTD);
  EXPECT_EQ(t.AllocPool, caches.allocPool);
  // Just the allocator pool was set in caches, so the block cache stays null.
  EXPECT_EQ(t.BlockCache, nullptr);
  EXPECT_EQ(t.ZSTDCompressionLevel, 5);
  EXPECT_EQ(t.BloomFalsePositive, 0.5);
  ASSERT_NE(t.DataKey, nullptr);
  // Building the options asked the registry for its latest key, which made the first one.
  EXPECT_EQ(t.DataKey->KeyId, 1u);
  Advance(kPeriod);
  // The same call after a full period rotates, so options built for a new table may add a record
  // to the registry.
  EXPECT_EQ(buildTableOptions(opt, *reg, {}).value().DataKey->KeyId, 2u);

  KeyRegistryOptions none = Opt({});
  none.InMemory = true;
  EXPECT_EQ(buildTableOptions(opt, *OpenKeyRegistry(none).value(), {}).value().DataKey, nullptr);
}

// Opening an existing table needs the key it was written with, so the key is handed in and the
// registry isn't asked, however stale the key is.
TEST_F(KeyRegistryTest, OpeningOptionsNeverRotate) {
  const Options opt = DefaultOptions(dir_).WithCompression(1);
  auto reg = Open(Key(16, 23));
  const DataKeyRef first = reg->LatestDataKey().value();
  const auto before = ReadFile(Path());
  Advance(10 * kPeriod);
  auto t = openTableOptions(opt, {}, first, options::None);
  EXPECT_EQ(t.DataKey, first);
  // The compression passed for this table wins over the 1 set in the options.
  EXPECT_EQ(t.Compression, options::None);
  EXPECT_EQ(ReadFile(Path()), before);
}

TEST_F(KeyRegistryTest, FailedRotationIsAnError) {
  const Options opt = DefaultOptions(dir_);
  auto reg = Open(Key(16, 24));
  reg->LatestDataKey().value();
  ASSERT_TRUE(reg->Close());
  // While key 1 was fresh, the closed registry had no need to write. Once it is stale, the failure
  // has to reach the caller, not turn into a null key that would mean no encipherment.
  Advance(kPeriod);
  auto t = buildTableOptions(opt, *reg, {});
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message(), "key registry is closed");
}

TEST_F(KeyRegistryTest, SyncDirTexts) {
  EXPECT_TRUE(y::syncDir(dir_));
  auto r = y::syncDir(dir_ + "/missing");
  ASSERT_FALSE(r);
  // The path appears twice, once from syncDir's own text and once from the failed open.
  EXPECT_EQ(r.error().message(),
            "While opening directory: " + dir_ + "/missing. err: open " + dir_ + "/missing: no such file or directory");
}

}  // namespace
}  // namespace kiv::qebdb
