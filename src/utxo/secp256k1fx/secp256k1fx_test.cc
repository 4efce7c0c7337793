/*
 * Exercises the secp256k1 extension: records, JSON forms, keychain and start-up, with the
 * neighbouring families used for contrast. Record tests write a value, look at the leading
 * envelope bytes and read it back; JSON tests compare whole strings or their decisive parts. The
 * start-up test shares one VM and one captured log between three extensions, so its steps build on
 * each other. Keys and addresses come from small fixed formulas, which keeps the runs repeatable.
 */
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "crypto/hash/hashing.h"
#include "crypto/secp256k1/secp256k1.h"
#include "log/logger.h"
#include "utxo/ed25519fx/fx.h"
#include "utxo/nftfx/fx.h"
#include "utxo/propertyfx/fx.h"
#include "utxo/secp256k1fx/fx.h"
#include "utxo/secp256k1fx/keychain.h"
#include "utxo/secp256k1fx/records.h"
#include "utxo/wire/envelope.h"
#include "vm/types/json_byte_slice.h"

namespace kiv::utxo::secp256k1fx {
namespace {

// Makes a repeatable private key that differs by its last byte. The leading 0x11 keeps the scalar
// non-zero and below the curve order for any n, so dereferencing the result is fine.
crypto::secp256k1::PrivateKey Key(uint8_t n) {
  std::array<uint8_t, 32> b{};
  b[31] = n;
  b[0] = 0x11;
  return *crypto::secp256k1::ToPrivateKey(b);
}

// Gives an address whose bytes rise by 3: Addr(1) starts 1, 4, 7. It belongs to no key made by
// Key, which the keychain test uses for a failed lookup.
ids::ShortID Addr(uint8_t seed) {
  ids::ShortID a;
  for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(seed + 3 * i);
  return a;
}

TEST(Records, TransferOutputRoundTrip) {
  TransferOutput o;
  o.Amt = 123456789;
  // The addresses are deliberately not in ascending order, so the comparison below also shows that
  // writing and reading keep their order.
  o.OutputOwners = {55, 2, {Addr(1), Addr(9), Addr(4)}};
  auto b = o.Bytes();
  ASSERT_TRUE(b);
  EXPECT_EQ((*b)[0], 1);
  EXPECT_EQ((*b)[1], 1);
  auto back = WrapTransferOutput(*b);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Amt, o.Amt);
  EXPECT_EQ(back->OutputOwners.Locktime, 55u);
  EXPECT_EQ(back->OutputOwners.Threshold, 2u);
  EXPECT_EQ(back->OutputOwners.Addrs, o.OutputOwners.Addrs);
}

TEST(Records, MintOutputAndOwnersEnvelopes) {
  MintOutput m;
  m.OutputOwners = {1, 1, {Addr(2)}};
  auto b = *m.Bytes();
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[1], 3);
  auto back = WrapMintOutput(b);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->OutputOwners.Addrs, m.OutputOwners.Addrs);
  auto owners = *m.OutputOwners.Bytes();
  // Bare owners carry family 0, while the mint output around the same owners carries 1.
  EXPECT_EQ(owners[0], 0);
  EXPECT_EQ(owners[1], 9);
  TransferInput in;
  in.Amt = 3;
  in.Input.SigIndices = {0, 1};
  auto ib = *in.Bytes();
  EXPECT_EQ(ib[0], 1);
  EXPECT_EQ(ib[1], 2);
  // Two signature indices at 1000 each; the amount of 3 plays no part in the cost.
  EXPECT_EQ(*in.Cost(), 2000u);
}

// Ed25519 outputs have the same layout but family 4, so the refusal comes from the family
// comparison and not from a malformed envelope.
TEST(Records, OtherFamiliesAreRefused) {
  ed25519fx::TransferOutput ed;
  ed.Amt = 1;
  auto b = *ed.Bytes();
  EXPECT_EQ(b[0], 4);
  auto r = WrapTransferOutput(b);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), wire::ErrWrongTypeKind));
  ed25519fx::MintOutput edm;
  EXPECT_TRUE(Is(WrapMintOutput(*edm.Bytes()).error(), wire::ErrWrongTypeKind));
}

