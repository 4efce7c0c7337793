// SLH-DSA-SHAKE verification (FIPS 205, sections 5 to 10 and 11.1).
#include <array>
#include <cstring>

#include "brontel/brontel.h"

extern "C" {
#include "fips202.h"
}

namespace kiv::brontel {

namespace {

// The sets keep h = d * hp, and m is the sum of the three byte-rounded digest fields that
// slhVerify cuts apart: for 192s, 30 + 7 + 2 = 39. A new set must keep both relations.
struct SlhParams {
  int n, h, d, hp, a, k, lgw, m;
  int len1() const { return 2 * n; }  // 8n / lg_w with lg_w = 4
  int len2() const { return 3; }      // for lg_w = 4 and n up to 32
  int len() const { return len1() + len2(); }
  // One randomizer, k FORS trees of one secret and a path nodes, h path nodes over all layers, and
  // d WOTS signatures. For 192s: 24 * (1 + 255 + 63 + 357) = 16224 bytes.
  size_t sigSize() const { return static_cast<size_t>(n) * (1 + k * (1 + a) + h + d * len()); }
};

constexpr SlhParams kShake192s{24, 63, 7, 9, 14, 17, 4, 39};
constexpr SlhParams kShake192f{24, 66, 22, 3, 8, 33, 4, 42};
constexpr SlhParams kShake256s{32, 64, 8, 8, 14, 22, 4, 47};

// The stack buffers for nodes and chains are sized by these two, so a set with a larger n must
// raise kMaxN first.
constexpr int kMaxN = 32;
constexpr int kMaxLen = 2 * kMaxN + 3;

// Address types.
enum : uint32_t { WOTS_HASH = 0, WOTS_PK = 1, TREE = 2, FORS_TREE = 3, FORS_ROOTS = 4 };

// The 32-byte hash address: layer (4), tree (12), type (4), three words.
struct Adrs {
  std::array<uint8_t, 32> b{};

  void Put32(int off, uint32_t v) {
    b[off] = static_cast<uint8_t>(v >> 24);
    b[off + 1] = static_cast<uint8_t>(v >> 16);
    b[off + 2] = static_cast<uint8_t>(v >> 8);
    b[off + 3] = static_cast<uint8_t>(v);
  }
  uint32_t Get32(int off) const {
    return (uint32_t{b[off]} << 24) | (uint32_t{b[off + 1]} << 16) | (uint32_t{b[off + 2]} << 8) | b[off + 3];
  }
  void SetLayerAddress(uint32_t l) { Put32(0, l); }
  void SetTreeAddress(uint64_t t) {
    Put32(4, 0);
    Put32(8, static_cast<uint32_t>(t >> 32));
    Put32(12, static_cast<uint32_t>(t));
  }
  // Wipes the last three words, so the key pair, height and index must be set after the type.
  void SetTypeAndClear(uint32_t type) {
    Put32(16, type);
    std::memset(b.data() + 20, 0, 12);
  }
  void SetKeyPairAddress(uint32_t i) { Put32(20, i); }
  uint32_t KeyPairAddress() const { return Get32(20); }
  void SetChainAddress(uint32_t i) { Put32(24, i); }
  void SetTreeHeight(uint32_t z) { Put32(24, z); }
  void SetHashAddress(uint32_t i) { Put32(28, i); }
  void SetTreeIndex(uint32_t i) { Put32(28, i); }
  uint32_t TreeIndex() const { return Get32(28); }
};

// SHAKE256(parts...) to `out`.
void Shake(std::span<uint8_t> out, std::initializer_list<std::span<const uint8_t>> parts) {
  shake256incctx st;
  shake256_inc_init(&st);
  for (auto p : parts) {
    // An empty context or message may come with a null data pointer, and adds nothing to the hash.
    if (!p.empty()) shake256_inc_absorb(&st, p.data(), p.size());
  }
  shake256_inc_finalize(&st);
  shake256_inc_squeeze(out.data(), out.size(), &st);
  shake256_inc_ctx_release(&st);
}

// Rebuilds public values from signature parts; nothing is judged until HtVerify compares the final
// root. It borrows the parameters and the seed, which must outlive it.
class Verifier {
 public:
  Verifier(const SlhParams& p, std::span<const uint8_t> pkSeed) : p_(p), seed_(pkSeed) {}

