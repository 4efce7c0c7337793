// A fresh directory under the system's temporary directory for one
// benchmark's store, removed with everything in it when it goes.
#ifndef KIV_BENCH_BENCH_DIR_H_
#define KIV_BENCH_BENCH_DIR_H_

#include <unistd.h>

#include <filesystem>
#include <string>

struct BenchDir {
  // prefix names the benchmark, e.g. "kiv-gc-bench".
  explicit BenchDir(const std::string& prefix) {
    static int n = 0;
    path = (std::filesystem::temp_directory_path() /
            (prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(n++)))
               .string();
    std::filesystem::create_directories(path);
  }
  ~BenchDir() { std::filesystem::remove_all(path); }
  BenchDir(const BenchDir&) = delete;
  BenchDir& operator=(const BenchDir&) = delete;
  std::string path;
};

#endif  // KIV_BENCH_BENCH_DIR_H_
