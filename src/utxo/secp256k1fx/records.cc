/*
 * Converts the secp256k1 records to wire bytes and JSON text, and reads the two output kinds back.
 * The writers flatten a record's fields into a call to the wire layer, and the readers reverse
 * this after checking the family. The JSON of outputs is built around the owners' address list,
 * whose text depends on the runtime attached to the owner set.
 */
#include "utxo/secp256k1fx/records.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "address/address.h"
#include "formatting/hex.h"
#include "math/safe_math.h"
#include "utxo/wire/readers.h"
#include "utxo/wire/writers.h"

namespace kiv::utxo::secp256k1fx {

namespace {

// The address prefix the JSON form uses with a chain alias.
constexpr std::string_view jsonHRP = "kiv";

}  // namespace

// No family number is passed, so these bytes do not say which family the owners belong to.
Result<std::vector<uint8_t>> OutputOwners::Bytes() const {
  return wire::NewOutputOwners({Locktime, Threshold, Addrs});
}

// Gives "<alias>-<bech32>" when a runtime supplies a non-empty alias, as in "X-kiv1...". A missing
// runtime or lookup, a failed lookup, an empty alias or a failed encoding falls back to the plain
// address text, so JSON output never fails over an alias.
std::string OutputOwners::AddressText(const ids::ShortID& a) const {
  if (rt_ && rt_->BCLookup) {
    auto alias = rt_->BCLookup->PrimaryAlias(rt_->ChainID);
    if (alias && !alias->empty()) {
      if (auto b = address::FormatBech32(jsonHRP, a.span())) return *alias + "-" + *b;
    }
  }
  return a.String();
}

// Returns a fragment without enclosing braces, so that callers can place their own members after
// it.
std::string OutputOwners::AddressesJSON() const {
  std::string out = "\"addresses\":[";
  for (size_t i = 0; i < Addrs.size(); ++i) {
    if (i) out += ',';
    // An alias comes from the chain registry; quote it as JSON would.
    out += nlohmann::json(AddressText(Addrs[i])).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  out += ']';
  return out;
}

std::string OutputOwners::MarshalJSON() const {
  return fmt::format("{{{},\"locktime\":{},\"threshold\":{}}}", AddressesJSON(), Locktime, Threshold);
}

Result<std::vector<uint8_t>> TransferOutput::Bytes() const {
  return wire::NewTransferOutput({TypeKind, Amt, OutputOwners.Locktime, OutputOwners.Threshold, OutputOwners.Addrs});
}

// The amount goes between addresses and locktime to keep the members alphabetical, which is why
// the owners' MarshalJSON is not reused.
std::string TransferOutput::MarshalJSON() const {
  return fmt::format("{{{},\"amount\":{},\"locktime\":{},\"threshold\":{}}}", OutputOwners.AddressesJSON(), Amt,
                     OutputOwners.Locktime, OutputOwners.Threshold);
}

Result<std::vector<uint8_t>> MintOutput::Bytes() const {
  return wire::NewMintOutput({TypeKind, OutputOwners.Locktime, OutputOwners.Threshold, OutputOwners.Addrs});
}

Result<uint64_t> TransferInput::Cost() const {
  // Two indices cost 2 * 1000 = 2000. A failure of the multiplication is returned to the caller.
  return math::Mul(Input.SigIndices.size(), CostPerSignature);
}

Result<std::vector<uint8_t>> TransferInput::Bytes() const {
  return wire::NewTransferInput({TypeKind, Amt, Input.SigIndices});
}

Result<std::vector<uint8_t>> Credential::Bytes() const {
  std::vector<uint8_t> sigs;
  sigs.reserve(Sigs.size() * SignatureLen);
  // The signatures are joined without separators; the fixed 65-byte length is what allows them to
  // be split again, so two of them take 130 bytes.
  for (const auto& s : Sigs) sigs.insert(sigs.end(), s.begin(), s.end());
  return wire::NewCredential({TypeKind, 0, std::move(sigs), {}});
}

std::string Credential::MarshalJSON() const {
  std::string out = "{\"signatures\":[";
  for (size_t i = 0; i < Sigs.size(); ++i) {
    if (i) out += ',';
    out += "\"0x";
    formatting::HexAppend(Sigs[i], out);
    out += '"';
  }
  out += "]}";
  return out;
}

Result<TransferOutput> WrapTransferOutput(std::span<const uint8_t> b) {
  auto v = wire::WrapTransferOutput(b);
  if (!v) return Fail(v.error());
  // The wire reader also opens other families' outputs, so the family must match before the fields
  // are used.
  if (v->TypeKind() != TypeKind) return Fail(wire::ErrWrongTypeKind);
  // The result has no runtime, so its JSON shows plain addresses until InitRuntime is called on
  // the owners.
  TransferOutput out;
  out.Amt = v->Amount();
  out.OutputOwners.Locktime = v->Locktime();
  out.OutputOwners.Threshold = v->Threshold();
  out.OutputOwners.Addrs = v->AddressList().All();
  return out;
}

// Same checks in the same order as WrapTransferOutput, for the record without an amount.
Result<MintOutput> WrapMintOutput(std::span<const uint8_t> b) {
  auto v = wire::WrapMintOutput(b);
  if (!v) return Fail(v.error());
  if (v->TypeKind() != TypeKind) return Fail(wire::ErrWrongTypeKind);
  MintOutput out;
  out.OutputOwners.Locktime = v->Locktime();
  out.OutputOwners.Threshold = v->Threshold();
  out.OutputOwners.Addrs = v->AddressList().All();
  return out;
}

}  // namespace kiv::utxo::secp256k1fx
