/*
 * Each thread draws from its own generator, seeded from the process seed and the thread's stream
 * number. SeedRand touches no stream directly: it raises a generation count, and each stream
 * reseeds itself when its next draw sees a different count.
 */
#include "qebdb/y/rand.h"

#include <atomic>

namespace kiv::qebdb::y {

namespace {

std::atomic<uint64_t> processSeed{0x853c49e6748fea9bull};
std::atomic<uint64_t> seedGeneration{1};
std::atomic<uint64_t> nextStream{0};

uint64_t Mix(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

struct Stream {
  // Differs from the starting seedGeneration of 1, so a new stream is seeded at its first draw.
  uint64_t generation = 0;
  uint64_t id = nextStream.fetch_add(1, std::memory_order_relaxed);
  Rand r{0};
};

Rand& ThreadRand() {
  thread_local Stream s;
  const uint64_t g = seedGeneration.load(std::memory_order_acquire);
  if (s.generation != g) {
    s.generation = g;
    // Mix(0) is 0, so without the + 1 stream 0 would add nothing to the process seed.
    s.r = Rand(Mix(processSeed.load(std::memory_order_relaxed) + Mix(s.id + 1)));
  }
  return s.r;
}

}  // namespace

uint64_t Rand::Uint64n(uint64_t n) {
  // Rejection keeps the result uniform.
  const uint64_t limit = UINT64_MAX - UINT64_MAX % n;
  // For n = 10, UINT64_MAX % 10 is 5, which makes limit a multiple of 10; draws from limit up are
  // thrown away, as they would favour the low remainders.
  uint64_t v;
  do {
    v = Uint64();
  } while (v >= limit);
  return v % n;
}

void SeedRand(uint64_t seed) {
  processSeed.store(seed, std::memory_order_relaxed);
  // Raised after the seed is stored, with release order, so a thread that sees the new generation
  // also sees its seed.
  seedGeneration.fetch_add(1, std::memory_order_release);
}

uint32_t RandUint32() { return ThreadRand().Uint32(); }
uint64_t RandUint64() { return ThreadRand().Uint64(); }
uint64_t RandUint64n(uint64_t n) { return ThreadRand().Uint64n(n); }

}  // namespace kiv::qebdb::y
