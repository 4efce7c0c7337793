/*
 * Computes Keccak-256 either with a state on the stack or with one borrowed from a process-wide
 * pool guarded by a mutex. Both paths absorb the pieces in order and squeeze 32 bytes. A pooled
 * state is reset when it is returned and again when it is taken, so no input carries over into the
 * next hash.
 */
#include "crypto/keccak/keccak.h"

#include <mutex>

namespace kiv::crypto::keccak {
namespace {

// Thread-safe pool of states; an empty pool makes a fresh one.
class HasherPool {
 public:
  std::unique_ptr<KeccakState> Get() {
    {
      std::lock_guard lock(mu_);
      if (!free_.empty()) {
        auto s = std::move(free_.back());
        free_.pop_back();
        return s;
      }
    }
    // Made after the lock is released, so allocation does not hold up other threads.
    return NewKeccakState();
  }
  void Put(std::unique_ptr<KeccakState> s) {
    s->Reset();
    std::lock_guard lock(mu_);
    // Bounded so a burst of threads does not pin memory forever.
    if (free_.size() < 64) free_.push_back(std::move(s));
  }

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<KeccakState>> free_;
};

HasherPool& hasherPool() {
  static HasherPool* pool = new HasherPool();  // never destroyed: used until exit
  return *pool;
}

}  // namespace

std::vector<uint8_t> KeccakState::Sum(std::span<const uint8_t> prefix) const {
  std::vector<uint8_t> out(prefix.begin(), prefix.end());
  // Reading pads the sponge and ends its input, so it is done on a copy and sponge_ can still take
  // more writes.
  Sponge copy = sponge_;
  out.resize(prefix.size() + DigestLength);
  copy.Read(std::span(out).subspan(prefix.size()));
  return out;
}

std::unique_ptr<KeccakState> NewKeccakState() { return std::make_unique<KeccakState>(); }

Hash Keccak256(std::initializer_list<std::span<const uint8_t>> data) {
  KeccakState s;
  for (auto d : data) s.Write(d);
  Hash h;
  s.Read(h);
  return h;
}

// The braces choose the initializer_list overload; a plain data argument would make this function
// call itself.
Hash Keccak256(std::span<const uint8_t> data) { return Keccak256({data}); }

// The caller owns the state until it hands it back; one that is not handed back is freed by its
// unique_ptr.
std::unique_ptr<KeccakState> TakePooledState() {
  auto s = hasherPool().Get();
  s->Reset();
  return s;
}

void ReturnPooledState(std::unique_ptr<KeccakState> s) { hasherPool().Put(std::move(s)); }

Hash Keccak256Hash(std::initializer_list<std::span<const uint8_t>> data) {
  auto s = TakePooledState();
  for (auto d : data) s->Write(d);
  Hash h;
  s->Read(h);
  ReturnPooledState(std::move(s));
  return h;
}

Hash Keccak256Hash(std::span<const uint8_t> data) { return Keccak256Hash({data}); }

}  // namespace kiv::crypto::keccak