  // F, H and T_l: SHAKE256(PK.seed || ADRS || M, 8n).
  void Tweak(uint8_t* out, const Adrs& adrs, std::span<const uint8_t> m) const {
    Shake({out, static_cast<size_t>(p_.n)}, {seed_, adrs.b, m});
  }

  // base_2b (Algorithm 4): out_len integers of b bits, most significant first.
  static void Base2b(std::span<const uint8_t> x, int b, int outLen, uint32_t* out) {
    // The input must hold at least outLen * b bits, as reads are not bounds-checked. With b = 14
    // and bytes 0x12 0x34, the first output is 0x1234 >> 2 = 0x48D and two bits stay for the next.
    // High bits that fall off total were already emitted.
    size_t in = 0;
    int bits = 0;
    uint32_t total = 0;
    for (int i = 0; i < outLen; ++i) {
      while (bits < b) {
        total = (total << 8) | x[in++];
        bits += 8;
      }
      bits -= b;
      out[i] = (total >> bits) & ((1u << b) - 1);
    }
  }

  // chain (Algorithm 5): s iterations of F starting at position i.
  void Chain(uint8_t* node, uint32_t i, uint32_t s, Adrs& adrs) const {
    // Hash addresses are absolute positions, so this continues the numbering where the signer
    // stopped. When s is 0 the node stays as it is.
    for (uint32_t j = i; j < i + s; ++j) {
      adrs.SetHashAddress(j);
      uint8_t tmp[kMaxN];
      Tweak(tmp, adrs, {node, static_cast<size_t>(p_.n)});
      std::memcpy(node, tmp, p_.n);
    }
  }

  // wots_pkFromSig (Algorithm 8).
  void WotsPkFromSig(const uint8_t* sig, const uint8_t* msgN, Adrs& adrs, uint8_t* pkOut) const {
    const int n = p_.n, len1 = p_.len1(), len2 = p_.len2(), len = p_.len();
    const uint32_t w = 1u << p_.lgw;
    uint32_t msg[kMaxLen];
    Base2b({msgN, static_cast<size_t>(n)}, p_.lgw, len1, msg);
    // The checksum falls when a message digit rises, so moving a message chain forward would
    // require moving a checksum chain backward.
    uint32_t csum = 0;
    for (int i = 0; i < len1; ++i) csum += w - 1 - msg[i];
    // Left-aligns the 12 checksum bits in two bytes: a sum of 720 (0x2D0) becomes 0x2D00 and
    // splits into 2, 13, 0.
    csum <<= (8 - ((len2 * p_.lgw) % 8)) % 8;
    const uint8_t csumBytes[2] = {static_cast<uint8_t>(csum >> 8), static_cast<uint8_t>(csum)};
    Base2b(csumBytes, p_.lgw, len2, msg + len1);
    uint8_t tmp[kMaxLen * kMaxN];
    for (int i = 0; i < len; ++i) {
      adrs.SetChainAddress(static_cast<uint32_t>(i));
      std::memcpy(tmp + i * n, sig + i * n, n);
      Chain(tmp + i * n, msg[i], w - 1 - msg[i], adrs);
    }
    // Works on a copy because the clear wipes the key pair, which is then read back from adrs.
    Adrs pkAdrs = adrs;
    pkAdrs.SetTypeAndClear(WOTS_PK);
    pkAdrs.SetKeyPairAddress(adrs.KeyPairAddress());
    Tweak(pkOut, pkAdrs, {tmp, static_cast<size_t>(len * n)});
  }

