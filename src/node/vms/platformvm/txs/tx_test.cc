/*
 * Tests the writing and parsing of platform transactions. Layout tests build a message with the
 * New...Tx writers, then check it through LE32, ListAt and BytesAt, which work on raw offsets, so
 * that a mistake shared by the library's writer and reader would still show. Parse tests go the
 * other way: CredsMessage, MinimalUnsigned and HandMadeBase build messages directly with
 * qeb::Builder, including runs and counts the writers would not produce. The remaining tests cover
 * error texts, the visitor, import and export fields and the hex form.
 */
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "ids/test_ids.h"
#include "node/vms/platformvm/stakeable/lock.h"
#include "node/vms/platformvm/txs/errors.h"
#include "node/vms/platformvm/txs/layout.h"
#include "node/vms/platformvm/txs/tx.h"
#include "node/vms/platformvm/txs/visitor.h"
#include "node/vms/platformvm/txs/writers.h"
#include "qeb/builder.h"
#include "qeb/format.h"
#include "utxo/bls12381fx/fx.h"
#include "utxo/ed25519fx/fx.h"
#include "utxo/mldsafx/fx.h"
#include "utxo/schnorrfx/fx.h"
#include "utxo/secp256k1fx/records.h"
#include "utxo/secp256r1fx/fx.h"
#include "utxo/slhdsafx/fx.h"

namespace kiv::node::vms::platformvm::txs {
namespace {

namespace secp = utxo::secp256k1fx;
using Bytes = std::vector<uint8_t>;

// ---- An independent reader of the layout: raw offsets, no QEB reader. ----

uint32_t LE32(std::span<const uint8_t> b, size_t at) {
  EXPECT_LE(at + 4, b.size());
  uint32_t v = 0;
  // Goes from the highest byte down, so the byte at the lowest address ends up lowest. The bytes
  // 1, 2, 0, 0 give 0x0201, which is 513.
  for (int i = 3; i >= 0; --i) v = (v << 8) | b[at + i];
  return v;
}
uint64_t LE64(std::span<const uint8_t> b, size_t at) {
  return uint64_t{LE32(b, at)} | (uint64_t{LE32(b, at + 4)} << 32);
}
// A list found by ListAt: pos counts from the start of the message and no longer from the field.
struct Span {
  size_t pos;
  uint32_t count;
};
// A list field: signed 32-bit offset from the field itself, then a count.
Span ListAt(std::span<const uint8_t> b, size_t field) {
  // The offset is read as signed because the writers finish lists before they start the object,
  // which puts the records in front of the field. A field at 100 holding -40 gives position 60.
  int32_t rel = static_cast<int32_t>(LE32(b, field));
  return {static_cast<size_t>(static_cast<int64_t>(field) + rel), LE32(b, field + 4)};
}
// A bytes field: unsigned offset from the field, then a length.
Bytes BytesAt(std::span<const uint8_t> b, size_t field) {
  uint32_t rel = LE32(b, field), n = LE32(b, field + 4);
  // An offset of 0 marks an empty field. Otherwise the data lies behind the field, so a field at
  // 69 holding 104 has its first byte at 173.
  if (rel == 0) return {};
  EXPECT_LE(field + rel + n, b.size());
  return Bytes(b.begin() + field + rel, b.begin() + field + rel + n);
}
Bytes Raw(std::span<const uint8_t> b, size_t at, size_t n) { return Bytes(b.begin() + at, b.begin() + at + n); }
Bytes Sha256(std::span<const uint8_t> b) {
  Bytes out(32);
  SHA256(b.data(), b.size(), out.data());
  return out;
}
Bytes Of(const ids::ID& id) { return Bytes(id.begin(), id.end()); }
Bytes Of(const ids::ShortID& id) { return Bytes(id.begin(), id.end()); }

// ---- Fixtures. ----

std::shared_ptr<secp::TransferOutput> Out(uint64_t amt, std::vector<ids::ShortID> addrs, uint32_t threshold = 1,
                                          uint64_t locktime = 0) {
  auto o = std::make_shared<secp::TransferOutput>();
  o->Amt = amt;
  // The constructor takes locktime before threshold, the reverse of this helper's own parameters.
  o->OutputOwners = secp::OutputOwners(locktime, threshold, std::move(addrs));
  return o;
}
std::shared_ptr<secp::TransferInput> In(uint64_t amt, std::vector<uint32_t> sigs) {
  auto i = std::make_shared<secp::TransferInput>();
  i->Amt = amt;
  i->Input.SigIndices = std::move(sigs);
  return i;
}
// Makes n signatures that can be told apart: signature i has all its bytes set to fill + i, so
// Cred(2, 0x10) holds one of 0x10 and one of 0x11.
std::shared_ptr<secp::Credential> Cred(size_t n, uint8_t fill) {
  auto c = std::make_shared<secp::Credential>();
  for (size_t i = 0; i < n; ++i) {
    secp::Signature s;
    s.fill(static_cast<uint8_t>(fill + i));
    c->Sigs.push_back(s);
  }
  return c;
}

// Fresh test IDs and an envelope made from them. The IDs are members so that a test can compare
// what it reads back with what Base put in.
struct Fixture {
  ids::ID asset = ids::GenerateTestID();
  ids::ID chain = ids::GenerateTestID();
  ids::ID utxoTx1 = ids::GenerateTestID();
  ids::ID utxoTx2 = ids::GenerateTestID();
  ids::ShortID a1 = ids::GenerateTestShortID(), a2 = ids::GenerateTestShortID(), a3 = ids::GenerateTestShortID();

