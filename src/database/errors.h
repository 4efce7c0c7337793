// Errors shared by every database of the platform.
#ifndef KIV_DATABASE_ERRORS_H_
#define KIV_DATABASE_ERRORS_H_

#include "errors/error.h"

namespace kiv::database {

// Reported by lookups that find nothing; callers test for it with Is.
inline constexpr Sentinel ErrNotFound{"not found"};
// Reported by every operation on a database after its Close.
inline constexpr Sentinel ErrClosed{"closed"};

}  // namespace kiv::database

#endif  // KIV_DATABASE_ERRORS_H_
