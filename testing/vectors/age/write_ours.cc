// Writes age files with the project's library, and the key texts that open
// them, into the given directory as vectors.json and *.age, for
// check_ours.mjs to decrypt with independent code.
//   kiv_age_write_vectors testing/vectors/age/ours
#include <openssl/sha.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "age/age.h"
#include "age/hybrid.h"
#include "age/x25519.h"
#include "age/xwing.h"
#include "startup/startup.h"

namespace {

using namespace kiv;

// The i * 7 term repeats every 256 bytes and i >> 9 shifts the pattern every 512. Byte 0 is 0 but
// byte 65536 is 128, so swapped or repeated 64 KiB chunks change the hash.
std::vector<uint8_t> Plain(size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  return b;
}

// The two-digit format keeps leading zeros, so byte 10 gives "0a" and the result always has 64
// characters.
std::string Sha256Hex(const std::vector<uint8_t>& b) {
  uint8_t d[32];
  SHA256(b.data(), b.size(), d);
  std::string s;
  for (uint8_t c : d) {
    char h[3];
    std::snprintf(h, sizeof h, "%02x", c);
    s += h;
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: kiv_age_write_vectors DIR\n";
    return 2;
  }
  startup::Init();
  const std::string dir = argv[1];
  // The identities are new on every run, so vectors.json and the .age files match only when they
  // come from the same run.
  auto x1 = *age::GenerateX25519Identity();
  auto x2 = *age::GenerateX25519Identity();
  auto w1 = *age::GenerateXWingIdentity();
  auto h1 = *age::GenerateHybridIdentity();
  nlohmann::json keys = nlohmann::json::array();
  keys.push_back({{"kind", "x25519"}, {"identity", x1->String()}, {"recipient", x1->Recipient()->String()}});
  keys.push_back({{"kind", "x25519"}, {"identity", x2->String()}, {"recipient", x2->Recipient()->String()}});
  keys.push_back({{"kind", "xwing"}, {"identity", w1->String()}, {"recipient", w1->Recipient()->String()}});
  keys.push_back({{"kind", "hybrid"}, {"identity", h1->String()}, {"recipient", h1->Recipient()->String()}});

  nlohmann::json files = nlohmann::json::array();
  auto add = [&](const std::string& name, std::vector<std::shared_ptr<age::Recipient>> rs, size_t size,
                 const std::string& identity) {
    auto pt = Plain(size);
    std::vector<uint8_t> out;
    age::internal::format::VectorWriter w(out);
    auto ew = age::Encrypt(w, rs);
    // Close writes the final chunk, so out is complete only after it succeeds. A failure exits
    // before vectors.json is written.
    if (!ew || !(*ew)->Write(pt) || !(*ew)->Close()) {
      std::cerr << "encrypt " << name << " failed\n";
      std::exit(1);
    }
    std::ofstream(dir + "/" + name + ".age", std::ios::binary)
        .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    files.push_back({{"file", name + ".age"},
                     {"plaintext_size", size},
                     {"plaintext_sha256", Sha256Hex(pt)},
                     {"identities", {identity}}});
  };
  // The sizes sit on the edges of age's 65536-byte chunks: no data, exactly one full chunk, and
  // one byte more, which forces a second chunk.
  add("x25519_empty", {x1->Recipient()}, 0, x1->String());
  add("x25519_one_chunk", {x1->Recipient()}, 65536, x1->String());
  add("x25519_two_chunks", {x1->Recipient()}, 65537, x1->String());
  // Only the second recipient's identity is recorded, so a reader must get past the first
  // recipient's stanza to open the file.
  add("x25519_second_recipient", {x1->Recipient(), x2->Recipient()}, 100, x2->String());
  add("xwing_two_chunks", {w1->Recipient()}, 65537, w1->String());
  add("hybrid_two_chunks", {h1->Recipient()}, 65537, h1->String());
  // Likewise, the listed identity belongs to the second recipient, this time with two different
  // recipient kinds in one header.
  add("hybrid_and_xwing", {h1->Recipient(), w1->Recipient()}, 100, w1->String());
  std::ofstream(dir + "/vectors.json") << nlohmann::json{{"keys", keys}, {"files", files}}.dump(1) << "\n";
  std::cout << "wrote " << files.size() << " files\n";
  return 0;
}