TEST(Records, CredentialOneSignatureIs110Bytes) {
  Credential c;
  Signature s{};
  // The XOR pattern gives 65 different bytes starting f0, f1, f2, which the JSON check below looks
  // for.
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint8_t>(0xF0 ^ i);
  c.Sigs = {s};
  auto b = *c.Bytes();
  ASSERT_EQ(b.size(), 110u);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[1], 6);
  // The signature fills offsets 18 to 82, 65 bytes in all; the other 45 of the 110 are envelope.
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 18, b.begin() + 83), std::vector<uint8_t>(s.begin(), s.end()));
  // 65 bytes print as 130 hex digits on top of the fixed text.
  EXPECT_EQ(c.MarshalJSON().size(), std::string(R"({"signatures":["0x"]})").size() + 130);
  EXPECT_TRUE(c.MarshalJSON().starts_with(R"({"signatures":["0xf0f1f2)"));
}

TEST(JSON, Forms) {
  TransferOutput empty;
  EXPECT_EQ(empty.MarshalJSON(), R"({"addresses":[],"amount":0,"locktime":0,"threshold":0})");
  TransferOutput o;
  o.Amt = 5;
  o.OutputOwners = {7, 1, {Addr(1)}};
  std::string a = Addr(1).String();
  EXPECT_EQ(o.MarshalJSON(), R"({"addresses":[")" + a + R"("],"amount":5,"locktime":7,"threshold":1})");
  MintOutput m;
  m.OutputOwners = {7, 1, {Addr(1), Addr(2)}};
  EXPECT_EQ(m.MarshalJSON(),
            R"({"addresses":[")" + a + R"(",")" + Addr(2).String() + R"("],"locktime":7,"threshold":1})");
  EXPECT_EQ(Credential().MarshalJSON(), R"({"signatures":[]})");
}

// An alias lookup that returns a chosen alias or an error, so a test can drive each fallback.
struct Aliases : AliasLookup {
  std::string alias;
  bool fail = false;
  Result<std::string> PrimaryAlias(const ids::ID&) const override {
    if (fail) return Fail(Error::New("no alias"));
    return alias;
  }
};

TEST(JSON, RuntimeAliasOrCb58) {
  OutputOwners o{0, 1, {Addr(1)}};
  std::string cb58 = Addr(1).String();
  struct Case {
    std::string alias;
    bool fail;
    bool wantAlias;
  };
  // A usable alias gives the prefixed form; an empty alias and a failed lookup both give the plain
  // address. In the last case the alias is set as well, so the failure must win.
  for (const auto& c : std::vector<Case>{{"X", false, true}, {"", false, false}, {"X", true, false}}) {
    auto l = std::make_shared<Aliases>();
    l->alias = c.alias;
    l->fail = c.fail;
    // Each round replaces the runtime on the same owner set, so no earlier alias may linger in the
    // output.
    o.InitRuntime(std::make_shared<Runtime>(Runtime{ids::XChainID, l}));
    std::string json = o.MarshalJSON();
    if (c.wantAlias) {
      EXPECT_NE(json.find("\"X-kiv1"), std::string::npos) << json;
    } else {
      EXPECT_NE(json.find(cb58), std::string::npos) << json;
    }
  }
}

// Separates an absent value, printed as null, from a present but empty one, printed as "0x". The
// later steps reuse v, so their order matters.
TEST(JSONByteSlice, Forms) {
  vm::types::JSONByteSlice absent;
  EXPECT_EQ(absent.MarshalJSON(), "null");
  EXPECT_EQ(vm::types::JSONByteSlice(std::vector<uint8_t>{}).MarshalJSON(), "\"0x\"");
  EXPECT_EQ(vm::types::JSONByteSlice(std::vector<uint8_t>{0xAB, 0x01}).MarshalJSON(), "\"0xab01\"");
  vm::types::JSONByteSlice v(std::vector<uint8_t>{1});
  // Reading null keeps the earlier byte, whereas the empty string further down makes the value
  // absent.
  ASSERT_TRUE(v.UnmarshalJSON("null"));
  ASSERT_TRUE(v.present()) << "null leaves the value";
  ASSERT_TRUE(v.UnmarshalJSON("\"0x0a0B\""));
  EXPECT_EQ(*v.value(), (std::vector<uint8_t>{0x0A, 0x0B}));
  ASSERT_TRUE(v.UnmarshalJSON("\"\""));
  EXPECT_FALSE(v.present());
  auto noPrefix = v.UnmarshalJSON("\"abcd\"");
  ASSERT_FALSE(noPrefix);
  EXPECT_EQ(noPrefix.error().message(), "missing 0x prefix to hex encoding");
  EXPECT_FALSE(v.UnmarshalJSON("\"0xzz\""));
  EXPECT_FALSE(v.UnmarshalJSON("12"));
  EXPECT_FALSE(v.UnmarshalJSON("nul"));
}