  // One step up a tree: the parent of `node` and its sibling `auth`.
  void Climb(uint8_t* node, const uint8_t* auth, uint32_t idx, int height, Adrs& adrs) const {
    const int n = p_.n;
    uint8_t buf[2 * kMaxN];
    adrs.SetTreeHeight(static_cast<uint32_t>(height + 1));
    // The bit of idx at this height tells whether the node is a left or right child, which fixes
    // the hashing order. For idx 5 the node is right, left, right, and the tree index goes 5, 2,
    // 1, 0.
    if (((idx >> height) & 1) == 0) {
      adrs.SetTreeIndex(adrs.TreeIndex() / 2);
      std::memcpy(buf, node, n);
      std::memcpy(buf + n, auth, n);
    } else {
      adrs.SetTreeIndex((adrs.TreeIndex() - 1) / 2);
      std::memcpy(buf, auth, n);
      std::memcpy(buf + n, node, n);
    }
    Tweak(node, adrs, {buf, static_cast<size_t>(2 * n)});
  }

  // xmss_pkFromSig (Algorithm 11).
  void XmssPkFromSig(uint32_t idx, const uint8_t* sigXmss, const uint8_t* msgN, Adrs& adrs, uint8_t* out) const {
    const int n = p_.n;
    // The layer and tree words come from the caller and survive both type changes here.
    adrs.SetTypeAndClear(WOTS_HASH);
    adrs.SetKeyPairAddress(idx);
    WotsPkFromSig(sigXmss, msgN, adrs, out);
    const uint8_t* auth = sigXmss + p_.len() * n;
    adrs.SetTypeAndClear(TREE);
    adrs.SetTreeIndex(idx);
    for (int k = 0; k < p_.hp; ++k) Climb(out, auth + k * n, idx, k, adrs);
  }

  // ht_verify (Algorithm 13).
  bool HtVerify(const uint8_t* msgN, const uint8_t* sigHt, uint64_t idxTree, uint32_t idxLeaf,
                std::span<const uint8_t> pkRoot) const {
    const int n = p_.n;
    const size_t xmssLen = static_cast<size_t>(p_.hp + p_.len()) * n;
    Adrs adrs;
    adrs.SetTreeAddress(idxTree);
    uint8_t node[kMaxN];
    XmssPkFromSig(idxLeaf, sigHt, msgN, adrs, node);
    const uint64_t leafMask = (uint64_t{1} << p_.hp) - 1;
    for (int j = 1; j < p_.d; ++j) {
      // The low hp bits of the tree index pick the leaf one layer up, the rest the tree there:
      // with hp = 9, tree 1000 gives leaf 488 of tree 1.
      idxLeaf = static_cast<uint32_t>(idxTree & leafMask);
      idxTree >>= p_.hp;
      adrs.SetLayerAddress(static_cast<uint32_t>(j));
      adrs.SetTreeAddress(idxTree);
      uint8_t next[kMaxN];
      XmssPkFromSig(idxLeaf, sigHt + j * xmssLen, node, adrs, next);
      std::memcpy(node, next, n);
    }
    return std::memcmp(node, pkRoot.data(), n) == 0;
  }

  // fors_pkFromSig (Algorithm 17).
  void ForsPkFromSig(const uint8_t* sigFors, std::span<const uint8_t> md, Adrs& adrs, uint8_t* out) const {
    const int n = p_.n, a = p_.a, k = p_.k;
    uint32_t indices[64];
    Base2b(md, a, k, indices);
    std::vector<uint8_t> roots(static_cast<size_t>(k) * n);
    for (int i = 0; i < k; ++i) {
      const uint8_t* sk = sigFors + static_cast<size_t>(i) * (a + 1) * n;
      const uint8_t* auth = sk + n;
      adrs.SetTreeHeight(0);
      // Leaves are numbered across all k trees: with a = 14, leaf 5 of tree 2 is 2 * 16384 + 5 =
      // 32773. Climb gets the index within the tree only to tell left from right.
      adrs.SetTreeIndex((static_cast<uint32_t>(i) << a) + indices[i]);
      uint8_t* node = roots.data() + i * n;
      Tweak(node, adrs, {sk, static_cast<size_t>(n)});
      for (int j = 0; j < a; ++j) Climb(node, auth + j * n, indices[i], j, adrs);
    }
    Adrs pkAdrs = adrs;
    pkAdrs.SetTypeAndClear(FORS_ROOTS);
    pkAdrs.SetKeyPairAddress(adrs.KeyPairAddress());
    Tweak(out, pkAdrs, roots);
  }

