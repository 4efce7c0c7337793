// age payload throughput beside OpenSSL's raw ChaCha20-Poly1305 over the same
// data in 64 KiB chunks, for 1 MiB and 256 MiB. The 256 MiB plaintext is a
// 1 MiB buffer written 256 times, so the benchmark itself stays small; the
// "heap_peak" counter is the most heap the library held at once during one
// encryption or decryption, which stays constant whatever the size.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <new>
#include <vector>

#include "age/age.h"
#include "age/x25519.h"

namespace {

// Live and peak bytes of operator new, for the heap_peak counter.
std::atomic<size_t> g_live{0}, g_peak{0};

}  // namespace

// Puts a 16-byte header holding the requested size in front of each block, so that operator delete
// can later subtract the same amount. Only the requested bytes are counted: new(100) takes 116
// bytes from malloc, adds 100 to g_live and returns the address 16 bytes in. Memory that C code
// takes straight from malloc does not pass through here.
void* operator new(size_t n) {
  // The header is 16 bytes although a size_t needs fewer, so that the returned address keeps the
  // 16-byte alignment malloc gives on common 64-bit platforms.
  void* p = std::malloc(n + 16);
  if (p == nullptr) throw std::bad_alloc();
  *static_cast<size_t*>(p) = n;
  const size_t live = g_live.fetch_add(n) + n;
  size_t peak = g_peak.load();
  // Raises the peak without a lock. A failed exchange reloads peak, so the loop ends once this
  // thread has stored its value or another has stored one at least as high.
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return static_cast<char*>(p) + 16;
}
void operator delete(void* p) noexcept {
  // Deleting null is legal and must stop here, since there is no header in front of it to read.
  if (p == nullptr) return;
  void* base = static_cast<char*>(p) - 16;
  // The size has to be read before free, which gives up the header along with the block.
  g_live.fetch_sub(*static_cast<size_t*>(base));
  std::free(base);
}
// The size argument is ignored because the header already records it; both forms must undo the
// same operator new.
void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace {

using namespace kiv;

constexpr size_t kMiB = 1 << 20;
constexpr size_t kChunk = 64 * 1024;

const std::vector<uint8_t>& Buffer() {
  static const std::vector<uint8_t> b = [] {
    std::vector<uint8_t> v(kMiB);
    // The cast keeps the low byte, so the pattern repeats every 256 bytes: i = 37 gives 259,
    // stored as 3.
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i * 7);
    return v;
  }();
  return b;
}

// Accepts whatever the encryption writes and keeps only the byte count, so output storage adds
// neither time nor heap to the figures.
class Discard final : public age::Writer {
 public:
  Result<size_t> Write(std::span<const uint8_t> p) override {
    n += p.size();
    return p.size();
  }
  size_t n = 0;
};

// An encrypted file of the given size and its identity, made once.
struct Encrypted {
  std::shared_ptr<age::Identity> id;
  std::vector<uint8_t> file;
};

// Encrypts on the first request for a size and returns the stored result afterwards. The library
// may call a benchmark function several times while it settles the iteration count, and without
// the cache each call would encrypt the file again. References into a std::map survive later
// insertions, so an earlier result stays valid. The size must be a multiple of 1 MiB, since whole
// buffers are written; 0 writes no payload.
const Encrypted& FileOf(size_t size) {
  static std::map<size_t, Encrypted> cache;
  auto it = cache.find(size);
  if (it != cache.end()) return it->second;
  Encrypted e;
  auto x = *age::GenerateX25519Identity();
  e.id = x;
  age::internal::format::VectorWriter w(e.file);
  std::vector<std::shared_ptr<age::Recipient>> rs{x->Recipient()};
  auto ew = *age::Encrypt(w, rs);
  for (size_t done = 0; done < size; done += kMiB) (void)ew->Write(Buffer());
  (void)ew->Close();
  // The file is moved into the cache only after Close, when the encryption has finished writing to
  // it.
  return cache.emplace(size, std::move(e)).first->second;
}

void SetCounters(benchmark::State& state, size_t size, size_t peak) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  state.counters["heap_peak"] = static_cast<double>(peak);
}

void BM_Encrypt(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0)) * kMiB;
  auto x = *age::GenerateX25519Identity();
  std::vector<std::shared_ptr<age::Recipient>> rs{x->Recipient()};
  size_t peak = 0;
  for (auto _ : state) {
    Discard d;
    // Taken after the recipients and the sink exist, so subtracting it leaves just the heap growth
    // since this point. The peak is lowered to the same value, or an earlier, larger run would
    // still show.
    const size_t before = g_live.load();
    g_peak.store(before);
    auto ew = *age::Encrypt(d, rs);
    for (size_t done = 0; done < size; done += kMiB) (void)ew->Write(Buffer());
    (void)ew->Close();
    ew.reset();
    // Overwritten in each iteration, so the counter reports the last one.
    peak = g_peak.load() - before;
    benchmark::DoNotOptimize(d.n);
  }
  SetCounters(state, size, peak);
}
// With 0 the write loop does not run, which leaves the fixed cost of Encrypt and Close.
BENCHMARK(BM_Encrypt)->Arg(0)->Arg(1)->Arg(256)->Unit(benchmark::kMillisecond);

