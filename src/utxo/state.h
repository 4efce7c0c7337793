// The interfaces under which UTXO-layer records travel: outputs (State),
// spendable outputs and inputs, and records with a wire form.
#ifndef KIV_UTXO_STATE_H_
#define KIV_UTXO_STATE_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "errors/error.h"

namespace kiv::utxo {

class State {
 public:
  virtual ~State() = default;
  virtual Result<void> Verify() const = 0;
  // The record's type name as error texts print it, e.g. "*secp256k1fx.MintOutput".
  virtual std::string_view TypeName() const = 0;
};

class TransferableOut : public virtual State {
 public:
  virtual uint64_t Amount() const = 0;
  virtual void InitRuntime() {}
};

class TransferableIn {
 public:
  virtual ~TransferableIn() = default;
  virtual uint64_t Amount() const = 0;
  virtual Result<uint64_t> Cost() const = 0;
  virtual Result<void> Verify() const = 0;
};

class Verifiable {
 public:
  virtual ~Verifiable() = default;
  virtual Result<void> Verify() const = 0;
};

// A record that is no State but names its type for error texts the same way,
// e.g. "*ed25519fx.OutputOwners": the owner sets built from one template for
// several families, whose C++ names would not read as their package's.
class TypeNamed {
 public:
  virtual ~TypeNamed() = default;
  virtual std::string_view TypeName() const = 0;
};

// A record with a wire form: its complete enveloped bytes.
class WireSerializable {
 public:
  virtual ~WireSerializable() = default;
  virtual Result<std::vector<uint8_t>> Bytes() const = 0;
};

}  // namespace kiv::utxo

#endif  // KIV_UTXO_STATE_H_