  // Has one plain and one locked record on each side, so both forms of output and input are
  // written. The address pool becomes a1, a2, a3 with runs (0, 2) and (2, 1), and the
  // signature-index pool becomes 0, 1, 4 with the same two runs.
  BaseTxFields Base() const {
    BaseTxFields b;
    b.NetworkID = 12345;
    b.BlockchainID = chain;
    b.Outs.push_back({{asset}, {}, Out(1000, {a1, a2}, 2, 7)});
    // The lock time 99 belongs to the LockOut wrapper and is stored apart from the owners' own
    // locktime, which is 0 here and 7 in the output above.
    b.Outs.push_back({{asset}, {}, std::make_shared<stakeable::LockOut>(99, Out(5, {a3}))});
    b.Ins.push_back({utxo::UTXOID(utxoTx1, 3), {asset}, {}, In(2000, {0, 1})});
    b.Ins.push_back({utxo::UTXOID(utxoTx2, 0), {asset}, {}, std::make_shared<stakeable::LockIn>(55, In(9, {4}))});
    b.Memo = {'m', 'e', 'm', 'o'};
    return b;
  }
};

// Checks the envelope of `base` at the root object of `m` by raw offsets.
void CheckEnvelope(std::span<const uint8_t> m, size_t root, uint8_t kind, const BaseTxFields& base) {
  // The fixed part is packed without padding: the kind takes byte 0, the network ID bytes 1 to 4
  // and the chain ID bytes 5 to 36. Four list fields of 8 bytes follow from 37 on, then the memo
  // field at 69, so fields of the separate kinds begin at 77.
  EXPECT_EQ(m[root + 0], kind);
  EXPECT_EQ(LE32(m, root + 1), base.NetworkID);
  EXPECT_EQ(Raw(m, root + 5, 32), Of(base.BlockchainID));
  Span outs = ListAt(m, root + 37), pool = ListAt(m, root + 45);
  ASSERT_EQ(outs.count, base.Outs.size());
  // Counts the addresses of all outputs so far. The writer lays the runs one after another, so
  // this is both the start expected in the next record and the position of the next address to
  // compare.
  uint32_t poolIdx = 0;
  for (size_t i = 0; i < base.Outs.size(); ++i) {
    // Output records are 72 bytes apart: asset at 0, lock time at 32, amount at 40, threshold at
    // 48, owners' locktime at 52, then start and count of the address run at 60 and 64, and a zero
    // word at 68.
    size_t r = outs.pos + 72 * i;
    EXPECT_EQ(Raw(m, r, 32), Of(base.Outs[i].Asset.ID));
    const utxo::TransferableOut* o = base.Outs[i].Out.get();
    uint64_t lock = 0;
    // A locked output is unwrapped to the one inside. Its lock time goes into the record's own
    // field, and a plain output is expected to leave 0 there.
    if (auto* lo = dynamic_cast<const stakeable::LockOut*>(o)) lock = lo->Locktime, o = lo->TransferableOut.get();
    auto* to = dynamic_cast<const secp::TransferOutput*>(o);
    EXPECT_EQ(LE64(m, r + 32), lock);
    EXPECT_EQ(LE64(m, r + 40), to->Amt);
    EXPECT_EQ(LE32(m, r + 48), to->OutputOwners.Threshold);
    EXPECT_EQ(LE64(m, r + 52), to->OutputOwners.Locktime);
    EXPECT_EQ(LE32(m, r + 60), poolIdx);
    EXPECT_EQ(LE32(m, r + 64), to->OutputOwners.Addrs.size());
    EXPECT_EQ(LE32(m, r + 68), 0u);
    for (const auto& a : to->OutputOwners.Addrs) EXPECT_EQ(Raw(m, pool.pos + 20 * poolIdx++, 20), Of(a));
  }
  EXPECT_EQ(pool.count, poolIdx);
  Span ins = ListAt(m, root + 53), sigs = ListAt(m, root + 61);
  ASSERT_EQ(ins.count, base.Ins.size());
  uint32_t sigIdx = 0;
  for (size_t i = 0; i < base.Ins.size(); ++i) {
    // Input records are 96 bytes apart: transaction ID at 0, output index at 32, asset at 36, lock
    // time at 68, amount at 76, then start and count of the signature-index run at 84 and 88.
    size_t r = ins.pos + 96 * i;
    EXPECT_EQ(Raw(m, r, 32), Of(base.Ins[i].UTXOID.TxID));
    EXPECT_EQ(LE32(m, r + 32), base.Ins[i].UTXOID.OutputIndex);
    EXPECT_EQ(Raw(m, r + 36, 32), Of(base.Ins[i].Asset.ID));
    const utxo::TransferableIn* in = base.Ins[i].In.get();
    uint64_t lock = 0;
    if (auto* li = dynamic_cast<const stakeable::LockIn*>(in)) lock = li->Locktime, in = li->TransferableIn.get();
    auto* ti = dynamic_cast<const secp::TransferInput*>(in);
    EXPECT_EQ(LE64(m, r + 68), lock);
    EXPECT_EQ(LE64(m, r + 76), ti->Amt);
    EXPECT_EQ(LE32(m, r + 84), sigIdx);
    EXPECT_EQ(LE32(m, r + 88), ti->Input.SigIndices.size());
    for (uint32_t s : ti->Input.SigIndices) EXPECT_EQ(LE32(m, sigs.pos + 4 * sigIdx++), s);
  }
  EXPECT_EQ(sigs.count, sigIdx);
  EXPECT_EQ(BytesAt(m, root + 69), base.Memo);
}

// Follows one transaction all the way: raw layout of the unsigned message, signing, raw layout of
// the credentials message, then Parse and the accessors. Network, VM and fx IDs are generated
// separately, so that two swapped fields would show up as a mismatch.
TEST(CreateChainTxTest, RawLayoutAndID) {
  Fixture f;
  BaseTxFields base = f.Base();
  ids::ID network = ids::GenerateTestID(), vm = ids::GenerateTestID();
  std::vector<ids::ID> fxs = {ids::GenerateTestID(), ids::GenerateTestID()};
  Bytes genesis = {'{', '"', 'a', '"', ':', '1', '}'};
  auto auth = std::make_shared<secp::Input>(std::vector<uint32_t>{0, 2});
  auto u = NewCreateChainTx(base, network, "brand-chain", vm, fxs, genesis, auth.get());
  ASSERT_TRUE(u) << u.error().message();
  std::span<const uint8_t> m = (*u)->Bytes();

  EXPECT_EQ(Raw(m, 0, 4), (Bytes{'Q', 'E', 'B', 0}));
  // The low 16 bits of the word at byte 4 are the format version. The words at 8 and 12 are the
  // root's position and the size of the whole message, which Parse uses to find where the
  // credentials begin.
  EXPECT_EQ(LE32(m, 4) & 0xffff, 2u);
  EXPECT_EQ(LE32(m, 12), m.size());
  size_t root = LE32(m, 8);
  EXPECT_EQ(root % 8, 0u);
  CheckEnvelope(m, root, 7, base);
  EXPECT_EQ(Raw(m, root + 77, 32), Of(network));
  EXPECT_EQ(Raw(m, root + 109, 32), Of(vm));
  EXPECT_EQ(BytesAt(m, root + 141), (Bytes{'b', 'r', 'a', 'n', 'd', '-', 'c', 'h', 'a', 'i', 'n'}));
  Span fxl = ListAt(m, root + 149);
  ASSERT_EQ(fxl.count, 2u);
  EXPECT_EQ(Raw(m, fxl.pos, 32), Of(fxs[0]));
  EXPECT_EQ(Raw(m, fxl.pos + 32, 32), Of(fxs[1]));
  EXPECT_EQ(BytesAt(m, root + 157), genesis);
  Span al = ListAt(m, root + 165);
  ASSERT_EQ(al.count, 2u);
  EXPECT_EQ(LE32(m, al.pos), 0u);
  EXPECT_EQ(LE32(m, al.pos + 4), 2u);
  // The byte data follows the object: memo, name, genesis.
  EXPECT_EQ(root + 69 + LE32(m, root + 69), root + 173);
  // The object is 173 bytes, then come 4 of memo, 11 of name and 7 of genesis, so the message ends
  // 195 bytes after the root. Any padding between or after them would break this.
  EXPECT_EQ(m.size(), root + 173 + 4 + 11 + genesis.size());

  // Sign with two credentials and recompute the ID independently.
  Tx tx;
  tx.Unsigned = *u;
  tx.Creds = {Cred(2, 0x10), Cred(1, 0x20)};
  ASSERT_TRUE(tx.Initialize());
  std::span<const uint8_t> s = tx.Bytes();
  EXPECT_EQ(Of(tx.ID()), Sha256(s));
  ASSERT_GT(s.size(), m.size());
  // Signing must leave the unsigned message untouched at the front, since the credentials message
  // is found by that message's own size.
  EXPECT_EQ(Raw(s, 0, m.size()), Bytes(m.begin(), m.end()));
  std::span<const uint8_t> c = s.subspan(m.size());
  size_t croot = LE32(c, 8);
  Span entries = ListAt(c, croot), sigs = ListAt(c, croot + 8);
  ASSERT_EQ(entries.count, 2u);
  // Each entry is a start and a count. Two signatures followed by one give (0, 2) and (2, 1).
  EXPECT_EQ(LE32(c, entries.pos), 0u);
  EXPECT_EQ(LE32(c, entries.pos + 4), 2u);
  EXPECT_EQ(LE32(c, entries.pos + 8), 2u);
  EXPECT_EQ(LE32(c, entries.pos + 12), 1u);
  ASSERT_EQ(sigs.count, 3u);
  // Signatures are 65 bytes each and packed, so the three begin at 0, 65 and 130. The fill bytes
  // show that those of the first credential come first.
  EXPECT_EQ(c[sigs.pos], 0x10);
  EXPECT_EQ(c[sigs.pos + 65], 0x11);
  EXPECT_EQ(c[sigs.pos + 130], 0x20);

  // Parse reads back every field through the accessors.
  auto p = Parse(tx.Bytes());
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->ID(), tx.ID());
  auto* cc = dynamic_cast<const CreateChainTx*>(p->Unsigned.get());
  ASSERT_NE(cc, nullptr);
  EXPECT_EQ(cc->ChainID(), network);
  EXPECT_EQ(cc->NetworkID(), 12345u);
  EXPECT_EQ(cc->BlockchainID(), f.chain);
  auto chainAuth = cc->ChainAuth();
  auto* in = dynamic_cast<const secp::Input*>(chainAuth.get());
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->SigIndices, (std::vector<uint32_t>{0, 2}));
  ASSERT_EQ(p->Creds.size(), 2u);
  auto* c0 = dynamic_cast<const secp::Credential*>(p->Creds[0].get());
  ASSERT_NE(c0, nullptr);
  EXPECT_EQ(c0->Sigs, dynamic_cast<const secp::Credential*>(tx.Creds[0].get())->Sigs);