 private:
  const SlhParams& p_;
  std::span<const uint8_t> seed_;
};

// Big-endian; more than 8 bytes would lose the leading ones.
uint64_t ToInt(std::span<const uint8_t> b) {
  uint64_t v = 0;
  for (uint8_t x : b) v = (v << 8) | x;
  return v;
}

const SlhParams* Lookup(ParamSetID id) {
  switch (id) {
    case ParamSetID::SLHDSASHAKE192s: return &kShake192s;
    case ParamSetID::SLHDSASHAKE192f: return &kShake192f;
    case ParamSetID::SLHDSASHAKE256s: return &kShake256s;
  }
  return nullptr;
}

}  // namespace

bool slhVerify(ParamSetID id, std::span<const uint8_t> publicKey, std::span<const uint8_t> message,
               std::span<const uint8_t> context, std::span<const uint8_t> signature) {
  const SlhParams* p = Lookup(id);
  if (p == nullptr) return false;
  const size_t n = static_cast<size_t>(p->n);
  // These sizes bound the offsets taken below, and the context limit lets its length fit the one
  // prefix byte.
  if (publicKey.size() != 2 * n || signature.size() != p->sigSize() || context.size() > 255) return false;
  auto pkSeed = publicKey.first(n);
  auto pkRoot = publicKey.subspan(n, n);

  // Pure form: M' = 0 || |ctx| || ctx || M (Algorithm 24), then
  // slh_verify_internal (Algorithm 20).
  const uint8_t prefix[2] = {0, static_cast<uint8_t>(context.size())};
  auto r = signature.first(n);
  const size_t forsLen = static_cast<size_t>(p->k) * (1 + p->a) * n;
  const uint8_t* sigFors = signature.data() + n;
  const uint8_t* sigHt = sigFors + forsLen;

  uint8_t digest[64];
  Shake({digest, static_cast<size_t>(p->m)}, {r, pkSeed, pkRoot, prefix, context, message});
  const size_t mdLen = (static_cast<size_t>(p->k) * p->a + 7) / 8;
  const int treeBits = p->h - p->hp;
  const size_t treeLen = (static_cast<size_t>(treeBits) + 7) / 8;
  const size_t leafLen = (static_cast<size_t>(p->hp) + 7) / 8;
  std::span<const uint8_t> d(digest, static_cast<size_t>(p->m));
  auto md = d.first(mdLen);
  uint64_t idxTree = ToInt(d.subspan(mdLen, treeLen));
  // The 54 tree bits of 192s come in 7 bytes, so the top two are masked off. A shift by 64 would
  // be undefined, hence the test.
  if (treeBits < 64) idxTree &= (uint64_t{1} << treeBits) - 1;
  uint32_t idxLeaf = static_cast<uint32_t>(ToInt(d.subspan(mdLen + treeLen, leafLen)) & ((1u << p->hp) - 1));

  Verifier v(*p, pkSeed);
  Adrs adrs;
  adrs.SetTreeAddress(idxTree);
  adrs.SetTypeAndClear(FORS_TREE);
  adrs.SetKeyPairAddress(idxLeaf);
  uint8_t pkFors[kMaxN];
  v.ForsPkFromSig(sigFors, md, adrs, pkFors);
  // The FORS key is the message that the lowest hypertree layer signs.
  return v.HtVerify(pkFors, sigHt, idxTree, idxLeaf, pkRoot);
}

}  // namespace kiv::brontel
