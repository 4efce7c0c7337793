// A bounded random-mutation driver for fuzz targets that export the usual
// LLVMFuzzerTestOneInput entry point. The project is built with g++, which
// lacks libFuzzer's coverage hooks, so this driver mutates the seed inputs
// blindly and relies on the sanitizers to catch faults.
//
//   kiv_fuzz_<name> [-max_total_time=SECONDS] [-runs=N] [-seed=S] [FILE|DIR]...
//
// On a sanitizer report the current input is written to crash-<n>.bin in the
// working directory.
#include <sanitizer/common_interface_defs.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "startup/startup.h"

// Only a sanitizer runtime defines it; a plain build links without.
#pragma weak __sanitizer_set_death_callback

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Optional in a fuzz target: being weak, it has a null address when the target does not define it,
// and main tests for that.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

// Global so that the death callback, which takes no arguments, can reach it. Each input has to be
// stored here before it is run, or the dump would show another one.
std::vector<uint8_t> current;

// Runs from the sanitizer as the process dies. Numbering starts at 0 in each process, so a later
// run in the same directory overwrites crash-0.bin.
void DumpCurrent() {
  static int n = 0;
  char name[64];
  std::snprintf(name, sizeof(name), "crash-%d.bin", n++);
  if (FILE* f = std::fopen(name, "wb")) {
    std::fwrite(current.data(), 1, current.size(), f);
    std::fclose(f);
    std::fprintf(stderr, "fuzz: input of %zu bytes written to %s\n", current.size(), name);
  }
}

// A file that cannot be opened yields an empty input, not an error.
std::vector<uint8_t> ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Draws all its choices from one generator, so the same seed with the same corpus in the same
// order repeats the same inputs.
class Mutator {
 public:
  explicit Mutator(uint64_t seed) : rng_(seed) {}

  void Mutate(std::vector<uint8_t>& b, const std::vector<std::vector<uint8_t>>& corpus) {
    const int rounds = 1 + static_cast<int>(Below(4));
    for (int r = 0; r < rounds; ++r) MutateOnce(b, corpus);
    if (b.size() > kMaxLen) b.resize(kMaxLen);
  }

 private:
  static constexpr size_t kMaxLen = 1 << 16;

  // Uniform enough for fuzzing, in 0 to n-1. The zero case avoids a division by zero.
  uint64_t Below(uint64_t n) { return n == 0 ? 0 : rng_() % n; }

