// Keys: signing, key construction, recovery, BIP-39 seeds, BIP-32 paths and
// Keccak-256 (beside OpenSSL's SHA3-256 of the same input: same permutation,
// so the sponge should stay within 1.5x of it).
#include <benchmark/benchmark.h>

#include <vector>

#include <openssl/evp.h>

#include "bip32/bip32.h"
#include "bip39/bip39.h"
#include "crypto/keccak/keccak.h"
#include "crypto/secp256k1/secp256k1.h"

namespace {

namespace secp = kiv::crypto::secp256k1;

// Times key operations on fixed inputs, so that runs can be compared. Payload supplies digests,
// seeds and hash input, and TestKey the private key; both are called before the timed loops.
std::vector<uint8_t> Payload(size_t n) {
  std::vector<uint8_t> p(n);
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(i * 31 + 7);
  return p;
}

// The repeated byte gives a scalar that is neither zero nor above the curve order, as a private
// key requires.
secp::PrivateKey TestKey() { return *secp::ToPrivateKey(std::vector<uint8_t>(32, 0x42)); }

void BM_SignHash(benchmark::State& state) {
  auto key = TestKey();
  auto digest = Payload(32);
  for (auto _ : state) benchmark::DoNotOptimize(key.SignHashArray(digest));
}
BENCHMARK(BM_SignHash);

void BM_ToPrivateKey(benchmark::State& state) {
  std::vector<uint8_t> raw(32, 0x42);
  for (auto _ : state) benchmark::DoNotOptimize(secp::ToPrivateKey(raw));
}
BENCHMARK(BM_ToPrivateKey);

void BM_Recover(benchmark::State& state) {
  auto key = TestKey();
  auto digest = Payload(32);
  // Signed once outside the loop, so that only the recovery is timed.
  auto sig = *key.SignHashArray(digest);
  for (auto _ : state) benchmark::DoNotOptimize(secp::RecoverPublicKeyFromHash(digest, sig));
}
BENCHMARK(BM_Recover);

void BM_Bip39NewSeed(benchmark::State& state) {
  const char* mnemonic =
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
  for (auto _ : state) benchmark::DoNotOptimize(kiv::bip39::NewSeed(mnemonic, ""));
}
BENCHMARK(BM_Bip39NewSeed);

void BM_Bip32FundingPath(benchmark::State& state) {
  // 64 bytes, the length of a BIP-39 seed.
  auto seed = Payload(64);
  constexpr uint32_t h = kiv::bip32::FirstHardenedChild;
  for (auto _ : state) {
    auto k = kiv::bip32::NewMasterKey(seed);
    // Walks m/44'/9000'/0'/0/5, each child becoming the parent of the next. Adding h marks the
    // first three steps as hardened, and the last two are normal derivations.
    for (uint32_t i : {44 + h, 9000 + h, h, 0u, 5u}) k = k->NewChildKey(i);
    benchmark::DoNotOptimize(k);
  }
}
BENCHMARK(BM_Bip32FundingPath);

void BM_Keccak256(benchmark::State& state) {
  auto p = Payload(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(kiv::crypto::keccak::Keccak256Hash(p));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
// 32 bytes fit in one 136-byte block, so one permutation is timed; 1 MiB takes 7,711.
BENCHMARK(BM_Keccak256)->Arg(32)->Arg(1 << 20);

void BM_OpenSSLSha3_256(benchmark::State& state) {
  auto p = Payload(static_cast<size_t>(state.range(0)));
  // Fetched once, which keeps OpenSSL's algorithm lookup out of the timed loop.
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA3-256", nullptr);
  unsigned char out[32];
  for (auto _ : state) {
    unsigned int len = 0;
    EVP_Digest(p.data(), p.size(), out, &len, md, nullptr);
    benchmark::DoNotOptimize(out);
  }
  EVP_MD_free(md);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_OpenSSLSha3_256)->Arg(32)->Arg(1 << 20);

}  // namespace