// Key(1) is listed twice, so three inputs must leave two entries in the list and in both address
// sets.
TEST(Keychain, AddGetAndText) {
  std::vector<crypto::secp256k1::PrivateKey> keys = {Key(1), Key(2), Key(1)};
  Keychain kc = Keychain::NewKeychain(keys);
  EXPECT_EQ(kc.Keys.size(), 2u);
  EXPECT_EQ(kc.Addrs.Len(), 2u);
  EXPECT_EQ(kc.EVMAddrs.Len(), 2u);
  ids::ShortID a1 = Key(1).Address();
  auto [signer, ok] = kc.Get(a1);
  ASSERT_TRUE(ok);
  EXPECT_EQ(signer->Address(), a1);
  EXPECT_TRUE(kc.Addresses().Contains(a1));
  auto [none, found] = kc.Get(Addr(1));
  EXPECT_FALSE(found);
  EXPECT_EQ(none, nullptr);

  std::vector<uint8_t> msg = {'h', 'i'};
  auto sig = signer->Sign(msg);
  ASSERT_TRUE(sig);
  EXPECT_EQ(sig->size(), 65u);
  auto digest = crypto::hash::ComputeHash256(msg);
  // Sign hashes the message before signing, so it must equal SignHash over the 256-bit digest; the
  // comparison also relies on signatures being deterministic.
  EXPECT_EQ(*sig, *signer->SignHash(digest));

  EXPECT_EQ(kc.PrefixedString("> "), "> Key[0]: " + a1.String() + "\n> Key[1]: " + Key(2).Address().String());
  EXPECT_EQ(Keychain::NewKeychain({}).String(), "");
  // Eleven keys are the smallest number whose highest position, 10, has two digits and forces the
  // padding.
  std::vector<crypto::secp256k1::PrivateKey> eleven;
  for (uint8_t i = 1; i <= 11; ++i) eleven.push_back(Key(i));
  std::string text = Keychain::NewKeychain(eleven).String();
  EXPECT_TRUE(text.starts_with("Key[00]: ")) << text;
  EXPECT_NE(text.find("\nKey[10]: "), std::string::npos);
  EXPECT_EQ(text.find("PrivateKey-"), std::string::npos);
  EXPECT_EQ(text.back() == '\n', false);
}

// Collects what the logger writes, so the test can search it for the start-up lines.
struct Capture : log::Writer {
  std::string text;
  Result<size_t> Write(std::string_view p) override {
    text += p;
    return p.size();
  }
};

// The smallest host that passes the VM cast; the test sets its logger before any extension starts.
struct TestVM : VM {
  timer::mockable::Clock clock;
  log::LoggerPtr logger;
  timer::mockable::Clock& Clock() override { return clock; }
  log::LoggerPtr Logger() override { return logger; }
};

TEST(Fx, Initialize) {
  // A plain Host can be constructed but is not a VM, so the cast fails as it does for null. The
  // same fx is started properly afterwards, showing that a failed start does not block a later
  // one.
  Host notAVM;
  Fx fx;
  EXPECT_TRUE(Is(fx.Initialize(&notAVM).error(), ErrWrongVMType));
  EXPECT_TRUE(Is(fx.Initialize(nullptr).error(), ErrWrongVMType));

  // The test keeps its own pointer to the writer, because the logger receives it as the base type.
  auto w = std::make_shared<Capture>();
  TestVM vm;
  vm.logger = log::New(std::shared_ptr<log::Writer>(w));
  ASSERT_TRUE(fx.Initialize(&vm));
  EXPECT_NE(w->text.find("initializing secp256k1 fx"), std::string::npos) << w->text;
  ASSERT_NE(fx.recoveryCache(), nullptr);
  EXPECT_EQ(fx.recoveryCache()->capacity(), 256);

  nftfx::Fx nft;
  EXPECT_TRUE(Is(nft.Initialize(&notAVM).error(), ErrWrongVMType));
  ASSERT_TRUE(nft.Initialize(&vm));
  EXPECT_NE(w->text.find("initializing nft fx"), std::string::npos);
  // The token extensions start through InitializeHost, so they log or keep the VM without creating
  // a cache.
  EXPECT_EQ(nft.fx.recoveryCache(), nullptr);
  propertyfx::Fx prop;
  ASSERT_TRUE(prop.Initialize(&vm));
  EXPECT_EQ(prop.fx.vm(), &vm);
}

TEST(FxIDs, NamesInASCII) {
  // The ID begins with the name's 11 ASCII bytes, and the byte after them is zero.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ID.data()), 11), "secp256k1fx");
  EXPECT_EQ(ID[11], 0);
  EXPECT_EQ(nftfx::ID[0], 'n');
}

}  // namespace
}  // namespace kiv::utxo::secp256k1fx
