// The JSON form of Header.
#include <optional>

#include "ethcommon/hexutil/hexutil.h"
#include "ethdata/core/types/header.h"
#include "ethdata/core/types/json_util.h"
#include "jsonreader/reader.h"
#include "jsonwriter/writer.h"

namespace kiv::ethdata::core::types {
namespace {

namespace hexutil = ethcommon::hexutil;
using jsonreader::Value;

// Position in this table is the member's Key value, which ties together lookup, error text and
// output. The "hash" member that MarshalJSON adds is not listed, so reading never asks for it.
constexpr std::string_view kKeys[] = {
    "parentHash",      "sha3Uncles",     "miner",         "stateRoot",
    "transactionsRoot", "receiptsRoot",  "logsBloom",     "difficulty",
    "number",          "gasLimit",       "gasUsed",       "timestamp",
    "extraData",       "mixHash",        "nonce",         "baseFeePerGas",
    "extDataHash",     "extDataGasUsed", "blockGasCost",  "blobGasUsed",
    "excessBlobGas",   "parentBeaconBlockRoot", "withdrawalsRoot", "requestsHash",
};
// Follows kKeys position by position from zero: kTime is 11 and kKeys[11] is "timestamp".
// kKeyCount comes last and so equals the number of keys, 24.
enum Key {
  kParentHash, kUncleHash, kCoinbase, kRoot, kTxHash, kReceiptHash, kBloom, kDifficulty,
  kNumber, kGasLimit, kGasUsed, kTime, kExtra, kMixDigest, kNonce, kBaseFee,
  kExtDataHash, kExtDataGasUsed, kBlockGasCost, kBlobGasUsed, kExcessBlobGas,
  kParentBeaconRoot, kWithdrawalsHash, kRequestsHash, kKeyCount
};
// Catches a key added to one list but not the other. It compares lengths only, so two swapped
// entries would still compile and put values under the wrong names.
static_assert(std::size(kKeys) == kKeyCount);

// Every field as read from the object, each absent when its key is.
struct headerJSON {
  std::optional<ethcommon::Hash> ParentHash, UncleHash;
  std::optional<ethcommon::Address> Coinbase;
  std::optional<ethcommon::Hash> Root, TxHash, ReceiptHash;
  std::optional<types::Bloom> Bloom;
  // Big and Uint64 wrap the number read from the text; assign takes it out of their value member.
  std::optional<hexutil::Big> Difficulty, Number;
  std::optional<hexutil::Uint64> GasLimit, GasUsed, Time;
  std::optional<hexutil::Bytes> Extra;
  std::optional<ethcommon::Hash> MixDigest;
  std::optional<BlockNonce> Nonce;
  std::optional<hexutil::Big> BaseFee;
  std::optional<ethcommon::Hash> ExtDataHash;
  std::optional<hexutil::Big> ExtDataGasUsed, BlockGasCost;
  std::optional<hexutil::Uint64> BlobGasUsed, ExcessBlobGas;
  std::optional<ethcommon::Hash> ParentBeaconRoot, WithdrawalsHash, RequestsHash;
};

// Reads the members before the caller touches a header, so a malformed value fails with nothing
// assigned. Whether a required member is there is left to assign.
Result<headerJSON> readHeaderJSON(std::string_view input) {
  auto obj = parseObject(input, "types.Header");
  if (!obj) return Fail(obj.error());
  std::optional<Value> f[kKeyCount];
  obj->FindAll(kKeys, f);
  headerJSON d;
  Result<void> r;
  // Keeps the first error: once r has failed, later calls do nothing. The order of the calls below
  // therefore decides which of several bad values is reported.
  auto read = [&](Key k, auto& out) {
    if (r) r = readMember(f[k], out);
  };
  read(kParentHash, d.ParentHash);
  read(kUncleHash, d.UncleHash);
  read(kCoinbase, d.Coinbase);
  read(kRoot, d.Root);
  read(kTxHash, d.TxHash);
  read(kReceiptHash, d.ReceiptHash);
  // readText also takes the type name that appears in the error for a value that is not a string,
  // so this field cannot go through read and repeats the check of r.
  if (r) r = readText(f[kBloom], d.Bloom, "types.Bloom");
  read(kDifficulty, d.Difficulty);
  read(kNumber, d.Number);
  read(kGasLimit, d.GasLimit);
  read(kGasUsed, d.GasUsed);
  read(kTime, d.Time);
  read(kExtra, d.Extra);
  read(kMixDigest, d.MixDigest);
  if (r) r = readText(f[kNonce], d.Nonce, "types.BlockNonce");
  read(kBaseFee, d.BaseFee);
  read(kExtDataHash, d.ExtDataHash);
  read(kExtDataGasUsed, d.ExtDataGasUsed);
  read(kBlockGasCost, d.BlockGasCost);
  read(kBlobGasUsed, d.BlobGasUsed);
  read(kExcessBlobGas, d.ExcessBlobGas);
  read(kParentBeaconRoot, d.ParentBeaconRoot);
  read(kWithdrawalsHash, d.WithdrawalsHash);
  read(kRequestsHash, d.RequestsHash);
  if (!r) return Fail(r.error());
  return d;
}

// Names the JSON key, not the C++ field: kUncleHash gives 'sha3Uncles'.
Error missing(Key k) {
  return Error::New(fmt::format("missing required field '{}' for Header", kKeys[k]));
}

// Assigns in field order; a missing required field stops the assignment
// there, with the fields before it already set.
Result<void> assign(headerJSON& d, Header& h) {
  // Moves the value out of d, so a headerJSON is good for one assignment.
  auto req = [](Key k, auto& src, auto& dst) -> Result<void> {
    if (!src) return Fail(missing(k));
    dst = std::move(*src);
    return {};
  };
  // An absent member leaves the header's old value in place and does not clear it. Reading into a
  // header that already has content therefore merges the two.
  auto opt = [](auto& src, auto& dst) {
    if (src) dst = std::move(*src);
  };
  auto optBig = [](std::optional<hexutil::Big>& src, std::optional<mpz_class>& dst) {
    if (src) dst = std::move(src->value);
  };
  auto optUint = [](std::optional<hexutil::Uint64>& src, std::optional<uint64_t>& dst) {
    if (src) dst = src->value;
  };
  if (auto r = req(kParentHash, d.ParentHash, h.ParentHash); !r) return r;
  if (auto r = req(kUncleHash, d.UncleHash, h.UncleHash); !r) return r;
  opt(d.Coinbase, h.Coinbase);
  if (auto r = req(kRoot, d.Root, h.Root); !r) return r;
  if (auto r = req(kTxHash, d.TxHash, h.TxHash); !r) return r;
  if (auto r = req(kReceiptHash, d.ReceiptHash, h.ReceiptHash); !r) return r;
  if (auto r = req(kBloom, d.Bloom, h.Bloom); !r) return r;
  // Header holds Difficulty and Number as optional, yet the JSON form requires them. The null that
  // MarshalJSON writes for an absent one is reported here as a missing field.
  if (!d.Difficulty) return Fail(missing(kDifficulty));
  h.Difficulty = std::move(d.Difficulty->value);
  if (!d.Number) return Fail(missing(kNumber));
  h.Number = std::move(d.Number->value);
  if (!d.GasLimit) return Fail(missing(kGasLimit));
  h.GasLimit = d.GasLimit->value;
  if (!d.GasUsed) return Fail(missing(kGasUsed));
  h.GasUsed = d.GasUsed->value;
  if (!d.Time) return Fail(missing(kTime));
  h.Time = d.Time->value;
  if (!d.Extra) return Fail(missing(kExtra));
  h.Extra = std::move(d.Extra->value);
  // Apart from Coinbase, the fields that may be absent start here; from this point no missing
  // member can stop the assignment.
  opt(d.MixDigest, h.MixDigest);
  opt(d.Nonce, h.Nonce);
  optBig(d.BaseFee, h.BaseFee);
  opt(d.ExtDataHash, h.ExtDataHash);
  optBig(d.ExtDataGasUsed, h.ExtDataGasUsed);
  optBig(d.BlockGasCost, h.BlockGasCost);
  optUint(d.BlobGasUsed, h.BlobGasUsed);
  optUint(d.ExcessBlobGas, h.ExcessBlobGas);
  opt(d.ParentBeaconRoot, h.ParentBeaconRoot);
  opt(d.WithdrawalsHash, h.WithdrawalsHash);
  opt(d.RequestsHash, h.RequestsHash);
  return {};
}

}  // namespace

Result<std::string> Header::MarshalJSON() const {
  // Taken first because hashing can fail, and the error then returns before any text is built.
  auto own = Hash();
  if (!own) return Fail(own.error());
  jsonwriter::Writer j;
  // Keeps absent and zero apart: an absent value is written null, a present zero "0x0".
  auto big = [&](const std::optional<mpz_class>& v) {
    if (v) {
      j.String(hexutil::EncodeBig(*v));
    } else {
      j.Null();
    }
  };
  auto uint = [&](const std::optional<uint64_t>& v) {
    if (v) {
      j.String(hexutil::detail::EncodeUint64(*v));
    } else {
      j.Null();
    }
  };
  auto hash = [&](const std::optional<ethcommon::Hash>& v) {
    if (v) {
      j.String(v->MarshalText());
    } else {
      j.Null();
    }
  };
  j.BeginObject();
  j.Key(kKeys[kParentHash]).String(ParentHash.MarshalText());
  j.Key(kKeys[kUncleHash]).String(UncleHash.MarshalText());
  j.Key(kKeys[kCoinbase]).String(Coinbase.MarshalText());
  j.Key(kKeys[kRoot]).String(Root.MarshalText());
  j.Key(kKeys[kTxHash]).String(TxHash.MarshalText());
  j.Key(kKeys[kReceiptHash]).String(ReceiptHash.MarshalText());
  j.Key(kKeys[kBloom]).String(Bloom.MarshalText());
  j.Key(kKeys[kDifficulty]);
  big(Difficulty);
  j.Key(kKeys[kNumber]);
  big(Number);
  j.Key(kKeys[kGasLimit]).String(hexutil::detail::EncodeUint64(GasLimit));
  j.Key(kKeys[kGasUsed]).String(hexutil::detail::EncodeUint64(GasUsed));
  j.Key(kKeys[kTime]).String(hexutil::detail::EncodeUint64(Time));
  j.Key(kKeys[kExtra]).String(hexutil::detail::EncodeBytes(Extra));
  j.Key(kKeys[kMixDigest]).String(MixDigest.MarshalText());
  j.Key(kKeys[kNonce]).String(Nonce.MarshalText());
  j.Key(kKeys[kBaseFee]);
  big(BaseFee);
  j.Key(kKeys[kExtDataHash]);
  hash(ExtDataHash);
  j.Key(kKeys[kExtDataGasUsed]);
  big(ExtDataGasUsed);
  j.Key(kKeys[kBlockGasCost]);
  big(BlockGasCost);
  j.Key(kKeys[kBlobGasUsed]);
  uint(BlobGasUsed);
  j.Key(kKeys[kExcessBlobGas]);
  uint(ExcessBlobGas);
  j.Key(kKeys[kParentBeaconRoot]);
  hash(ParentBeaconRoot);
  j.Key(kKeys[kWithdrawalsHash]);
  hash(WithdrawalsHash);
  j.Key(kKeys[kRequestsHash]);
  hash(RequestsHash);
  // Derived by Hash() for readers of the object. UnmarshalJSON does not look at it, so an edited
  // value here has no effect on the header read.
  j.Key("hash").String(own->MarshalText());
  j.EndObject();
  return j.Text();
}

// Works in two stages, parse and then assign. A parse error returns before the header is touched,
// while a missing required field can leave it partly changed.
Result<void> Header::UnmarshalJSON(std::string_view input) {
  auto d = readHeaderJSON(input);
  if (!d) return Fail(d.error());
  // assign writes into the header in place, so the old state has to be copied first for the
  // comparison below.
  Header before = *this;
  auto r = assign(*d, *this);
  // The kept input hashes the fields it was decoded into, and the tag names
  // its layout; once the fields change (also by a partial assignment),
  // neither stands for them any more. Keeping the tag alone would encode in
  // the old layout and hash in the one the fields call for.
  if (!(before == *this)) ClearInternalFields();
  return r;
}

}  // namespace kiv::ethdata::core::types
