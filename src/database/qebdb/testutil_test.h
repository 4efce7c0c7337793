// Small helpers of the replication tests: temporary directories, files,
// child programs and a capture of the platform log.
#ifndef KIV_DATABASE_QEBDB_TESTUTIL_TEST_H_
#define KIV_DATABASE_QEBDB_TESTUTIL_TEST_H_

#include <stdio.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "database/qebdb/replicate_env.h"
#include "log/logger.h"

namespace kiv::database::qebdb::testing {

class TempDir {
 public:
  TempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "kiv-repl-XXXXXX").string();
    path_ = ::mkdtemp(t.data()) ? t : "";
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

inline void WriteFile(const std::string& path, std::string_view data) {
  std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    out.push_back(e.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct Ran {
  int status = -1;
  std::string out;
};

// Runs `cmd` through the shell; its standard output and exit status.
inline Ran RunCmd(const std::string& cmd) {
  Ran r;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = ::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// Takes the platform's default logger for its lifetime. Only while no other
// task logs: the logger is swapped without a lock.
class LogCapture {
 public:
  LogCapture() : saved_(log::defaultLogger), sink_(std::make_shared<sink>()) {
    log::defaultLogger = log::NewStartupLogger(sink_);
  }
  ~LogCapture() { log::defaultLogger = saved_; }
  std::string text() const {
    std::lock_guard<std::mutex> l(sink_->mu);
    return sink_->text;
  }
  bool Has(std::string_view s) const { return text().find(s) != std::string::npos; }

 private:
  struct sink final : log::LevelWriter {
    Result<size_t> Write(std::string_view p) override {
      std::lock_guard<std::mutex> l(mu);
      text.append(p);
      return p.size();
    }
    Result<size_t> WriteLevel(log::Level, std::string_view p) override { return Write(p); }
    mutable std::mutex mu;
    std::string text;
  };
  log::LoggerPtr saved_;
  std::shared_ptr<sink> sink_;
};

// An environment that reads the given variables and nothing else.
inline Env MapEnv(std::map<std::string, std::string> m) {
  return [m = std::move(m)](std::string_view name) -> std::string {
    auto it = m.find(std::string(name));
    return it == m.end() ? "" : it->second;
  };
}

// A tmpfs mounted at a directory for the mount's lifetime (root only); the
// mount goes when it does, on every path out of a test.
class TmpfsMount {
 public:
  // The mount, or none with the reason in `why`.
  static std::unique_ptr<TmpfsMount> At(const std::string& dir, std::string* why) {
    if (::geteuid() != 0) {
      *why = "mounting a tmpfs needs root";
      return nullptr;
    }
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64m") != 0) {
      *why = std::string("mount tmpfs at ") + dir + ": " + std::strerror(errno);
      return nullptr;
    }
    return std::unique_ptr<TmpfsMount>(new TmpfsMount(dir));
  }
  ~TmpfsMount() { ::umount2(dir_.c_str(), MNT_DETACH); }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

 private:
  explicit TmpfsMount(std::string dir) : dir_(std::move(dir)) {}
  std::string dir_;
};

// Polls done every millisecond for up to 20 s.
template <class F>
bool WaitFor(F done) {
  for (int i = 0; i < 20000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

}  // namespace kiv::database::qebdb::testing

#endif  // KIV_DATABASE_QEBDB_TESTUTIL_TEST_H_
