#include "ethdata/core/types/hashing.h"

#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "crypto/keccak/keccak.h"

namespace kiv::ethdata::core::types {
namespace {

using crypto::keccak::KeccakState;

class StatePool {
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
    return crypto::keccak::NewKeccakState();
  }
  void Put(std::unique_ptr<KeccakState> s) {
    std::lock_guard lock(mu_);
    if (free_.size() < 64) free_.push_back(std::move(s));
  }

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<KeccakState>> free_;
};

StatePool& statePool() {
  static StatePool* pool = new StatePool();  // never destroyed: used until exit
  return *pool;
}

// The encoder's sink: everything written goes into the hasher.
class HashWriter final : public rlp::Writer {
 public:
  explicit HashWriter(KeccakState& s) : s_(s) {}
  Result<size_t> Write(std::span<const uint8_t> p) override {
    s_.Write(p);
    return p.size();
  }

 private:
  KeccakState& s_;
};

template <class Fill>
ethcommon::Hash hashWith(Fill fill) {
  auto s = statePool().Get();
  s->Reset();
  fill(*s);
  std::array<uint8_t, 32> out;
  s->Read(out);
  statePool().Put(std::move(s));
  return ethcommon::Hash(out);
}

}  // namespace

ethcommon::Hash rlpHash(const void* v, const rlp::Type& t) {
  return hashWith([&](KeccakState& s) {
    HashWriter w(s);
    (void)rlp::Encode(w, v, t);
  });
}

ethcommon::Hash rlpHashBytes(std::span<const uint8_t> b) {
  return hashWith([&](KeccakState& s) { s.Write(b); });
}

}  // namespace kiv::ethdata::core::types
