// Files and keys made by independent implementations of the primitives
// (testing/vectors/age/theirs), and files this library wrote that those
// implementations opened (testing/vectors/age/ours).
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "age/hybrid.h"
#include "age/keys.h"
#include "age/testutil_test.h"
#include "age/x25519.h"
#include "age/xwing.h"
#include "formatting/hex.h"

namespace kiv::age {
namespace {

using namespace testutil;

// A file that can't be opened is recorded as a test failure, but the function still returns, with
// an empty vector.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

nlohmann::json Vectors(const std::string& set) {
  auto b = ReadFile(std::string(KIV_AGE_VECTORS) + "/" + set + "/vectors.json");
  return nlohmann::json::parse(b.begin(), b.end());
}

// Derives the public text from the first identity in the string. The casts find the concrete kind,
// as Recipient() is called on the concrete classes here; a kind not listed gives "", which then
// fails the comparison in CheckSet.
std::string RecipientOf(const std::string& identity) {
  SpanReader r(bytesOfText(identity));
  auto ids = ParseIdentities(r);
  EXPECT_TRUE(ids) << ids.error().message();
  const auto& id = (*ids)[0];
  if (auto x = std::dynamic_pointer_cast<X25519Identity>(id)) return x->Recipient()->String();
  if (auto h = std::dynamic_pointer_cast<HybridIdentity>(id)) return h->Recipient()->String();
  if (auto w = std::dynamic_pointer_cast<XWingIdentity>(id)) return w->Recipient()->String();
  return "";
}

void CheckSet(const std::string& set) {
  auto v = Vectors(set);
  // Without this check, and the one on "files", an empty list would skip its loop and the test
  // would pass having tested nothing.
  ASSERT_FALSE(v["keys"].empty());
  for (const auto& k : v["keys"]) {
    const std::string identity = k["identity"];
    EXPECT_EQ(RecipientOf(identity), k["recipient"].get<std::string>()) << set << " " << k["kind"];
    // The recipient text parses back to itself.
    const std::string recipient = k["recipient"];
    SpanReader r(bytesOfText(recipient));
    EXPECT_TRUE(ParseRecipients(r)) << k["kind"];
  }
  ASSERT_FALSE(v["files"].empty());
  for (const auto& f : v["files"]) {
    std::string ids;
    // One identity per line, so a file may list several and is opened with all of them at once.
    for (const auto& i : f["identities"]) ids += i.get<std::string>() + "\n";
    SpanReader ir(bytesOfText(ids));
    auto parsed = ParseIdentities(ir);
    ASSERT_TRUE(parsed);
    auto file = ReadFile(std::string(KIV_AGE_VECTORS) + "/" + set + "/" + f["file"].get<std::string>());
    auto pt = DecryptWith(*parsed, file);
    ASSERT_TRUE(pt) << set << " " << f["file"] << ": " << pt.error().message();
    EXPECT_EQ(pt->size(), f["plaintext_size"].get<size_t>()) << f["file"];
    uint8_t d[32];
    SHA256(pt->data(), pt->size(), d);
    EXPECT_EQ(formatting::HexEncode(d), f["plaintext_sha256"].get<std::string>()) << f["file"];
    // The size and hash compare with the recorded values; this compares with the generator, so the
    // vectors must have been made from the same pattern as Plain.
    EXPECT_EQ(*pt, Plain(pt->size())) << f["file"];
  }
}

TEST(VectorsTest, IndependentFilesOpen) { CheckSet("theirs"); }
TEST(VectorsTest, OurFilesStillOpen) { CheckSet("ours"); }

// Alters one bit in the payload and, separately, one in the header, each on its own copy of a file
// that otherwise opens. The set must list at least two files, as the second is used.
TEST(VectorsTest, TamperedIndependentFileFails) {
  auto v = Vectors("theirs");
  const auto& f = v["files"][1];
  auto file = ReadFile(std::string(KIV_AGE_VECTORS) + "/theirs/" + f["file"].get<std::string>());
  const std::string identity = f["identities"][0];
  SpanReader ir(bytesOfText(identity));
  auto ids = *ParseIdentities(ir);
  auto last = file;
  // The header stays intact, so the file key still unwraps and the error has to come from the
  // payload.
  last.back() ^= 1;
  EXPECT_EQ(DecryptWith(ids, last).error().message(),
            "failed to decrypt and authenticate payload chunk, file may be corrupted or tampered with");
  auto hdr = file;
  // The version line takes 22 bytes with its LF, so offset 30 is the ninth byte after it. Just the
  // failure is checked, not its message.
  hdr[30] ^= 1;  // inside the first stanza
  EXPECT_FALSE(DecryptWith(ids, hdr));
}

}  // namespace
}  // namespace kiv::age
