// Key texts: files of one identity or recipient per line, and new
// post-quantum identities.
#ifndef KIV_AGE_KEYS_H_
#define KIV_AGE_KEYS_H_

#include <memory>
#include <string_view>
#include <vector>

#include "age/age.h"

namespace kiv::age {

// Lines end with LF (a CR before it is dropped); empty lines and lines that
// begin with "#" are skipped; every other line is one key. A line holds at
// most 65,535 bytes; an input of more than 16 MiB is an error, not cut.
inline constexpr size_t maxKeyFileSize = 16 << 20;
inline constexpr size_t maxKeyLineSize = 65535;

Result<std::vector<std::shared_ptr<Identity>>> ParseIdentities(Reader& r);
Result<std::vector<std::shared_ptr<Recipient>>> ParseRecipients(Reader& r);

// "xwing" or "hpke-mlkem768x25519".
using PQKemType = std::string_view;

// A new identity of `kind`; an empty kind is AGE_PQ_KEM's, and without it
// "xwing".
Result<std::shared_ptr<Identity>> GeneratePQIdentity(PQKemType kind = {});

}  // namespace kiv::age

#endif  // KIV_AGE_KEYS_H_
