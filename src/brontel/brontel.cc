/*
 * Verifies a signature after checking its arguments against the fixed parameter set for their
 * mode. VerifyCtx stops at the first failed check, so pointers are tested before they are read and
 * slhVerify is reached only with a key and signature of the expected sizes.
 */
#include "brontel/brontel.h"

namespace kiv::brontel {

std::string_view String(ParamSetID id) {
  switch (id) {
    case ParamSetID::SLHDSASHAKE192s: return "SLH-DSA-SHAKE-192s";
    case ParamSetID::SLHDSASHAKE192f: return "SLH-DSA-SHAKE-192f";
    case ParamSetID::SLHDSASHAKE256s: return "SLH-DSA-SHAKE-256s";
  }
  return "unknown";
}

namespace {

// Null for ModeUnspecified and for values outside the enum.
const Params* Canonical(Mode m) {
  switch (m) {
    case ModeM192s: return &ParamsM192s;
    case ModeM192f: return &ParamsM192f;
    case ModeM256s: return &ParamsM256s;
    case ModeUnspecified: break;
  }
  return nullptr;
}

}  // namespace

Result<void> VerifyCtx(const Params* params, const PublicKey* pk, std::span<const uint8_t> message,
                       std::span<const uint8_t> context, const Signature* sig) {
  if (params == nullptr) return Fail(ErrNilParams);
  const Params* canonical = Canonical(params->Mode);
  if (canonical == nullptr) return Fail(ErrUnknownMode);
  // All fields are compared, so a set with a known mode but an altered SignatureSize is refused,
  // and the size checks below can rely on it.
  if (*params != *canonical) return Fail(ErrParamsTampered);
  if (pk == nullptr) return Fail(ErrNilPublicKey);
  if (sig == nullptr) return Fail(ErrNilSignature);
  if (pk->Mode != params->Mode || sig->Mode != params->Mode) return Fail(ErrModeMismatch);
  if (pk->Bytes.size() != static_cast<size_t>(params->PublicKeySize)) return Fail(ErrPublicKeyWrongSize);
  if (sig->Bytes.size() != static_cast<size_t>(params->SignatureSize)) return Fail(ErrSignatureWrongSize);
  if (context.size() > 255) return Fail(ErrCtxTooLong);
  if (!slhVerify(params->ID, pk->Bytes, message, context, sig->Bytes)) return Fail(ErrInvalidSignature);
  return {};
}

}  // namespace kiv::brontel
