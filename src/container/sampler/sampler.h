// The process-wide random sampler source: a 32-bit Mersenne Twister seeded
// from the clock at start-up. Not for cryptographic use.
#ifndef KIV_CONTAINER_SAMPLER_SAMPLER_H_
#define KIV_CONTAINER_SAMPLER_SAMPLER_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <random>

namespace kiv::container::sampler {

class Source {
 public:
  virtual ~Source() = default;
  virtual uint64_t Uint64() = 0;
};

// MT19937 with its published initialisation; two 32-bit outputs per draw,
// the first in the high half.
class MTSource final : public Source {
 public:
  explicit MTSource(uint32_t seed) : mt_(seed) {}
  uint64_t Uint64() override {
    uint64_t hi = mt_();
    return (hi << 32) | mt_();
  }

 private:
  std::mt19937 mt_;
};

struct rng {
  std::mutex lock;
  std::unique_ptr<Source> source;

  uint64_t Uint64() {
    std::lock_guard g(lock);
    return source->Uint64();
  }
};

// The low 32 bits of the current time in nanoseconds since the epoch.
uint32_t ClockSeed();

extern rng globalRNG;

void Init();

}  // namespace kiv::container::sampler

#endif  // KIV_CONTAINER_SAMPLER_SAMPLER_H_
