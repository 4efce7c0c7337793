// RLP encoding and decoding of a block-header-sized record and of a list of
// 1,000 byte strings, beside a plain copy of the same bytes.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <optional>
#include <tuple>
#include <vector>

#include "ethcommon/types.h"
#include "ethdata/rlp/rlp.h"

namespace {

namespace rlp = kiv::ethdata::rlp;
using kiv::ethcommon::Address;
using kiv::ethcommon::Hash;

// The fields of a 16-item header.
struct Header {
  Hash ParentHash, UncleHash;
  Address Coinbase;
  Hash Root, TxHash, ReceiptHash;
  std::array<uint8_t, 256> Bloom{};
  // Empty until MakeHeader fills them. BM_HeaderEncodeByHand dereferences them without a test, so
  // they have to be set there.
  std::optional<mpz_class> Difficulty, Number;
  uint64_t GasLimit = 0, GasUsed = 0, Time = 0;
  std::vector<uint8_t> Extra;
  Hash MixDigest;
  std::array<uint8_t, 8> Nonce{};
  std::optional<mpz_class> BaseFee;

  // Ties each name to its member, in the order the items are encoded. BM_HeaderEncodeByHand
  // repeats this order by hand, so a field added or moved here has to change there too, or the two
  // benchmarks no longer encode the same header.
  static constexpr auto Fields() {
    using H = Header;
    return std::tuple{
        rlp::Field("ParentHash", &H::ParentHash), rlp::Field("UncleHash", &H::UncleHash),
        rlp::Field("Coinbase", &H::Coinbase),     rlp::Field("Root", &H::Root),
        rlp::Field("TxHash", &H::TxHash),         rlp::Field("ReceiptHash", &H::ReceiptHash),
        rlp::Field("Bloom", &H::Bloom),           rlp::Field("Difficulty", &H::Difficulty),
        rlp::Field("Number", &H::Number),         rlp::Field("GasLimit", &H::GasLimit),
        rlp::Field("GasUsed", &H::GasUsed),       rlp::Field("Time", &H::Time),
        rlp::Field("Extra", &H::Extra),           rlp::Field("MixDigest", &H::MixDigest),
        rlp::Field("Nonce", &H::Nonce),           rlp::Field("BaseFee", &H::BaseFee, "optional"),
    };
  }
};

Header MakeHeader() {
  Header h;
  std::array<uint8_t, 32> b{};
  // Gives 32 different non-zero bytes, from 1 at index 0 to 31 * 7 + 1 = 218 at index 31, with no
  // wrap.
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
  h.ParentHash = h.UncleHash = h.Root = h.TxHash = h.ReceiptHash = h.MixDigest = Hash(b);
  h.Bloom.fill(0x5a);
  h.Difficulty = mpz_class(1);
  h.Number = mpz_class(12345678);
  h.GasLimit = 15000000;
  h.GasUsed = 7654321;
  h.Time = 1700000000;
  h.Extra.assign(32, 0xee);
  h.BaseFee = mpz_class(25000000000);
  return h;
}

std::vector<std::vector<uint8_t>> MakeList() {
  std::vector<std::vector<uint8_t>> l(1000);
  // The fill byte wraps at 256, so entry 256 holds zeros like entry 0. In RLP a 32-byte string
  // takes one prefix byte, so the list encodes to 1,000 * 33 bytes plus a 3-byte list header,
  // 33,003 in all.
  for (size_t i = 0; i < l.size(); ++i) l[i].assign(32, static_cast<uint8_t>(i));
  return l;
}

template <class T>
void Encode(benchmark::State& state, const T& v) {
  // Holds the encoded size after the loop. v does not change, so the last pass stands for all of
  // them.
  size_t n = 0;
  for (auto _ : state) {
    auto b = rlp::EncodeToBytes(v);
    n = b->size();
    benchmark::DoNotOptimize(b->data());
  }
  // Encode, Decode and Copy all count encoded bytes, which makes their rates directly comparable.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

template <class T>
void Decode(benchmark::State& state, const T& v) {
  auto enc = *rlp::EncodeToBytes(v);
  // Lives across iterations, so every pass after the first decodes into a value that is already
  // filled.
  T out;
  for (auto _ : state) {
    auto r = rlp::DecodeBytes(enc, &out);
    if (!r) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(&out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * enc.size()));
}

template <class T>
void Copy(benchmark::State& state, const T& v) {
  auto enc = *rlp::EncodeToBytes(v);
  // Allocated before the loop, so that only the copy itself is timed.
  std::vector<uint8_t> dst(enc.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), enc.data(), enc.size());
    benchmark::DoNotOptimize(dst.data());
    // Makes the compiler assume that the copied bytes are read, so it can't drop the memcpy.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * enc.size()));
}

// The header is a temporary that lives until Encode returns, and building it falls outside the
// timed loop.
void BM_HeaderEncode(benchmark::State& s) { Encode(s, MakeHeader()); }
void BM_HeaderDecode(benchmark::State& s) { Decode(s, MakeHeader()); }
void BM_HeaderMemcpy(benchmark::State& s) { Copy(s, MakeHeader()); }

// The same header written by hand through an EncoderBuffer, as a generated
// encoder would.
void BM_HeaderEncodeByHand(benchmark::State& state) {
  Header h = MakeHeader();
  for (auto _ : state) {
    // No destination is given; the result is fetched with ToBytes. A new buffer is made on each
    // pass, so its set-up is part of the measured time.
    rlp::EncoderBuffer w(nullptr);
    // List opens the outer list, and the value it returns has to go to ListEnd once the last item
    // is written.
    size_t l = w.List();
    for (const Hash* x : {&h.ParentHash, &h.UncleHash}) w.WriteBytes(x->span());
    w.WriteBytes(h.Coinbase.span());
    for (const Hash* x : {&h.Root, &h.TxHash, &h.ReceiptHash}) w.WriteBytes(x->span());
    w.WriteBytes(h.Bloom);
    w.WriteBigInt(*h.Difficulty);
    w.WriteBigInt(*h.Number);
    w.WriteUint64(h.GasLimit);
    w.WriteUint64(h.GasUsed);
    w.WriteUint64(h.Time);
    w.WriteBytes(h.Extra);
    w.WriteBytes(h.MixDigest.span());
    w.WriteBytes(h.Nonce);
    w.WriteBigInt(*h.BaseFee);
    w.ListEnd(l);
    auto b = w.ToBytes();
    benchmark::DoNotOptimize(b.data());
  }
}

void BM_List1000Encode(benchmark::State& s) { Encode(s, MakeList()); }
void BM_List1000Decode(benchmark::State& s) { Decode(s, MakeList()); }
void BM_List1000Memcpy(benchmark::State& s) { Copy(s, MakeList()); }

BENCHMARK(BM_HeaderEncode);
BENCHMARK(BM_HeaderEncodeByHand);
BENCHMARK(BM_HeaderDecode);
BENCHMARK(BM_HeaderMemcpy);
BENCHMARK(BM_List1000Encode);
BENCHMARK(BM_List1000Decode);
BENCHMARK(BM_List1000Memcpy);

}  // namespace