  auto outs = cc->Outputs();
  ASSERT_EQ(outs.size(), 2u);
  auto* o0 = dynamic_cast<const secp::TransferOutput*>(outs[0].Out.get());
  ASSERT_NE(o0, nullptr);
  EXPECT_EQ(o0->Amt, 1000u);
  EXPECT_EQ(o0->OutputOwners.Locktime, 7u);
  EXPECT_EQ(o0->OutputOwners.Threshold, 2u);
  EXPECT_EQ(o0->OutputOwners.Addrs, (std::vector<ids::ShortID>{f.a1, f.a2}));
  // The writer's input left FxID unset, and it reads back as zero.
  EXPECT_TRUE(outs[0].FxID.IsZero());
  auto* o1 = dynamic_cast<const stakeable::LockOut*>(outs[1].Out.get());
  ASSERT_NE(o1, nullptr);
  EXPECT_EQ(o1->Locktime, 99u);
  EXPECT_EQ(dynamic_cast<const secp::TransferOutput*>(o1->TransferableOut.get())->OutputOwners.Addrs,
            (std::vector<ids::ShortID>{f.a3}));
  auto ins = cc->Inputs();
  ASSERT_EQ(ins.size(), 2u);
  EXPECT_EQ(ins[0].UTXOID.TxID, f.utxoTx1);
  EXPECT_EQ(ins[0].UTXOID.OutputIndex, 3u);
  EXPECT_EQ(dynamic_cast<const secp::TransferInput*>(ins[0].In.get())->Input.SigIndices,
            (std::vector<uint32_t>{0, 1}));
  auto* li = dynamic_cast<const stakeable::LockIn*>(ins[1].In.get());
  ASSERT_NE(li, nullptr);
  EXPECT_EQ(li->Locktime, 55u);

  // An input ID is made from the transaction ID and the output index together, so both are needed
  // to look one up in the set.
  auto idsSet = p->InputIDs();
  EXPECT_EQ(idsSet.Len(), 2u);
  EXPECT_TRUE(idsSet.Contains(utxo::UTXOID(f.utxoTx1, 3).InputID()));
  EXPECT_TRUE(idsSet.Contains(utxo::UTXOID(f.utxoTx2, 0).InputID()));

  auto utxos = p->UTXOs();
  ASSERT_EQ(utxos.size(), 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(utxos[i].UTXOID.TxID, p->ID());
    EXPECT_EQ(utxos[i].UTXOID.OutputIndex, i);
    EXPECT_EQ(utxos[i].Asset.ID, f.asset);
  }
}

// Covers the two ends of the size range. With nothing to write, each list and bytes field must be
// 8 zero bytes, offset and count alike, and the message must end with its object.
TEST(CreateChainTxTest, EmptyFieldsAndLargeData) {
  BaseTxFields base;
  auto auth = std::make_shared<secp::Input>();
  auto u = NewCreateChainTx(base, ids::ID(), "", ids::ID(), {}, {}, auth.get());
  ASSERT_TRUE(u);
  std::span<const uint8_t> m = (*u)->Bytes();
  size_t root = LE32(m, 8);
  for (size_t f : {offOuts, offOwnerAddrs, offIns, offSigIndices, offMemo, offCreateChainName, offCreateChainFxIDs,
                   offCreateChainGenesis, offCreateChainAuth}) {
    EXPECT_EQ(LE64(m, root + f), 0u) << f;
  }
  EXPECT_EQ(m.size(), root + 173);

  // Large name and genesis are written unchanged and unchecked.
  std::string name(200, 'n');
  Bytes genesis(2 << 20);
  // The pattern repeats only after 256 bytes, because 7 is odd, so data shifted by a few bytes
  // would not compare equal.
  for (size_t i = 0; i < genesis.size(); ++i) genesis[i] = static_cast<uint8_t>(i * 7);
  base.Memo = {};
  auto big = NewCreateChainTx(base, ids::ID(), name, ids::ID(), {}, genesis, auth.get());
  ASSERT_TRUE(big);
  std::span<const uint8_t> bm = (*big)->Bytes();
  root = LE32(bm, 8);
  EXPECT_EQ(BytesAt(bm, root + 141), Bytes(name.begin(), name.end()));
  EXPECT_EQ(BytesAt(bm, root + 157), genesis);
  // Name data starts right after the object when the memo is empty.
  EXPECT_EQ(root + 141 + LE32(bm, root + 141), root + 173);
}

// Besides the envelope this covers the fields that start at 77: a 32-byte ID, the owner's
// threshold, locktime and address list at 109, 113 and 121, and the three mode bytes from 129.
// RestakeParent is the one flag set, so byte 129 must be 1 and its two neighbours 0.
TEST(CreateNetworkTxTest, ToolArgumentsRawLayout) {
  Fixture f;
  BaseTxFields base = f.Base();
  secp::OutputOwners owner(0, 1, {f.a1});
  Mode mode;
  mode.RestakeParent = true;
  auto u = NewCreateNetworkTx(base, ids::Empty, &owner, mode, {}, ids::ID(), {});
  ASSERT_TRUE(u) << u.error().message();
  std::span<const uint8_t> m = (*u)->Bytes();
  size_t root = LE32(m, 8);
  CheckEnvelope(m, root, 6, base);
  EXPECT_EQ(Raw(m, root + 77, 32), Bytes(32, 0));
  EXPECT_EQ(LE32(m, root + 109), 1u);
  EXPECT_EQ(LE64(m, root + 113), 0u);
  Span oa = ListAt(m, root + 121);
  ASSERT_EQ(oa.count, 1u);
  EXPECT_EQ(Raw(m, oa.pos, 20), Of(f.a1));
  EXPECT_EQ(m[root + 129], 1);
  EXPECT_EQ(m[root + 130], 0);
  EXPECT_EQ(m[root + 131], 0);
  // With no validators and no manager, all the fields from here to the end of the object at 204
  // stay zero, which leaves the memo as the only data behind the object.
  EXPECT_EQ(LE64(m, root + 132), 0u);
  EXPECT_EQ(LE64(m, root + 140), 0u);
  EXPECT_EQ(LE64(m, root + 148), 0u);
  EXPECT_EQ(LE64(m, root + 156), 0u);
  EXPECT_EQ(Raw(m, root + 164, 32), Bytes(32, 0));
  EXPECT_EQ(LE64(m, root + 196), 0u);
  EXPECT_EQ(m.size(), root + 204 + base.Memo.size());

  Tx tx;
  tx.Unsigned = *u;
  tx.Creds = {Cred(1, 1)};
  ASSERT_TRUE(tx.Initialize());
  EXPECT_EQ(Of(tx.ID()), Sha256(tx.Bytes()));
  auto p = Parse(tx.Bytes());
  ASSERT_TRUE(p);
  auto* cn = dynamic_cast<const CreateNetworkTx*>(p->Unsigned.get());
  ASSERT_NE(cn, nullptr);
  auto o = cn->Owner();
  EXPECT_EQ(o->Threshold, 1u);
  EXPECT_EQ(o->Addrs, (std::vector<ids::ShortID>{f.a1}));
}