void BM_Decrypt(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0)) * kMiB;
  const Encrypted& e = FileOf(size);
  std::vector<uint8_t> buf(kChunk);
  size_t peak = 0;
  for (auto _ : state) {
    std::vector<std::shared_ptr<age::Identity>> ids{e.id};
    // A new reader for each iteration, so that every decryption starts at the beginning of the
    // file.
    age::internal::format::SpanReader src(e.file);
    const size_t before = g_live.load();
    g_peak.store(before);
    auto dr = *age::Decrypt(src, ids);
    size_t got = 0;
    // Read signals the end through a result without a value, just as it would a failure. The total
    // is therefore compared with the size below: stopping after one 64 KiB chunk of a 1 MiB file
    // would leave 65,536 against 1,048,576.
    for (;;) {
      auto n = dr->Read(buf);
      if (!n) break;
      got += *n;
    }
    dr.reset();
    peak = g_peak.load() - before;
    if (got != size) state.SkipWithError("short read");
  }
  SetCounters(state, size, peak);
}
BENCHMARK(BM_Decrypt)->Arg(0)->Arg(1)->Arg(256)->Unit(benchmark::kMillisecond);

// OpenSSL alone: the key set once, each 64 KiB chunk sealed in place under
// its own nonce, as the payload does.
void BM_RawSeal(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0)) * kMiB;
  // A copy, because sealing in place overwrites the data and Buffer() is shared.
  std::vector<uint8_t> buf = Buffer();
  uint8_t key[32] = {1}, nonce[12] = {}, tag[16];
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, key, nullptr);
  for (auto _ : state) {
    uint64_t counter = 0;
    for (size_t done = 0; done < size; done += kMiB) {
      for (size_t off = 0; off < kMiB; off += kChunk) {
        // Writes the counter big-endian into bytes 3 to 10 and leaves the others zero: 258 puts 1
        // in byte 9 and 2 in byte 10.
        for (int i = 0; i < 8; ++i) nonce[10 - i] = static_cast<uint8_t>(counter >> (8 * i));
        ++counter;
        int len = 0;
        // The null cipher and key keep those set before the loop, so only the nonce changes.
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce);
        EVP_EncryptUpdate(ctx, buf.data() + off, &len, buf.data() + off, static_cast<int>(kChunk));
        EVP_EncryptFinal_ex(ctx, buf.data() + off + len, &len);
        // The tag can be fetched only after the Final call has completed the chunk.
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag);
        benchmark::DoNotOptimize(tag);
      }
    }
  }
  EVP_CIPHER_CTX_free(ctx);
  SetCounters(state, size, 0);
}
BENCHMARK(BM_RawSeal)->Arg(1)->Arg(256)->Unit(benchmark::kMillisecond);

// Opens N MiB of sealed chunks held in memory, as the decryption reads its
// file from memory, each into one 64 KiB buffer.
void BM_RawOpen(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0)) * kMiB;
  const size_t chunks = size / kChunk;
  uint8_t key[32] = {1}, nonce[12] = {};
  auto setNonce = [&](size_t c) {
    for (int i = 0; i < 8; ++i) nonce[10 - i] = static_cast<uint8_t>(c >> (8 * i));
  };
  // Each chunk is followed by its 16-byte tag, a stride of 65,552 bytes; 1 MiB makes 16 chunks and
  // 1,048,832 bytes.
  std::vector<uint8_t> sealed(chunks * (kChunk + 16));
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, key, nullptr);
  for (size_t c = 0; c < chunks; ++c) {
    uint8_t* out = sealed.data() + c * (kChunk + 16);
    int len = 0;
    setNonce(c);
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce);
    // Buffer() holds 16 chunks, so the index wraps: chunk 17 is sealed from the plaintext at
    // offset 65,536.
    EVP_EncryptUpdate(ctx, out, &len, Buffer().data() + (c % 16) * kChunk, static_cast<int>(kChunk));
    EVP_EncryptFinal_ex(ctx, nullptr, &len);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, out + kChunk);
  }
  EVP_CIPHER_CTX_free(ctx);
  ctx = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, key, nullptr);
  std::vector<uint8_t> out(kChunk);
  for (auto _ : state) {
    for (size_t c = 0; c < chunks; ++c) {
      uint8_t* in = sealed.data() + c * (kChunk + 16);
      int len = 0;
      setNonce(c);
      EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce);
      EVP_DecryptUpdate(ctx, out.data(), &len, in, static_cast<int>(kChunk));
      // The expected tag must be set before Final, which compares it and returns 1 only on a
      // match.
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, in + kChunk);
      if (EVP_DecryptFinal_ex(ctx, out.data() + len, &len) != 1) state.SkipWithError("open failed");
      benchmark::DoNotOptimize(out.data());
    }
  }
  EVP_CIPHER_CTX_free(ctx);
  SetCounters(state, size, 0);
}
BENCHMARK(BM_RawOpen)->Arg(1)->Arg(256)->Unit(benchmark::kMillisecond);

}  // namespace
