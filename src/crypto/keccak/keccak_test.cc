/*
 * Tests the hash functions with known digests and split inputs, the sponge against OpenSSL, and
 * the pool from several threads. The state tests pin down the order of calls: Sum may come between
 * writes, a write after Read stops the process, and Reset opens the state again.
 */
#include "crypto/keccak/keccak.h"

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "formatting/hex.h"

namespace kiv::crypto::keccak {
namespace {

// The view borrows the text, which must outlive it.
std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string Hex(std::span<const uint8_t> b) { return formatting::HexEncode(b); }

// For a fixed-length hash outLen must be at least the digest size, since the final call writes the
// full digest whatever outLen says. For an extendable one it sets the output length.
std::vector<uint8_t> OpenSSLDigest(const char* name, std::span<const uint8_t> in, size_t outLen) {
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::vector<uint8_t> out(outLen);
  EVP_DigestInit_ex(ctx, md, nullptr);
  EVP_DigestUpdate(ctx, in.data(), in.size());
  if (EVP_MD_get_flags(md) & EVP_MD_FLAG_XOF) {
    EVP_DigestFinalXOF(ctx, out.data(), out.size());
  } else {
    EVP_DigestFinal_ex(ctx, out.data(), nullptr);
  }
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md);
  return out;
}

TEST(Keccak256, KnownDigests) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"", "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"},
      {"abc", "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Hex(Keccak256(Bytes(c.in))), c.want) << c.in;
    // The pooled path must give the same digest as the stack path.
    EXPECT_EQ(Hex(Keccak256Hash(Bytes(c.in))), c.want) << c.in;
  }
}

TEST(Keccak256, PiecesEqualWhole) {
  std::string msg(1000, 'x');
  // The cast wraps modulo 256, and as 7 is odd the message runs through every byte value.
  for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<char>(i * 7);
  Hash whole = Keccak256(Bytes(msg));
  // The cuts sit around the 136-byte block: 135 stops one byte short, 136 fills it exactly and 137
  // starts the next. 0 makes the first piece empty.
  for (size_t cut : {size_t{0}, size_t{1}, size_t{135}, size_t{136}, size_t{137}, size_t{999}}) {
    auto a = Bytes(msg).first(cut), b = Bytes(msg).subspan(cut);
    EXPECT_EQ(Keccak256({a, b}), whole) << cut;
    EXPECT_EQ(Keccak256Hash({a, b}), whole) << cut;
  }
}

// The permutation and padding checked against OpenSSL's SHA-3 and SHAKE,
// which share everything but the domain byte.
TEST(Sponge, MatchesOpenSSLSha3AndShake) {
  std::vector<uint8_t> msg(700);
  for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<uint8_t>(i * 31 + 5);
  // Takes each length up to 300, which passes the block ends at 136 and 272, then goes in steps of
  // 37.
  for (size_t n = 0; n <= msg.size(); n += (n < 300 ? 1 : 37)) {
    auto in = std::span<const uint8_t>(msg).first(n);
    Sponge sha3(136, 0x06);
    // Odd split so the partial-block path runs too.
    sha3.Write(in.first(n / 3));
    sha3.Write(in.subspan(n / 3));
    std::vector<uint8_t> got(32);
    sha3.Read(got);
    ASSERT_EQ(got, OpenSSLDigest("SHA3-256", in, 32)) << n;

    Sponge shake = Sponge::WithCapacity(64, 0x1f);
    shake.Write(in);
    std::vector<uint8_t> xof(300);
    shake.Read(std::span(xof).first(100));
    // The second read must continue the first one's stream. 300 bytes span three blocks, so the
    // permutation also runs between output blocks.
    shake.Read(std::span(xof).subspan(100));
    ASSERT_EQ(xof, OpenSSLDigest("SHAKE256", in, 300)) << n;
  }
}

TEST(KeccakState, SumLeavesStateAndReadAfterSum) {
  auto s = NewKeccakState();
  EXPECT_EQ(s->Size(), 32u);
  EXPECT_EQ(s->BlockSize(), 136u);
  s->Write(Bytes("ab"));
  // Taking a digest of "ab" here must not stop the next write from extending the input to "abc".
  auto first = s->Sum({});
  s->Write(Bytes("c"));
  EXPECT_EQ(Hex(s->Sum({})), "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45");
  EXPECT_NE(first, s->Sum({}));
  Hash out;
  s->Read(out);
  EXPECT_EQ(Hex(out), "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45");
  // After a reset the state takes input again, and reading at once gives the digest of the empty
  // string.
  s->Reset();
  s->Read(out);
  EXPECT_EQ(Hex(out), "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
}

TEST(KeccakState, WriteAfterReadStops) {
  // The block runs in a child process, so the panic does not end the test run. Read closes the
  // input even though nothing was written.
  EXPECT_DEATH(
      {
        KeccakState s;
        Hash h;
        s.Read(h);
        s.Write(Bytes("x"));
      },
      "keccak: write after read");
}

TEST(Keccak256Hash, PoolIsSafeAcrossThreads) {
  // The expected digest comes from the path without the pool.
  const Hash want = Keccak256(Bytes("abc"));
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  // 8 threads make 200 hashes each, 1600 in all, from one pool. A state handed to two threads at
  // once would mix their inputs and could spoil a digest.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i)
        if (Keccak256Hash({Bytes("a"), Bytes("bc")}) != want) ++bad;
    });
  }
  // Joining comes before the count is read, and keeps want and bad alive while the threads use
  // them by reference.
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace kiv::crypto::keccak