// Two validators share one pool of node ID bytes and one pool of addresses. Node IDs of 20 and 32
// bytes and owners with 3, 1, 2 and 0 addresses are chosen so that a start counted wrongly in
// either pool gives a different number.
TEST(CreateNetworkTxTest, ValidatorPools) {
  auto addrs = [](int n) {
    std::vector<ids::ShortID> v;
    for (int i = 0; i < n; ++i) v.push_back(ids::GenerateTestShortID());
    return v;
  };
  NetworkValidator v1, v2;
  v1.NodeID = Bytes(20, 0xA1);
  v1.Weight = 10;
  v1.Balance = 11;
  v1.Signer.PublicKey.fill(0x55);
  v1.RemainingBalanceOwner = {2, addrs(3)};
  v1.DeactivationOwner = {1, addrs(1)};
  v2.NodeID = Bytes(32, 0xB2);
  v2.RemainingBalanceOwner = {1, addrs(2)};
  secp::OutputOwners owner;
  Bytes manager = {1, 2, 3};
  ids::ID managerChain = ids::GenerateTestID();
  auto u = NewCreateNetworkTx(BaseTxFields{}, ids::Empty, &owner, Mode{}, {v1, v2}, managerChain, manager);
  ASSERT_TRUE(u);
  std::span<const uint8_t> m = (*u)->Bytes();
  size_t root = LE32(m, 8);
  Span vl = ListAt(m, root + 140);
  ASSERT_EQ(vl.count, 2u);
  // Validator records are 192 bytes apart. Weight, balance and public key come first, the node ID
  // run is at 160, and the two owners follow at 168 and 180, each as threshold, start and count.
  size_t r1 = vl.pos, r2 = vl.pos + 192;
  EXPECT_EQ(LE64(m, r1 + 0), 10u);
  EXPECT_EQ(LE64(m, r1 + 8), 11u);
  EXPECT_EQ(m[r1 + 16], 0x55);
  EXPECT_EQ(LE32(m, r1 + 160), 0u);
  EXPECT_EQ(LE32(m, r1 + 164), 20u);
  // Starts in the node ID pool count bytes: the first ID takes bytes 0 to 19, so the second starts
  // at 20 and the pool holds 20 + 32 = 52.
  EXPECT_EQ(LE32(m, r2 + 160), 20u);
  EXPECT_EQ(LE32(m, r2 + 164), 32u);
  EXPECT_EQ(LE32(m, r1 + 168), 2u);
  EXPECT_EQ(LE32(m, r1 + 172), 0u);
  EXPECT_EQ(LE32(m, r1 + 176), 3u);
  EXPECT_EQ(LE32(m, r1 + 184), 3u);
  EXPECT_EQ(LE32(m, r1 + 188), 1u);
  // Address starts count whole addresses across both validators. The first one's owners take
  // entries 0 to 2 and 3, the second one's take 4 and 5, and its empty owner still records the
  // running start 6 with count 0.
  EXPECT_EQ(LE32(m, r2 + 172), 4u);
  EXPECT_EQ(LE32(m, r2 + 176), 2u);
  EXPECT_EQ(LE32(m, r2 + 184), 6u);
  EXPECT_EQ(LE32(m, r2 + 188), 0u);
  Bytes pool = BytesAt(m, root + 148);
  ASSERT_EQ(pool.size(), 52u);
  EXPECT_EQ(pool[0], 0xA1);
  EXPECT_EQ(pool[20], 0xB2);
  Span ap = ListAt(m, root + 156);
  ASSERT_EQ(ap.count, 6u);
  EXPECT_EQ(Raw(m, ap.pos + 20 * 3, 20), Of(v1.DeactivationOwner.Addresses[0]));
  EXPECT_EQ(Raw(m, ap.pos + 20 * 4, 20), Of(v2.RemainingBalanceOwner.Addresses[0]));
  EXPECT_EQ(Raw(m, root + 164, 32), Of(managerChain));
  EXPECT_EQ(BytesAt(m, root + 196), manager);
}

// A record of a type the writers do not know.
struct OtherOut : utxo::TransferableOut {
  uint64_t Amount() const override { return 0; }
  Result<void> Verify() const override { return {}; }
  std::string_view TypeName() const override { return "*nftfx.TransferOutput"; }
};
// Unlike OtherOut this gives no TypeName, so the test that uses it compares the message only up to
// the asterisk.
struct OtherIn : utxo::TransferableIn {
  uint64_t Amount() const override { return 0; }
  Result<uint64_t> Cost() const override { return 0; }
  Result<void> Verify() const override { return {}; }
};
struct OtherVerifiable : utxo::Verifiable {
  Result<void> Verify() const override { return {}; }
};

// Gives each writer a record it cannot encode and checks that the error names the position, the
// type found and, for owner and auth, the type wanted.
TEST(WritersTest, UnsupportedRecords) {
  auto auth = std::make_shared<secp::Input>();
  secp::OutputOwners owner;
  {
    BaseTxFields b;
    b.Outs.push_back({{}, {}, Out(1, {})});
    // The index must be 1, as the first output is valid. The name must be that of the record
    // inside the LockOut, because the writer unwraps the lock before it looks at the type.
    b.Outs.push_back({{}, {}, std::make_shared<stakeable::LockOut>(5, std::make_shared<OtherOut>())});
    auto r = NewCreateChainTx(b, {}, "", {}, {}, {}, auth.get());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "output 1: unsupported FxOutput *nftfx.TransferOutput");
  }
  {
    BaseTxFields b;
    b.Ins.push_back({{}, {}, {}, std::make_shared<OtherIn>()});
    auto r = NewCreateNetworkTx(b, {}, &owner, {}, {}, {}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message().substr(0, 30), "input 0: unsupported FxInput *");
  }
  {
    OtherVerifiable bad;
    auto r = NewCreateChainTx(BaseTxFields{}, {}, "", {}, {}, {}, &bad);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("(want *secp256k1fx.Input)"), std::string::npos) << r.error().message();
    EXPECT_EQ(r.error().message().substr(0, 17), "unsupported auth ");
    secp::Credential cred;
    auto c = NewCreateChainTx(BaseTxFields{}, {}, "", {}, {}, {}, &cred);
    EXPECT_EQ(c.error().message(), "unsupported auth *secp256k1fx.Credential (want *secp256k1fx.Input)");
    // A null auth is reported like a wrong type, with the name that TypeNameOf gives to a null
    // pointer.
    auto n = NewCreateChainTx(BaseTxFields{}, {}, "", {}, {}, {}, nullptr);
    EXPECT_EQ(n.error().message(), "unsupported auth <nil> (want *secp256k1fx.Input)");
  }
  {
    secp::TransferOutput notOwner;
    auto r = NewCreateNetworkTx(BaseTxFields{}, {}, &notOwner, {}, {}, {}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "unsupported owner *secp256k1fx.TransferOutput (want *secp256k1fx.OutputOwners)");
  }
}

