/*
 * Turns the bytes of a signed transaction into a Tx and back. Parse cuts the buffer at the size in
 * its header, gives the front to parseUnsigned, which picks the class by the kind byte and checks
 * the pool runs, and gives whatever follows to parseCreds. Tx::Initialize goes the other way: it
 * puts the message from writeCredsBuf behind the unsigned bytes and hashes the result, so it has
 * to run again once Unsigned or Creds change. A Tx keeps the shared storage its byte span points
 * into, which keeps the span valid in copies too.
 */
#include "node/vms/platformvm/txs/tx.h"

#include <algorithm>
#include <array>

#include "crypto/hash/hashing.h"
#include "formatting/encoding.h"
#include "node/vms/platformvm/txs/layout.h"
#include "node/vms/platformvm/txs/spending.h"
#include "qeb/builder.h"
#include "qeb/format.h"
#include "qeb/message.h"
#include "utxo/secp256k1fx/records.h"

namespace kiv::node::vms::platformvm::txs {
namespace {

namespace secp = utxo::secp256k1fx;

// Gives null for a kind byte without a case, 0 included, and parseUnsigned turns that into an
// error. The storage goes to the record together with m because m was parsed over those bytes and
// must not outlive them.
std::shared_ptr<UnsignedTx> makeKind(uint8_t kind, Storage s, qeb::Message m) {
  switch (kind) {
    case kindAdvanceTime: return std::make_shared<AdvanceTimeTx>(std::move(s), m);
    case kindRewardValidator: return std::make_shared<RewardValidatorTx>(std::move(s), m);
    case kindBase: return std::make_shared<BaseTx>(std::move(s), m);
    case kindImport: return std::make_shared<ImportTx>(std::move(s), m);
    case kindExport: return std::make_shared<ExportTx>(std::move(s), m);
    case kindCreateNetwork: return std::make_shared<CreateNetworkTx>(std::move(s), m);
    case kindCreateChain: return std::make_shared<CreateChainTx>(std::move(s), m);
    case kindTransferChainOwnership: return std::make_shared<TransferChainOwnershipTx>(std::move(s), m);
    case kindRemoveChainValidator: return std::make_shared<RemoveChainValidatorTx>(std::move(s), m);
    case kindTransformChain: return std::make_shared<TransformChainTx>(std::move(s), m);
    case kindAddValidator: return std::make_shared<AddValidatorTx>(std::move(s), m);
    case kindAddChainValidator: return std::make_shared<AddChainValidatorTx>(std::move(s), m);
    case kindAddDelegator: return std::make_shared<AddDelegatorTx>(std::move(s), m);
    case kindAddPermissionlessValidator: return std::make_shared<AddPermissionlessValidatorTx>(std::move(s), m);
    case kindAddPermissionlessDelegator: return std::make_shared<AddPermissionlessDelegatorTx>(std::move(s), m);
    case kindRegisterL1Validator: return std::make_shared<RegisterL1ValidatorTx>(std::move(s), m);
    case kindSetL1ValidatorWeight: return std::make_shared<SetL1ValidatorWeightTx>(std::move(s), m);
    case kindIncreaseL1ValidatorBalance: return std::make_shared<IncreaseL1ValidatorBalanceTx>(std::move(s), m);
    case kindDisableL1Validator: return std::make_shared<DisableL1ValidatorTx>(std::move(s), m);
    case kindConvertNetwork: return std::make_shared<ConvertNetworkTx>(std::move(s), m);
    default: return nullptr;
  }
}

// The credentials of a credentials message. The total signature count is
// checked against what the signature list holds before anything is
// allocated, so a hostile count cannot make the reader allocate.
Result<std::vector<std::shared_ptr<utxo::Verifiable>>> parseCreds(std::span<const uint8_t> b) {
  auto m = qeb::Parse(b);
  if (!m) return Fail(m.error());
  qeb::Object root = m->Root();
  qeb::List entries = root.ListStride(offCredsList, credEntry);
  qeb::List sigs = root.ListStride(offSigArray, sigLen);
  // The sum is 64 bits wide and tested after each addition, so it cannot wrap before the test
  // fails. With 3 signatures in the list, two entries counting 2 each give 2, then 4, and fail at
  // the second, even if both name the same signatures.
  uint64_t total = 0;
  for (uint64_t i = 0; i < entries.length(); ++i) {
    total += entries.Object(i, credEntry).Uint32(4);
    if (total > sigs.length()) return Fail(ErrTooManySignatures);
  }
  std::vector<std::shared_ptr<utxo::Verifiable>> creds;
  creds.reserve(entries.length());
  for (uint64_t i = 0; i < entries.length(); ++i) {
    qeb::Object e = entries.Object(i, credEntry);
    uint32_t start = e.Uint32(0), count = e.Uint32(4);
    auto cred = std::make_shared<secp::Credential>();
    // The new signatures start out as zeros and stay so wherever the index below names no element
    // of the list.
    cred->Sigs.resize(count);
    for (uint32_t j = 0; j < count; ++j) {
      // The index wraps at 32 bits: start 0xFFFFFFFF with count 2 reads elements 0xFFFFFFFF and 0.
      // A start outside the list is no error; the size test just skips the copy.
      auto s = sigs.Element(static_cast<uint32_t>(start + j), sigLen);
      if (s.size() == sigLen) std::copy(s.begin(), s.end(), cred->Sigs[j].begin());
    }
    creds.push_back(std::move(cred));
  }
  return creds;
}

// Casts and counts all the credentials before anything is written, then writes entries and
// signatures in the same order, so the running start of an entry is where its signatures land.
// Signature counts 1, 0 and 2 give the entries (0, 1), (1, 0) and (1, 2) over a list of 3.
Result<std::vector<uint8_t>> writeCredsBuf(std::span<const uint8_t> unsignedBytes,
                                           const std::vector<std::shared_ptr<utxo::Verifiable>>& creds) {
  std::vector<const secp::Credential*> cs;
  cs.reserve(creds.size());
  uint64_t total = 0;
  for (size_t i = 0; i < creds.size(); ++i) {
    auto* c = dynamic_cast<const secp::Credential*>(creds[i].get());
    if (c == nullptr) {
      return Fail(Error::New(fmt::format("credential {}: unsupported type {}", i, TypeNameOf(creds[i].get()))));
    }
    total += c->Sigs.size();
    // Starts and counts are stored in 32 bits, so this limit is what keeps the casts and the
    // running start below from wrapping.
    if (total > UINT32_MAX) return Fail(qeb::ErrMessageTooLarge);
    cs.push_back(c);
  }
  qeb::Builder b(144 + 8 * creds.size());
  qeb::ListBuilder el = b.StartList(credEntry);
  uint32_t start = 0;
  for (const secp::Credential* c : cs) {
    std::array<uint8_t, credEntry> e{};
    qeb::detail::Store32(e.data(), start);
    qeb::detail::Store32(e.data() + 4, static_cast<uint32_t>(c->Sigs.size()));
    el.AddBytes(e);
    start += static_cast<uint32_t>(c->Sigs.size());
  }
  auto [entOff, entCount] = el.Finish();
  uint64_t sigOff = 0, sigCount = 0;
  // When no credential has a signature the list is not written and its field keeps offset 0 and
  // count 0.
  if (total > 0) {
    qeb::ListBuilder sl = b.StartList(sigLen);
    for (const secp::Credential* c : cs) {
      for (const auto& s : c->Sigs) sl.AddBytes(s);
    }
    std::tie(sigOff, sigCount) = sl.Finish();
  }
  // Both lists are finished by now, since the object's fields need their final positions and
  // counts.
  qeb::ObjectBuilder o = b.StartObject(credsObjSize);
  o.SetList(offCredsList, entOff, entCount);
  o.SetList(offSigArray, sigOff, sigCount);
  o.FinishAsRoot();
  auto msg = b.Finish();
  if (!msg) return Fail(msg.error());
  std::vector<uint8_t> out;
  out.reserve(unsignedBytes.size() + msg->size());
  out.insert(out.end(), unsignedBytes.begin(), unsignedBytes.end());
  out.insert(out.end(), msg->begin(), msg->end());
  return out;
}

// The runs of every pool a reader of the kind reads stay within their budget.
Result<void> checkPoolRuns(const UnsignedTx& u) {
  // A kind that is no spendingTx has no envelope lists to check. Import and export carry a second
  // pair of records and pool beyond the envelope, so a kind that gains such a pair needs its own
  // check here.
  if (dynamic_cast<const spendingTx*>(&u) == nullptr) return {};
  qeb::Object root = u.message().Root();
  if (auto r = checkOutputRuns(root, offOuts, offOwnerAddrs, "output"); !r) return r;
  if (auto r = checkInputRuns(root, offIns, offSigIndices, "input"); !r) return r;
  if (u.kind() == kindImport) return checkInputRuns(root, offImportInputs, offImportSigIndices, "imported input");
  if (u.kind() == kindExport) return checkOutputRuns(root, offExportOutputs, offExportAddrs, "exported output");
  return {};
}

}  // namespace

Result<std::shared_ptr<UnsignedTx>> parseUnsigned(Storage storage, std::span<const uint8_t> bytes) {
  auto m = qeb::Parse(bytes);
  if (!m) return Fail(m.error());
  // A root outside the message reads as kind 0, which makeKind refuses, so no separate test of the
  // root is made.
  uint8_t kind = m->Root().Uint8(offKind);
  auto u = makeKind(kind, std::move(storage), *m);
  if (!u) return Fail(Errorf("qeb: unknown tx kind {}", kind));
  if (auto r = checkPoolRuns(*u); !r) return Fail(r.error());
  return u;
}

Result<Tx> Parse(Storage signedBytes) {
  // A null pointer becomes an empty buffer, which then fails the size test below instead of being
  // dereferenced.
  if (!signedBytes) signedBytes = std::make_shared<const std::vector<uint8_t>>();
  std::span<const uint8_t> all(*signedBytes);
  // The message size sits at byte 12 and is loaded only if a whole header is there. It is bounded
  // on both sides, because first(n) and subspan(n) below need n to lie within the buffer.
  uint32_t n = all.size() >= qeb::HeaderSize ? qeb::detail::Load32(all.data() + 12) : 0;
  if (all.size() < qeb::HeaderSize || n < qeb::HeaderSize || n > all.size()) {
    return Fail(Errorf("couldn't parse tx: {}", qeb::ErrBufferTooSmall));
  }
  auto u = parseUnsigned(signedBytes, all.first(n));
  if (!u) return Fail(Errorf("couldn't parse unsigned tx: {}", u.error()));
  Tx tx;
  tx.TxID = ids::ID(crypto::hash::ComputeHash256Array(all));
  tx.Unsigned = std::move(*u);
  tx.storage_ = signedBytes;
  tx.bytes_ = all;
  if (n == all.size()) return tx;
  auto creds = parseCreds(all.subspan(n));
  if (!creds) return Fail(Errorf("couldn't parse credentials: {}", creds.error()));
  tx.Creds = std::move(*creds);
  return tx;
}

Result<Tx> Parse(std::span<const uint8_t> signedBytes) {
  return Parse(std::make_shared<const std::vector<uint8_t>>(signedBytes.begin(), signedBytes.end()));
}

Result<void> Tx::Initialize() {
  if (!Unsigned) return Fail(Error::New("txs: no unsigned transaction to initialize"));
  std::span<const uint8_t> u = Unsigned->Bytes();
  // Without credentials the signed bytes are the unsigned ones, so the storage is shared and
  // nothing is copied.
  if (Creds.empty()) {
    storage_ = Unsigned->storage();
    bytes_ = u;
  } else {
    auto buf = writeCredsBuf(u, Creds);
    if (!buf) return Fail(Errorf("couldn't encode credentials: {}", buf.error()));
    auto s = std::make_shared<const std::vector<uint8_t>>(std::move(*buf));
    // The span below points into the vector that s owns, so storage_ has to hold it.
    storage_ = s;
    bytes_ = std::span<const uint8_t>(*s);
  }
  TxID = ids::ID(crypto::hash::ComputeHash256Array(bytes_));
  return {};
}

std::vector<utxo::UTXO> Tx::UTXOs() const {
  // The UTXOs carry TxID as it stands, so a Tx built by hand needs Initialize first.
  std::vector<utxo::UTXO> out;
  if (!Unsigned) return out;
  auto outs = Unsigned->Outputs();
  out.reserve(outs.size());
  for (size_t i = 0; i < outs.size(); ++i) {
    utxo::UTXO u;
    u.UTXOID = utxo::UTXOID(TxID, static_cast<uint32_t>(i));
    u.Asset = outs[i].Asset;
    u.Out = outs[i].Out;
    out.push_back(std::move(u));
  }
  return out;
}

math::set::Set<ids::ID> Tx::InputIDs() const {
  if (!Unsigned) return math::set::NewSet<ids::ID>();
  return Unsigned->InputIDs();
}

Result<std::string> EncodeHex(const Tx& tx) { return formatting::Encode(formatting::Encoding::Hex, tx.Bytes()); }

Result<Tx> ParseHex(std::string_view text) {
  auto b = formatting::Decode(formatting::Encoding::Hex, text);
  if (!b) return Fail(b.error());
  return Parse(std::make_shared<const std::vector<uint8_t>>(std::move(*b)));
}

}  // namespace kiv::node::vms::platformvm::txs
