/*
 * Hashes RLP encodings and raw bytes with pooled Keccak states. Both entry points pass hashWith a
 * callback that feeds the state; hashWith then reads the digest and returns the state to the pool.
 */
#include "ethdata/core/types/hashing.h"

#include <array>
#include <memory>

#include "crypto/keccak/keccak.h"

namespace kiv::ethdata::core::types {
namespace {

using crypto::keccak::KeccakState;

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
  auto s = crypto::keccak::TakePooledState();
  fill(*s);
  std::array<uint8_t, 32> out;
  s->Read(out);
  crypto::keccak::ReturnPooledState(std::move(s));
  return ethcommon::Hash(out);
}

}  // namespace

Result<ethcommon::Hash> rlpHash(const void* v, const rlp::Type& t) {
  Result<void> r;
  ethcommon::Hash h = hashWith([&](KeccakState& s) {
    HashWriter w(s);
    r = rlp::Encode(w, v, t);
  });
  // An encoding error leaves the callback through r, so the state still goes back to the pool; h
  // then covers at most a partial encoding and is dropped.
  if (!r) return Fail(r.error());
  return h;
}

ethcommon::Hash rlpHashBytes(std::span<const uint8_t> b) {
  return hashWith([&](KeccakState& s) { s.Write(b); });
}

}  // namespace kiv::ethdata::core::types
