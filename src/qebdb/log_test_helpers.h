// Shared by the tests of the logs: a scratch directory, store options that
// pass validation, and file helpers.
#ifndef KIV_QEBDB_LOG_TEST_HELPERS_H_
#define KIV_QEBDB_LOG_TEST_HELPERS_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "qebdb/key_registry.h"
#include "qebdb/logger.h"
#include "qebdb/options.h"
#include "qebdb/y/keys.h"

namespace kiv::qebdb::testutil {

using Bytes = std::vector<uint8_t>;

inline Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline Bytes Key(std::string_view user, uint64_t ts) { return y::KeyWithTs(B(user), ts); }

// A file that cannot be opened gives an empty result, just like an empty file.
inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
// Replaces the old content; the stream closes on return, so the bytes can be read back at once.
inline void WriteFile(const std::string& path, const Bytes& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A fresh directory, removed with its content at the end.
class TempDir {
 public:
  // The process id keeps test processes running side by side apart, and the counter separates
  // directories within one process.
  TempDir() {
    static std::atomic<int> n{0};
    path_ = (std::filesystem::temp_directory_path() /
             ("kiv-qebdb-log-" + std::to_string(::getpid()) + "-" + std::to_string(n++)))
                .string();
    // An earlier process with the same id may have died before its destructor ran, so leftovers
    // are cleared first.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }
  // Only builds the path; nothing is created.
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// Keeps every line, with its level letter first.
class RecordingLogger final : public Logger {
 public:
  void Debugf(std::string_view f, fmt::format_args a) override { add('D', f, a); }
  void Errorf(std::string_view f, fmt::format_args a) override { add('E', f, a); }
  void Infof(std::string_view f, fmt::format_args a) override { add('I', f, a); }
  void Warningf(std::string_view f, fmt::format_args a) override { add('W', f, a); }
  // Returns a copy taken under the lock, so a test can walk it while other threads go on logging.
  std::vector<std::string> lines() {
    std::lock_guard l(mu_);
    return lines_;
  }
  // Drops the level letter and the space after it: 'W' turns "W disk full" into "disk full". It
  // works on the copy from lines() and must not hold mu_ itself, since that mutex is not
  // recursive.
  std::vector<std::string> withLevel(char level) {
    std::vector<std::string> out;
    for (const std::string& s : lines()) {
      if (s[0] == level) out.push_back(s.substr(2));
    }
    return out;
  }

 private:
  // The text is formatted right away because format_args only refers to the caller's arguments,
  // which may be gone after the call.
  void add(char level, std::string_view f, fmt::format_args a) {
    std::lock_guard l(mu_);
    lines_.push_back(std::string(1, level) + " " + fmt::vformat(f, a));
  }
  // Guards lines_.
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// Validated options on dir with small memtables and value-log files.
inline Options LogOptions(const std::string& dir, int64_t memTableSize = 1 << 20) {
  Options o = DefaultOptions(dir);
  o.Logger = nullptr;
  o.MemTableSize = memTableSize;
  o.ValueLogFileSize = 1 << 20;
  o.ValueThreshold = 64;
  o.Compression = 0;
  o.BlockCacheSize = 0;
  // Runs after the fields are set, so the check sees the final values. A failure marks the test as
  // failed, but the options are still returned.
  const auto r = checkAndSetOptions(o);
  EXPECT_TRUE(r) << r.error().message();
  return o;
}

// A failed open is recorded as a test failure without stopping the test, and the result is then
// null, so callers must check it before use.
inline std::unique_ptr<KeyRegistry> OpenRegistry(const std::string& dir, std::vector<uint8_t> masterKey) {
  KeyRegistryOptions ko;
  ko.Dir = dir;
  ko.EncryptionKey = std::move(masterKey);
  ko.EncryptionKeyRotationDuration = std::chrono::hours(24);
  auto r = OpenKeyRegistry(ko);
  EXPECT_TRUE(r) << r.error().message();
  return r ? std::move(*r) : nullptr;
}

}  // namespace kiv::qebdb::testutil

#endif  // KIV_QEBDB_LOG_TEST_HELPERS_H_