// Every record prints "*package.Type" in error texts, those built from one
// template for several families included.
TEST(WritersTest, RecordsPrintTheirPackageTypeNames) {
  struct Case {
    std::shared_ptr<const utxo::WireSerializable> record;
    std::string want;
  };
  std::vector<Case> cases = {
      {std::make_shared<secp::OutputOwners>(), "*secp256k1fx.OutputOwners"},
      {std::make_shared<utxo::ed25519fx::OutputOwners>(), "*ed25519fx.OutputOwners"},
      {std::make_shared<utxo::secp256r1fx::OutputOwners>(), "*secp256r1fx.OutputOwners"},
      {std::make_shared<utxo::schnorrfx::OutputOwners>(), "*schnorrfx.OutputOwners"},
      {std::make_shared<utxo::mldsafx::OutputOwners>(), "*mldsafx.OutputOwners"},
      {std::make_shared<utxo::slhdsafx::OutputOwners>(), "*slhdsafx.OutputOwners"},
      {std::make_shared<utxo::ed25519fx::TransferOutput>(), "*ed25519fx.TransferOutput"},
      {std::make_shared<utxo::secp256r1fx::MintOutput>(), "*secp256r1fx.MintOutput"},
      {std::make_shared<utxo::schnorrfx::TransferOutput>(), "*schnorrfx.TransferOutput"},
      {std::make_shared<utxo::mldsafx::TransferOutput>(), "*mldsafx.TransferOutput"},
      {std::make_shared<utxo::slhdsafx::MintOutput>(), "*slhdsafx.MintOutput"},
      {std::make_shared<utxo::bls12381fx::AttestationOutput>(), "*bls12381fx.AttestationOutput"},
      {std::make_shared<stakeable::LockOut>(), "*stakeable.LockOut"},
      {std::make_shared<secp::Credential>(), "*secp256k1fx.Credential"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TypeNameOf(c.record.get()), c.want);
    // As the owner writer reports it.
    auto r = NewCreateNetworkTx(BaseTxFields{}, {}, c.record.get(), {}, {}, {}, {});
    // This is the one owner type in the table that the writer accepts, so the message is checked
    // for all the others.
    if (c.want == "*secp256k1fx.OutputOwners") {
      EXPECT_TRUE(r) << r.error().message();
      continue;
    }
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error().message(), "unsupported owner " + c.want + " (want *secp256k1fx.OutputOwners)");
  }
}

// A lock time of 0 is also what a plain record stores, so the wrapper cannot be told apart after
// writing. Both records must come back as the bare transfer types.
TEST(WritersTest, ZeroLocktimeLockOutReadsAsPlain) {
  BaseTxFields b;
  b.Outs.push_back({{}, {}, std::make_shared<stakeable::LockOut>(0, Out(3, {}))});
  b.Ins.push_back({{}, {}, {}, std::make_shared<stakeable::LockIn>(0, In(3, {}))});
  auto auth = std::make_shared<secp::Input>();
  auto u = NewCreateChainTx(b, {}, "", {}, {}, {}, auth.get());
  ASSERT_TRUE(u);
  auto outs = (*u)->Outputs();
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_NE(dynamic_cast<const secp::TransferOutput*>(outs[0].Out.get()), nullptr);
  auto ins = (*u)->Inputs();
  ASSERT_EQ(ins.size(), 1u);
  EXPECT_NE(dynamic_cast<const secp::TransferInput*>(ins[0].In.get()), nullptr);
}

TEST(TxTest, NoCredentialsSharesUnsignedBytes) {
  auto auth = std::make_shared<secp::Input>();
  auto u = NewCreateChainTx(Fixture().Base(), {}, "x", {}, {}, {}, auth.get());
  ASSERT_TRUE(u);
  Tx tx;
  tx.Unsigned = *u;
  ASSERT_TRUE(tx.Initialize());
  // Compares addresses, not contents: a Tx without credentials must point at the very bytes of the
  // unsigned message.
  EXPECT_EQ(tx.Bytes().data(), (*u)->Bytes().data());
  EXPECT_EQ(tx.Size(), (*u)->Bytes().size());
  EXPECT_EQ(Of(tx.ID()), Sha256((*u)->Bytes()));
  auto p = Parse(tx.Bytes());
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->Creds.empty());
  EXPECT_EQ(p->ID(), tx.ID());

  // Initialize again after the credentials change rebuilds bytes and ID.
  tx.Creds = {Cred(1, 9)};
  ASSERT_TRUE(tx.Initialize());
  EXPECT_GT(tx.Size(), (*u)->Bytes().size());
  EXPECT_EQ(Of(tx.ID()), Sha256(tx.Bytes()));

  // A credential of a foreign type must make Initialize fail. The text is compared up to the
  // middle of a word, which leaves out the type name that follows.
  tx.Creds = {std::make_shared<OtherVerifiable>()};
  auto r = tx.Initialize();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().substr(0, 53), "couldn't encode credentials: credential 0: unsupporte");
}

TEST(TxTest, CredentialEntries) {
  auto auth = std::make_shared<secp::Input>();
  auto u = NewCreateChainTx(BaseTxFields{}, {}, "", {}, {}, {}, auth.get());
  ASSERT_TRUE(u);
  struct Case {
    std::vector<size_t> counts;
    std::vector<std::pair<uint32_t, uint32_t>> entries;
    uint32_t sigs;
  };
  // In the first case the empty credential in the middle gets start 1 and count 0 and does not
  // move the start of the next one. In the second case a credential exists but no signature does,
  // so a message is written whose signature field is zero.
  const Case cases[] = {
      {{1, 0, 2}, {{0, 1}, {1, 0}, {1, 2}}, 3},
      {{0}, {{0, 0}}, 0},
  };
  for (const auto& c : cases) {
    Tx tx;
    tx.Unsigned = *u;
    for (size_t n : c.counts) tx.Creds.push_back(Cred(n, 0x40));
    ASSERT_TRUE(tx.Initialize());
    std::span<const uint8_t> cm = tx.Bytes().subspan((*u)->Bytes().size());
    size_t croot = LE32(cm, 8);
    Span e = ListAt(cm, croot);
    ASSERT_EQ(e.count, c.entries.size());
    for (size_t i = 0; i < c.entries.size(); ++i) {
      EXPECT_EQ(LE32(cm, e.pos + 8 * i), c.entries[i].first);
      EXPECT_EQ(LE32(cm, e.pos + 8 * i + 4), c.entries[i].second);
    }
    // Without signatures both halves of the field, offset and count, have to be 0.
    if (c.sigs == 0) {
      EXPECT_EQ(LE64(cm, croot + 8), 0u);
    } else {
      EXPECT_EQ(ListAt(cm, croot + 8).count, c.sigs);
    }
    auto p = Parse(tx.Bytes());
    ASSERT_TRUE(p);
    ASSERT_EQ(p->Creds.size(), c.counts.size());
    for (size_t i = 0; i < c.counts.size(); ++i) {
      EXPECT_EQ(dynamic_cast<const secp::Credential*>(p->Creds[i].get())->Sigs.size(), c.counts[i]);
    }
  }
}

// A credentials message with hand-made entries and `sigs` signatures.
Bytes CredsMessage(const std::vector<std::pair<uint32_t, uint32_t>>& entries, uint32_t sigs) {
  // Writes the entries as given, without comparing them to the signature list. Signature i is
  // filled with 0xC0 + i, so a test can tell which one an entry ended up reading.
  qeb::Builder b(256);
  qeb::ListBuilder el = b.StartList(8);
  for (auto [s, n] : entries) {
    Bytes e(8);
    qeb::detail::Store32(e.data(), s);
    qeb::detail::Store32(e.data() + 4, n);
    el.AddBytes(e);
  }
  auto [eo, ec] = el.Finish();
  uint64_t so = 0, sc = 0;
  if (sigs > 0) {
    qeb::ListBuilder sl = b.StartList(65);
    for (uint32_t i = 0; i < sigs; ++i) sl.AddBytes(Bytes(65, static_cast<uint8_t>(0xC0 + i)));
    std::tie(so, sc) = sl.Finish();
  }
  qeb::ObjectBuilder o = b.StartObject(16);
  o.SetList(0, eo, ec);
  o.SetList(8, so, sc);
  o.FinishAsRoot();
  return *b.FinishAndRelease();
}

