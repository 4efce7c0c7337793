// Helpers shared by the table package's tests.
#ifndef KIV_QEBDB_TABLE_TEST_HELPERS_H_
#define KIV_QEBDB_TABLE_TEST_HELPERS_H_

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qebdb/mmap/mmap.h"
#include "qebdb/table/builder.h"
#include "qebdb/table/filename.h"
#include "qebdb/table/table.h"
#include "qebdb/y/keys.h"
#include "qebdb/y/value.h"

namespace kiv::qebdb::table::testing {

using Bytes = std::vector<uint8_t>;

// The span only borrows the characters of s, so the text must outlive it. A string literal does; a
// temporary std::string is gone at the end of the full expression.
inline std::span<const uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
inline std::string Str(std::span<const uint8_t> b) { return std::string(b.begin(), b.end()); }
inline Bytes Key(std::string_view user, uint64_t ts) { return y::KeyWithTs(AsBytes(user), ts); }
inline y::ValueStruct Val(std::string_view s, uint8_t meta = 0) {
  return y::ValueStruct{.Meta = meta, .Value = AsBytes(s)};
}

// A fresh directory, removed with its content at the end of the test.
class TempDir {
 public:
  TempDir() {
    // The process id keeps test processes that share one temp directory apart, and the counter
    // does the same for several TempDirs within a process.
    static std::atomic<int> n{0};
    path_ = std::filesystem::temp_directory_path() /
            ("kiv-table-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string File(uint64_t id) const { return NewFilename(id, path_.string()); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline Options PlainOptions(int blockSize = 4096) {
  Options o;
  o.BlockSize = blockSize;
  o.TableSize = 2 << 20;
  o.BloomFalsePositive = 0.01;
  return o;
}

inline std::shared_ptr<const pb::DataKey> TestDataKey() {
  auto dk = std::make_shared<pb::DataKey>();
  dk->KeyId = 7;
  dk->Data.assign(32, 0x42);
  return dk;
}

// Keys "k0000", "k0001", ... each at version 1 with value "v<i>".
inline std::vector<uint8_t> BuildImage(const Options& o, int n) {
  auto b = NewTableBuilder(o);
  for (int i = 0; i < n; ++i) {
    char user[16];
    // Zero padding makes byte order equal to numeric order, so the keys are added in ascending
    // order. This holds for n up to 10000: "k10000" would sort before "k9999".
    std::snprintf(user, sizeof(user), "k%04d", i);
    // A named string, because Val takes a view of it: the bytes have to stay alive through Add.
    const std::string v = "v" + std::to_string(i);
    b->Add(Key(user, 1), Val(v), 0);
  }
  auto out = b->Finish();
  b->Close();
  return out;
}

// Writes the bytes as a table file and opens it (mapped read-only).
inline Result<TablePtr> OpenBytes(const std::string& path, const Bytes& bytes, const Options& o) {
  {
    // The file is opened at the size of the image, so the copy below has room for every byte.
    // O_TRUNC drops what an earlier file at this path held.
    auto f = mmap::OpenMmapFile(path, O_CREAT | O_RDWR | O_TRUNC, static_cast<int64_t>(bytes.size()));
    if (!f) return Fail(f.error());
    std::copy(bytes.begin(), bytes.end(), f->File.Data().begin());
    // The writable file is closed before the path is opened again read-only. A failed close is
    // returned, and no table is opened.
    if (auto r = f->File.Close(-1); !r) return Fail(r.error());
  }
  auto f = mmap::OpenMmapFile(path, O_RDONLY, 0);
  if (!f) return Fail(f.error());
  // The mapped file is moved on to OpenTable, so f holds nothing usable afterwards.
  return OpenTable(std::move(f->File), o);
}

}  // namespace kiv::qebdb::table::testing

#endif  // KIV_QEBDB_TABLE_TEST_HELPERS_H_
