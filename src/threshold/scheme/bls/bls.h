// The BLS threshold scheme's entry in the threshold-scheme registry.
#ifndef KIV_THRESHOLD_SCHEME_BLS_BLS_H_
#define KIV_THRESHOLD_SCHEME_BLS_BLS_H_

#include "crypto/threshold/threshold.h"

namespace kiv::threshold::scheme::bls {

inline constexpr int KeyShareSize = 132;
inline constexpr int SignatureShareSize = 100;
inline constexpr int SignatureSize = 96;
inline constexpr int PublicKeySize = 48;

class Scheme final : public crypto::threshold::Scheme {
 public:
  crypto::threshold::SchemeID ID() const override { return crypto::threshold::SchemeID::SchemeBLS; }
  int KeyShareSize() const override { return bls::KeyShareSize; }
  std::string Name() const override { return "BLS Threshold"; }
  int PublicKeySize() const override { return bls::PublicKeySize; }
  int SignatureShareSize() const override { return bls::SignatureShareSize; }
  int SignatureSize() const override { return bls::SignatureSize; }
};

// Registers the scheme.
void Init();

}  // namespace kiv::threshold::scheme::bls

#endif  // KIV_THRESHOLD_SCHEME_BLS_BLS_H_
