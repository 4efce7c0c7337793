// Pseudo-random numbers: a process-wide generator that any task may use
// without locking (each task draws from its own stream, derived from the
// process seed), and a seedable generator for one owner.
#ifndef KIV_QEBDB_Y_RAND_H_
#define KIV_QEBDB_Y_RAND_H_

#include <cstdint>

namespace kiv::qebdb::y {

// A small, fast generator (not for secrets); one owner at a time.
class Rand {
 public:
  explicit Rand(uint64_t seed) : s_(seed) {}
  uint64_t Uint64() {
    s_ += 0xa0761d6478bd642full;
    const __uint128_t m = static_cast<__uint128_t>(s_) * (s_ ^ 0xe7037ed1a0b428dbull);
    return static_cast<uint64_t>(m >> 64) ^ static_cast<uint64_t>(m);
  }
  uint32_t Uint32() { return static_cast<uint32_t>(Uint64() >> 32); }
  // Uniform in [0, n); n > 0.
  uint64_t Uint64n(uint64_t n);
  // Uniform in [0, 1).
  double Float64() { return static_cast<double>(Uint64() >> 11) * 0x1.0p-53; }

 private:
  uint64_t s_;
};

// Reseeds the process-wide generator; every task's stream restarts from
// the new seed at its next draw. Start-up seeds it with the current time in
// nanoseconds.
void SeedRand(uint64_t seed);

uint32_t RandUint32();
uint64_t RandUint64();
// Uniform in [0, n); n > 0.
uint64_t RandUint64n(uint64_t n);

}  // namespace kiv::qebdb::y

#endif  // KIV_QEBDB_Y_RAND_H_
