// Certificate limits of the TLS layer and its start-up hash check.
#ifndef KIV_TLS_TLS_H_
#define KIV_TLS_TLS_H_

#include <cstddef>
#include <string_view>

#include "errors/error.h"

namespace kiv::tls {

inline constexpr size_t MaxCertificateLen = 2048;
inline constexpr Sentinel ErrCertificateTooLarge{"tls: certificate length is greater than 2048"};

// True when the process's hash provider offers SHA-256.
bool SHA256Available();
// Stops the process with "required hash "SHA-256" is not available" when
// `available` is false.
void RequireSHA256(bool available);

void Init();

}  // namespace kiv::tls

#endif  // KIV_TLS_TLS_H_
