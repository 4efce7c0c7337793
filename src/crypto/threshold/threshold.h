// Threshold-signature schemes and their process-wide registry.
#ifndef KIV_CRYPTO_THRESHOLD_THRESHOLD_H_
#define KIV_CRYPTO_THRESHOLD_THRESHOLD_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kiv::crypto::threshold {

enum class SchemeID : uint8_t {
  SchemeUnknown = 0,
  SchemeFROST = 1,
  SchemeCMP = 2,
  SchemeBLS = 3,
  SchemeSaffle = 4,
};

// "FROST", "CMP", "BLS", "Saffle"; "Unknown" for anything else.
std::string String(SchemeID id);

enum SessionState : int {
  SessionStateNew = 0,
  SessionStateNonceGeneration = 1,
  SessionStateSigning = 2,
  SessionStateAggregating = 3,
  SessionStateComplete = 4,
  SessionStateFailed = 5,
};

struct DealerConfig {
  int Threshold = 0;
  int TotalParties = 0;
  std::function<bool(std::span<uint8_t>)> Rand;  // fills the span; false on failure
};

// A threshold scheme. Only its identity and sizes are used in this system;
// key shares, signers and aggregators belong to the schemes' own packages.
class Scheme {
 public:
  virtual ~Scheme() = default;
  virtual SchemeID ID() const = 0;
  virtual int KeyShareSize() const = 0;
  virtual std::string Name() const = 0;
  virtual int PublicKeySize() const = 0;
  virtual int SignatureShareSize() const = 0;
  virtual int SignatureSize() const = 0;
};

// Adds a scheme; a second registration of the same ID stops the process.
void RegisterScheme(std::shared_ptr<Scheme> scheme);

// The registered IDs, ascending.
std::vector<SchemeID> RegisteredSchemes();

// Creates the empty registry.
void Init();

}  // namespace kiv::crypto::threshold

#endif  // KIV_CRYPTO_THRESHOLD_THRESHOLD_H_