// Sets only the kind and leaves the rest of the object zero, so all lists in it are empty. Pass a
// larger size when a test goes on to patch fields behind the envelope.
Bytes MinimalUnsigned(uint8_t kind, size_t size = spendSize) {
  qeb::Builder b(256);
  qeb::ObjectBuilder o = b.StartObject(size);
  o.SetUint8(0, kind);
  o.FinishAsRoot();
  return *b.FinishAndRelease();
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The list holds 3 signatures in each case. The first entry asks for far more at once, the second
// pair reaches 4 although each run fits by itself, and the third pair would add up to 0 in 32 bits
// but already fails at its first entry.
TEST(ParseTest, HostileCredentials) {
  Bytes u = MinimalUnsigned(kindBase);
  // A count far beyond the signature list fails before anything is allocated.
  for (auto entries : std::vector<std::vector<std::pair<uint32_t, uint32_t>>>{
           {{0, 0xFFFFFFFF}}, {{0, 2}, {0, 2}}, {{0, 0x80000000}, {0, 0x80000000}}}) {
    auto p = Parse(Concat(u, CredsMessage(entries, 3)));
    ASSERT_FALSE(p);
    EXPECT_TRUE(Is(p.error(), ErrTooManySignatures));
    EXPECT_EQ(p.error().message().substr(0, 28), "couldn't parse credentials: ");
  }
  // Starts past the list read as zero signatures; starts wrap at 2^32.
  auto p = Parse(Concat(u, CredsMessage({{5, 1}, {0xFFFFFFFF, 2}}, 3)));
  // The counts 1 and 2 add up to the 3 signatures held, so the parse succeeds even though the
  // starts are out of range.
  ASSERT_TRUE(p) << p.error().message();
  auto* c0 = dynamic_cast<const secp::Credential*>(p->Creds[0].get());
  auto* c1 = dynamic_cast<const secp::Credential*>(p->Creds[1].get());
  EXPECT_EQ(c0->Sigs[0], secp::Signature{});
  EXPECT_EQ(c1->Sigs[0], secp::Signature{});
  // Start 0xFFFFFFFF plus 1 wraps to 0, so the second signature read is the first of the list.
  EXPECT_EQ(c1->Sigs[1][0], 0xC0);

  // A bad credentials message fails the whole parse.
  Bytes bad = Concat(u, Bytes{'Q', 'E', 'B', 0, 9, 0});
  // Filling up to a 16-byte header lets the parser get as far as the version, so that the version
  // 9 is what it refuses and not the length.
  bad.resize(u.size() + 16);
  auto q = Parse(bad);
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error().message(), "couldn't parse credentials: qeb: unsupported version");
}

// The credentials message ends where its own header says, so the 3 bytes after it do not disturb
// the parse. They still belong to the signed bytes, and both the size and the hash must include
// them.
TEST(ParseTest, TrailingBytesCountInID) {
  Bytes u = MinimalUnsigned(kindBase);
  Bytes signedBytes = Concat(Concat(u, CredsMessage({{0, 1}}, 1)), Bytes{1, 2, 3});
  auto p = Parse(signedBytes);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Creds.size(), 1u);
  EXPECT_EQ(Of(p->ID()), Sha256(signedBytes));
  EXPECT_EQ(p->Size(), signedBytes.size());
}