  void MutateOnce(std::vector<uint8_t>& b, const std::vector<std::vector<uint8_t>>& corpus) {
    static const uint64_t kInteresting[] = {0,          1,          0x7f,       0x80,
                                            0xff,       0x7fff,     0x8000,     0xffff,
                                            0x7fffffff, 0x80000000, 0xffffffff, 0xfffffffffffffff8ull,
                                            16,         64,         1024,       4096};
    // An empty buffer can only grow, by case 0 or 1, as the others index into it. Of the eight
    // outcomes 6 and 7 both fall to default, which makes that mutation twice as likely.
    switch (Below(b.empty() ? 2 : 8)) {
      case 0: {  // insert random bytes
        size_t at = Below(b.size() + 1), n = 1 + Below(8);
        for (size_t i = 0; i < n; ++i) b.insert(b.begin() + static_cast<long>(at), static_cast<uint8_t>(rng_()));
        break;
      }
      case 1: {  // splice with another input
        if (corpus.empty()) break;
        const auto& o = corpus[Below(corpus.size())];
        if (o.empty()) break;
        // Keeps the slice inside the other input: with 10 bytes and from = 7, n is 1 to 3.
        size_t from = Below(o.size()), n = 1 + Below(o.size() - from);
        size_t at = Below(b.size() + 1);
        b.insert(b.begin() + static_cast<long>(at), o.begin() + static_cast<long>(from),
                 o.begin() + static_cast<long>(from + n));
        break;
      }
      case 2:
        b[Below(b.size())] ^= static_cast<uint8_t>(1u << Below(8));
        break;
      case 3:
        b[Below(b.size())] = static_cast<uint8_t>(rng_());
        break;
      case 4: {  // erase a range
        // At most 16 bytes and never past the end: with 5 bytes and at = 3, n is 1 or 2. This may
        // empty the buffer, so the next round looks at its size anew.
        size_t at = Below(b.size()), n = 1 + Below(std::min<size_t>(16, b.size() - at));
        b.erase(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
        break;
      }
      case 5: {  // duplicate a range
        size_t at = Below(b.size()), n = 1 + Below(std::min<size_t>(64, b.size() - at));
        // Copied out first, because a vector's insert must not be given a range of its own
        // elements.
        std::vector<uint8_t> chunk(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
        b.insert(b.begin() + static_cast<long>(Below(b.size() + 1)), chunk.begin(), chunk.end());
        break;
      }
      default: {  // an interesting value, little- or big-endian, 1 to 8 bytes wide
        uint64_t v = kInteresting[Below(std::size(kInteresting))];
        size_t w = size_t{1} << Below(4);
        if (b.size() < w) break;
        size_t at = Below(b.size() - w + 1);
        bool big = Below(2);
        for (size_t i = 0; i < w; ++i) {
          // Only the low w bytes are kept. For 0x7fff and w = 2 this writes ff 7f little-endian or
          // 7f ff big-endian; for w = 1 just ff.
          b[at + i] = static_cast<uint8_t>(v >> (8 * (big ? w - 1 - i : i)));
        }
        break;
      }
    }
  }

  std::mt19937_64 rng_;
};

}  // namespace

int main(int argc, char** argv) {
  kiv::startup::Init();
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  double max_seconds = 10;
  uint64_t runs = 0;  // 0: until the time is up
  // Random unless -seed is given; it is printed below so that a run can be repeated.
  uint64_t seed = std::random_device{}();
  std::vector<std::vector<uint8_t>> corpus;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("-max_total_time=", 0) == 0) {
      max_seconds = std::atof(a.c_str() + 16);
    } else if (a.rfind("-runs=", 0) == 0) {
      runs = std::strtoull(a.c_str() + 6, nullptr, 10);
    } else if (a.rfind("-seed=", 0) == 0) {
      seed = std::strtoull(a.c_str() + 6, nullptr, 10);
    } else if (std::filesystem::is_directory(a)) {
      for (const auto& e : std::filesystem::directory_iterator(a)) {
        if (e.is_regular_file()) corpus.push_back(ReadFile(e.path()));
      }
    } else if (std::filesystem::is_regular_file(a)) {
      corpus.push_back(ReadFile(a));
    }
  }
  // Registered before the first input runs, so a fault in an unmutated seed is dumped too.
  if (&__sanitizer_set_death_callback != nullptr) __sanitizer_set_death_callback(DumpCurrent);
  std::fprintf(stderr, "fuzz: seed %llu, %zu corpus inputs, %.0f s\n",
               static_cast<unsigned long long>(seed), corpus.size(), max_seconds);

  // Every seed input once as it is, then mutations.
  for (const auto& c : corpus) {
    current = c;
    LLVMFuzzerTestOneInput(current.data(), current.size());
  }
  Mutator m(seed);
  // The clock starts after the seed inputs, which all run whatever the limit is.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long>(max_seconds * 1000));
  uint64_t n = 0;
  for (;; ++n) {
    // With -runs the time limit is ignored. Otherwise the clock is read only every 64th run, to
    // keep its cost off fast targets; as n = 0 is checked too, a limit of 0 runs no mutations.
    if (runs ? n >= runs : (n % 64 == 0 && std::chrono::steady_clock::now() >= deadline)) break;
    // Takes the seeds in turn and starts from the original each time; mutated inputs are not kept,
    // since without coverage nothing tells which are worth it.
    current = corpus.empty() ? std::vector<uint8_t>() : corpus[n % corpus.size()];
    m.Mutate(current, corpus);
    LLVMFuzzerTestOneInput(current.data(), current.size());
  }
  std::fprintf(stderr, "fuzz: %llu runs, no fault\n", static_cast<unsigned long long>(n));
  return 0;
}
