// Helpers shared by the compaction tests: level contents, table ages and
// the visible value of a key.
#ifndef KIV_QEBDB_COMPACTION_TEST_HELPERS_H_
#define KIV_QEBDB_COMPACTION_TEST_HELPERS_H_

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "qebdb/levels_test_helpers.h"
#include "qebdb/meta.h"
#include "qebdb/table/iterator.h"

namespace kiv::qebdb::testing {

inline std::vector<uint64_t> IDs(const levelsController& lc, int level) {
  std::vector<uint64_t> out;
  auto lock = lc.level(level).readLock();
  for (const auto& t : lc.level(level).tables(levelHandlerRLocked{})) out.push_back(t->ID());
  return out;
}

struct Got {
  std::string key;
  uint64_t version;
  uint8_t meta;
  std::string value;
  bool operator==(const Got&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Got& g) {
  return os << g.key << "@" << g.version << "/" << int(g.meta) << "=" << g.value;
}

// Every entry of every table of the level, table after table.
inline std::vector<Got> Contents(const levelsController& lc, int level) {
  std::vector<table::TablePtr> tables;
  {
    auto lock = lc.level(level).readLock();
    tables = lc.level(level).tables(levelHandlerRLocked{});
  }
  std::vector<Got> out;
  for (const auto& t : tables) {
    auto it = t->NewIterator(0);
    for (it->Rewind(); it->Valid(); it->Next()) {
      const y::ValueStruct v = it->Value();
      out.push_back({Str(y::ParseKey(it->Key())), y::ParseTs(it->Key()), v.Meta, Str(v.Value)});
    }
    EXPECT_TRUE(it->Err());
    EXPECT_TRUE(it->Close());
  }
  return out;
}

// Sets the table file's time, which an open takes as its creation time.
inline void SetAge(const std::string& path, std::chrono::seconds age) {
  const auto when = std::chrono::system_clock::now() - age;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  const timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  const timespec times[2] = {ts, ts};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The value a reader at `at` sees: none for no entry, a deletion or an
// expired entry.
inline std::optional<std::string> Visible(levelsController& lc, std::string_view key, uint64_t at) {
  auto v = lc.get(Key(key, at), {}, 0);
  EXPECT_TRUE(v) << v.error().message();
  if (!v || v->empty() || (v->Meta & bitDelete)) return std::nullopt;
  if (v->ExpiresAt != 0 && v->ExpiresAt <= static_cast<uint64_t>(std::time(nullptr))) return std::nullopt;
  return Str(v->Value);
}

// A value pointer into value-log file fid of a record of len bytes.
inline std::string Vptr(uint32_t fid, uint32_t len, uint32_t offset = 0) {
  std::string b(12, '\0');
  for (int i = 0; i < 4; ++i) {
    b[i] = static_cast<char>(fid >> (8 * i));
    b[4 + i] = static_cast<char>(len >> (8 * i));
    b[8 + i] = static_cast<char>(offset >> (8 * i));
  }
  return b;
}

}  // namespace kiv::qebdb::testing

#endif  // KIV_QEBDB_COMPACTION_TEST_HELPERS_H_