TEST(ParseTest, HeaderAndKindErrors) {
  Bytes ok = MinimalUnsigned(kindBase);
  struct Case {
    const char* name;
    Bytes b;
    std::string want;
  };
  // One more than the buffer holds, written over the size at byte 12 of the header.
  Bytes bigSize = ok;
  qeb::detail::Store32(bigSize.data() + 12, static_cast<uint32_t>(ok.size() + 1));
  // Wrong in two ways, to pin down the order of the checks: the size is compared with the buffer
  // before the magic bytes are looked at.
  Bytes badMagicBigSize = bigSize;
  badMagicBigSize[0] = 'X';
  Bytes smallSize = ok;
  // One byte less than the 16-byte header, the largest size that is refused as too small.
  qeb::detail::Store32(smallSize.data() + 12, 15);
  Bytes badMagic = ok;
  badMagic[1] = 'X';
  // The root points at the end of the message, so there is no kind byte to read. It reads as 0 and
  // the error is that of an unknown kind.
  Bytes rootPast = ok;
  qeb::detail::Store32(rootPast.data() + 8, static_cast<uint32_t>(ok.size()));
  const Case cases[] = {
      {"short", Bytes(15, 0), "couldn't parse tx: qeb: buffer too small"},
      {"size past buffer", bigSize, "couldn't parse tx: qeb: buffer too small"},
      {"size past buffer, bad magic", badMagicBigSize, "couldn't parse tx: qeb: buffer too small"},
      {"size below header", smallSize, "couldn't parse tx: qeb: buffer too small"},
      {"bad magic", badMagic, "couldn't parse unsigned tx: qeb: invalid magic bytes"},
      {"kind 0", MinimalUnsigned(0), "couldn't parse unsigned tx: qeb: unknown tx kind 0"},
      {"kind 21", MinimalUnsigned(21), "couldn't parse unsigned tx: qeb: unknown tx kind 21"},
      {"root past end", rootPast, "couldn't parse unsigned tx: qeb: unknown tx kind 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = Parse(c.b);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().message(), c.want);
  }
  // Wrapping the error with a prefix must keep it recognisable by its sentinel, not just by its
  // text.
  EXPECT_TRUE(Is(Parse(bigSize).error(), qeb::ErrBufferTooSmall));
}

// Records every slot called.
struct RecordingVisitor : Visitor {
  std::vector<std::string> calls;
// Each slot notes the name of the record it was given, so a kind sent to the wrong slot and a slot
// called twice both show in the calls.
#define SLOT(T)                                  \
  Result<void> T(const txs::T& tx) override {    \
    calls.push_back(std::string(tx.TypeName())); \
    return {};                                   \
  }
  SLOT(AddChainValidatorTx)
  SLOT(AddDelegatorTx)
  SLOT(AddPermissionlessDelegatorTx)
  SLOT(AddPermissionlessValidatorTx)
  SLOT(AddValidatorTx)
  SLOT(AdvanceTimeTx)
  SLOT(BaseTx)
  SLOT(ConvertNetworkTx)
  SLOT(CreateChainTx)
  SLOT(CreateNetworkTx)
  SLOT(DisableL1ValidatorTx)
  SLOT(ExportTx)
  SLOT(ImportTx)
  SLOT(IncreaseL1ValidatorBalanceTx)
  SLOT(RegisterL1ValidatorTx)
  SLOT(RemoveChainValidatorTx)
  SLOT(RewardValidatorTx)
  SLOT(SetL1ValidatorWeightTx)
  SLOT(TransferChainOwnershipTx)
  SLOT(TransformChainTx)
#undef SLOT
};

TEST(VisitorTest, EveryKindCallsItsOwnSlot) {
  // Indexed by the kind byte. Kinds start at 1, so the first place is only a filler.
  const char* names[] = {"",
                         "*txs.AdvanceTimeTx",
                         "*txs.RewardValidatorTx",
                         "*txs.BaseTx",
                         "*txs.ImportTx",
                         "*txs.ExportTx",
                         "*txs.CreateNetworkTx",
                         "*txs.CreateChainTx",
                         "*txs.TransferChainOwnershipTx",
                         "*txs.RemoveChainValidatorTx",
                         "*txs.TransformChainTx",
                         "*txs.AddValidatorTx",
                         "*txs.AddChainValidatorTx",
                         "*txs.AddDelegatorTx",
                         "*txs.AddPermissionlessValidatorTx",
                         "*txs.AddPermissionlessDelegatorTx",
                         "*txs.RegisterL1ValidatorTx",
                         "*txs.SetL1ValidatorWeightTx",
                         "*txs.IncreaseL1ValidatorBalanceTx",
                         "*txs.DisableL1ValidatorTx",
                         "*txs.ConvertNetworkTx"};
  for (uint8_t k = 1; k <= kindLast; ++k) {
    auto p = Parse(MinimalUnsigned(k));
    ASSERT_TRUE(p) << int(k);
    RecordingVisitor v;
    ASSERT_TRUE(p->Unsigned->Visit(v));
    ASSERT_EQ(v.calls.size(), 1u);
    EXPECT_EQ(v.calls[0], names[k]);
    EXPECT_EQ(p->Unsigned->kind(), k);
    // A bare object reads as empty everywhere.
    EXPECT_TRUE(p->Unsigned->Outputs().empty());
    EXPECT_EQ(p->InputIDs().Len(), 0u);
  }
}

// Where a hand-made transaction puts its output records and address pool.
struct OutputLists {
  // The defaults name the envelope's own outputs. The export case replaces all four values, as its
  // records and pool are found through other fields of a larger object.
  uint8_t kind = kindBase;
  size_t objSize = spendSize;
  size_t outs = offOuts, addrs = offOwnerAddrs;
};

// Builds a transaction whose records point at pool runs chosen by the test:
// the outputs where `at` says, the inputs in the envelope.
Bytes HandMadeBase(const std::vector<std::pair<uint32_t, uint32_t>>& outRuns, uint32_t poolAddrs,
                   const std::vector<std::pair<uint32_t, uint32_t>>& inRuns, uint32_t poolSigs,
                   OutputLists at = {}) {
  // Except for their runs the records are all zero, so amounts are 0 and no record is locked.
  // Address i is filled with i + 1 and signature index i is 100 + i, which lets a test see which
  // pool entries were read. The runs are stored unchecked.
  qeb::Builder b(1024);
  // Start and count are neighbouring 32-bit words in both kinds of record, so one helper writes
  // outputs and inputs given the stride and the position of the start.
  auto list = [&](size_t stride, const std::vector<std::pair<uint32_t, uint32_t>>& runs, size_t startOff) {
    qeb::ListBuilder lb = b.StartList(stride);
    for (auto [s, n] : runs) {
      Bytes rec(stride, 0);
      qeb::detail::Store32(rec.data() + startOff, s);
      qeb::detail::Store32(rec.data() + startOff + 4, n);
      lb.AddBytes(rec);
    }
    return lb.Finish();
  };
  auto [oo, oc] = list(outStride, outRuns, outAddrStart);
  qeb::ListBuilder ab = b.StartList(20);
  for (uint32_t i = 0; i < poolAddrs; ++i) ab.AddBytes(Bytes(20, static_cast<uint8_t>(i + 1)));
  auto [ao, ac] = ab.Finish();
  auto [io, ic] = list(inStride, inRuns, inSigStart);
  qeb::ListBuilder sb = b.StartList(4);
  for (uint32_t i = 0; i < poolSigs; ++i) sb.AddUint32(100 + i);
  auto [so, sc] = sb.Finish();
  qeb::ObjectBuilder o = b.StartObject(at.objSize);
  o.SetUint8(0, at.kind);
  o.SetList(at.outs, oo, oc);
  o.SetList(at.addrs, ao, ac);
  o.SetList(offIns, io, ic);
  o.SetList(offSigIndices, so, sc);
  o.FinishAsRoot();
  return *b.FinishAndRelease();
}

// Expects an output without a lock time. A locked one reads as a LockOut, for which this cast
// gives null.
size_t AddrCount(const utxo::TransferableOutput& o) {
  return dynamic_cast<const secp::TransferOutput*>(o.Out.get())->OutputOwners.Addrs.size();
}
size_t SigCount(const utxo::TransferableInput& i) {
  return dynamic_cast<const secp::TransferInput*>(i.In.get())->Input.SigIndices.size();
}

TEST(ReadersTest, PoolRuns) {
  // In range, past the pool, start past the pool, start + count wrapping.
  auto p = Parse(HandMadeBase({{0, 2}, {2, 2}, {4, 1}, {0xFFFFFFFF, 2}}, 3, {{1, 2}, {2, 2}, {3, 0}}, 3));
  // A run outside its pool is no reason to refuse the transaction: the parse succeeds and the
  // record reads as having no addresses or indices.
  ASSERT_TRUE(p);
  auto outs = p->Unsigned->Outputs();
  ASSERT_EQ(outs.size(), 4u);
  EXPECT_EQ(AddrCount(outs[0]), 2u);
  // The run (2, 2) ends at 4 in a pool of 3. It reads as empty as a whole and is not cut down to
  // the one address that exists. The run starting at 0xFFFFFFFF would end at 1 in 32-bit
  // arithmetic and must not pass as being inside.
  EXPECT_EQ(AddrCount(outs[1]), 0u);
  EXPECT_EQ(AddrCount(outs[2]), 0u);
  EXPECT_EQ(AddrCount(outs[3]), 0u);
  auto ins = dynamic_cast<const spendingTx*>(p->Unsigned.get())->Inputs();
  ASSERT_EQ(ins.size(), 3u);
  EXPECT_EQ(dynamic_cast<const secp::TransferInput*>(ins[0].In.get())->Input.SigIndices,
            (std::vector<uint32_t>{101, 102}));
  // The run (2, 2) passes the end of the pool, while (3, 0) asks for nothing from just behind it.
  // Both give an empty list.
  EXPECT_EQ(SigCount(ins[1]), 0u);
  EXPECT_EQ(SigCount(ins[2]), 0u);
}

TEST(ReadersTest, OverlappingRunsReadAsWritten) {
  // Every record claims the whole pool; together they copy far less than
  // the message holds, so each reads its run.
  std::vector<std::pair<uint32_t, uint32_t>> outRuns(8, {0, 4}), inRuns(8, {1, 3});
  // The outputs copy 8 * 4 addresses of 20 bytes, 640 in all, and the inputs 8 * 3 indices of 4
  // bytes, 96 in all. The records alone take 8 * 72 + 8 * 96 = 1344 bytes, so both stay below the
  // message's size.
  auto p = Parse(HandMadeBase(outRuns, 4, inRuns, 4));
  ASSERT_TRUE(p) << p.error().message();
  auto outs = p->Unsigned->Outputs();
  ASSERT_EQ(outs.size(), 8u);
  for (const auto& o : outs) {
    const auto& addrs = dynamic_cast<const secp::TransferOutput*>(o.Out.get())->OutputOwners.Addrs;
    ASSERT_EQ(addrs.size(), 4u);
    EXPECT_EQ(addrs[0][0], 1);
    EXPECT_EQ(addrs[3][0], 4);
  }
  auto ins = dynamic_cast<const spendingTx*>(p->Unsigned.get())->Inputs();
  ASSERT_EQ(ins.size(), 8u);
  for (const auto& i : ins) {
    EXPECT_EQ(dynamic_cast<const secp::TransferInput*>(i.In.get())->Input.SigIndices,
              (std::vector<uint32_t>{101, 102, 103}));
  }
}

TEST(ParseTest, OverlappingRunsPastTheMessageFail) {
  // Runs that would copy more than the whole message are refused with the
  // first record past the budget, rather than read as no owners.
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> outRuns, inRuns;
    uint32_t poolAddrs, poolSigs;
    OutputLists at;
    std::string what;  // the record kind named in the error
    // The length of each run and the size of a pool entry in bytes, from which the expected record
    // index is worked out below.
    uint64_t perRecord, stride;
  };
  std::vector<Case> cases = {
      {"outputs", std::vector<std::pair<uint32_t, uint32_t>>(40, {0, 50}), {}, 50, 0, {}, "output", 50, 20},
      {"inputs", {}, std::vector<std::pair<uint32_t, uint32_t>>(60, {0, 300}), 0, 300, {}, "input", 300, 4},
      {"exported outputs", std::vector<std::pair<uint32_t, uint32_t>>(40, {0, 50}), {}, 50, 0,
       {kindExport, sizeExport, offExportOutputs, offExportAddrs}, "exported output", 50, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = HandMadeBase(c.outRuns, c.poolAddrs, c.inRuns, c.poolSigs, c.at);
    // The budget is the message's size in pool entries; the first record
    // whose run would pass it is named.
    const uint64_t budget = b.size() / c.stride;
    // For example, a message of 3973 bytes allows 198 addresses of 20 bytes. At 50 per record,
    // records 0 to 2 use 150 and record 3 would reach 200, so 198 / 50 = 3 is the index named.
    const uint64_t first = budget / c.perRecord;
    auto p = Parse(b);
    ASSERT_FALSE(p);
    EXPECT_TRUE(Is(p.error(), ErrOverlappingRuns));
    EXPECT_EQ(p.error().message(), "couldn't parse unsigned tx: " + c.what + " " + std::to_string(first) +
                                       ": overlapping pool runs copy more than the message holds");
  }
}

TEST(ReadersTest, AuthRunningPastMessageIsEmpty) {
  Bytes u = MinimalUnsigned(kindCreateChain, sizeCreateChain);
  size_t root = qeb::detail::Load32(u.data() + 8);
  // The offset 8 counts from the field itself, and 1000 indices of 4 bytes from there run far past
  // the end of this small message. Parse does not refuse it, and the list must then read as empty
  // when the auth is asked for.
  qeb::detail::Store32(u.data() + root + offCreateChainAuth, 8);
  qeb::detail::Store32(u.data() + root + offCreateChainAuth + 4, 1000);
  auto p = Parse(u);
  ASSERT_TRUE(p);
  auto* cc = dynamic_cast<const CreateChainTx*>(p->Unsigned.get());
  auto chainAuth = cc->ChainAuth();
  auto* in = dynamic_cast<const secp::Input*>(chainAuth.get());
  ASSERT_NE(in, nullptr);
  EXPECT_TRUE(in->SigIndices.empty());
  EXPECT_TRUE(cc->ChainID().IsZero());
}

// One 96-byte input record spending (tx, index) with no signature indices.
Bytes InputRecord(const ids::ID& tx, uint32_t index) {
  // Amount, asset, lock time and signature run stay zero, which leaves the transaction ID and the
  // output index to tell one record from another.
  Bytes rec(inStride, 0);
  std::copy(tx.begin(), tx.end(), rec.begin());
  qeb::detail::Store32(rec.data() + inOutputIndex, index);
  return rec;
}

// The envelope spends (a, 1) and the imported inputs spend (b, 2) and (a, 1). The imported list
// must keep both of its records, while InputIDs joins the two lists into a set in which (a, 1)
// appears once, so its length is 2 and not 3.
TEST(ImportExportTest, ReadersOverKindFields) {
  ids::ID a = ids::GenerateTestID(), b = ids::GenerateTestID(), source = ids::GenerateTestID();
  qeb::Builder bl(1024);
  qeb::ListBuilder envIns = bl.StartList(inStride);
  envIns.AddBytes(InputRecord(a, 1));
  auto [eo, ec] = envIns.Finish();
  qeb::ListBuilder impIns = bl.StartList(inStride);
  impIns.AddBytes(InputRecord(b, 2));
  impIns.AddBytes(InputRecord(a, 1));  // the same UTXO again counts once
  auto [io, ic] = impIns.Finish();
  qeb::ObjectBuilder o = bl.StartObject(sizeImport);
  o.SetUint8(0, kindImport);
  o.SetList(offIns, eo, ec);
  o.SetBytesFixed(offImportSourceChain, source.span());
  o.SetList(offImportInputs, io, ic);
  o.FinishAsRoot();
  // Held in a shared pointer so that Parse takes the overload that reads in place, which the
  // address comparisons below depend on.
  auto storage = std::make_shared<const Bytes>(*bl.FinishAndRelease());
  auto p = Parse(storage);
  ASSERT_TRUE(p);
  // Parsing shares the caller's bytes.
  EXPECT_EQ(p->Unsigned->Bytes().data(), storage->data());
  EXPECT_EQ(p->Bytes().data(), storage->data());
  auto* imp = dynamic_cast<const ImportTx*>(p->Unsigned.get());
  ASSERT_NE(imp, nullptr);
  EXPECT_EQ(imp->SourceChain(), source);
  ASSERT_EQ(imp->ImportedInputs().size(), 2u);
  EXPECT_EQ(imp->InputUTXOs().Len(), 2u);
  auto all = p->InputIDs();
  EXPECT_EQ(all.Len(), 2u);
  EXPECT_TRUE(all.Contains(utxo::UTXOID(a, 1).InputID()));
  EXPECT_TRUE(all.Contains(utxo::UTXOID(b, 2).InputID()));

  // Exported outputs are read from their own fields and are not UTXOs of the
  // transaction.
  Bytes rec(outStride, 0);
  qeb::detail::Store64(rec.data() + outAmount, 42);
  qeb::Builder xb(512);
  qeb::ListBuilder xl = xb.StartList(outStride);
  xl.AddBytes(rec);
  auto [xo, xc] = xl.Finish();
  qeb::ObjectBuilder xo2 = xb.StartObject(sizeExport);
  xo2.SetUint8(0, kindExport);
  xo2.SetList(offExportOutputs, xo, xc);
  xo2.FinishAsRoot();
  // A plain vector selects the span overload, which makes its own copy, so the temporary may go
  // away after the call.
  auto x = Parse(*xb.FinishAndRelease());
  ASSERT_TRUE(x);
  auto* exp = dynamic_cast<const ExportTx*>(x->Unsigned.get());
  ASSERT_NE(exp, nullptr);
  auto outs = exp->ExportedOutputs();
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_EQ(dynamic_cast<const secp::TransferOutput*>(outs[0].Out.get())->Amt, 42u);
  // UTXOs are made from the envelope's outputs alone, and this message has none there.
  EXPECT_TRUE(x->UTXOs().empty());
}

TEST(HexTest, RoundTrip) {
  auto auth = std::make_shared<secp::Input>(std::vector<uint32_t>{0});
  auto u = NewCreateChainTx(Fixture().Base(), {}, "c", {}, {}, {}, auth.get());
  ASSERT_TRUE(u);
  Tx tx;
  tx.Unsigned = *u;
  tx.Creds = {Cred(1, 3)};
  ASSERT_TRUE(tx.Initialize());
  auto text = EncodeHex(tx);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->substr(0, 2), "0x");
  // Two characters for the prefix, then two for each signed byte and for each of the 4 checksum
  // bytes.
  EXPECT_EQ(text->size(), 2 + 2 * (tx.Size() + 4));
  auto back = ParseHex(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->ID(), tx.ID());
  std::string broken = *text;
  // Changes the last hex digit, which belongs to the checksum. The signed bytes are intact, so
  // only the checksum comparison can make the parse fail.
  broken.back() = broken.back() == '0' ? '1' : '0';
  EXPECT_FALSE(ParseHex(broken));
}

TEST(ErrorsTest, StartupValues) {
  // Stops the test if the value is missing, because the next line reads through it.
  ASSERT_TRUE(errTooManyShares.has_value());
  EXPECT_EQ(errTooManyShares->message(), "a staker can only require at most 1000000 shares from delegators");
  EXPECT_EQ(errUptimeRequirementTooLarge->message(), "uptime requirement must be less than or equal to 1000000");
  EXPECT_EQ(ErrBadChainID.text(), "chain ID can't be primary network ID");
}

}  // namespace
}  // namespace kiv::node::vms::platformvm::txs
