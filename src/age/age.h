// age file encryption: a random file key wrapped once per recipient into the
// header, the header authenticated with a MAC derived from the file key, and
// the payload sealed in chunks under a key derived from the file key and a
// random nonce.
//
//   auto w = age::Encrypt(dst, recipients);   // header and nonce written
//   (*w)->Write(plaintext); (*w)->Close();     // Close writes the last chunk
//   auto r = age::Decrypt(src, identities);   // header read, MAC verified
//   (*r)->Read(buf) ...                         // until age::ErrEOF
//
// Plaintext is released chunk by chunk as each chunk authenticates: a
// truncated or extended file fails only after the plaintext before the fault
// was returned, so a reader must read to the end and treat any error as the
// failure of the whole file.
#ifndef KIV_AGE_AGE_H_
#define KIV_AGE_AGE_H_

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "age/internal/format/io.h"
#include "age/internal/stream/stream.h"
#include "age/secret.h"
#include "errors/error.h"

namespace kiv::age {

using Reader = internal::format::Reader;
using Writer = internal::format::Writer;
using internal::format::ErrEOF;
using internal::format::ErrUnexpectedEOF;

inline constexpr size_t fileKeySize = 16;
inline constexpr size_t streamNonceSize = 16;

inline constexpr Sentinel ErrIncorrectIdentity{"incorrect identity for recipient block"};
inline constexpr Sentinel errIncorrectCiphertextSize{"encrypted value has unexpected length"};
// Marks the error of Decrypt when no identity matched; it wraps one error per
// identity tried.
inline constexpr Sentinel ErrNoIdentityMatch{"no identity matched any of the recipients"};

// Decrypt's failure when no identity matched. The error it returns (see
// AsError) has the text below and wraps every error of Errors and
// ErrNoIdentityMatch; AsNoIdentityMatch gives the record back.
struct NoIdentityMatchError {
  std::vector<Error> Errors;             // one per identity tried, in order
  std::vector<std::string> StanzaTypes;  // the type of every stanza of the header, in order

  // "identity did not match any of the recipients: " and the error when
  // Errors holds exactly one, else "no identity matched any of the
  // recipients".
  std::string Text() const;
  Error AsError() const;
};

// The record of a failure made by NoIdentityMatchError::AsError, found
// through any number of wraps; none for other errors.
std::optional<NoIdentityMatchError> AsNoIdentityMatch(const Error& err);

// The label of the post-quantum kinds: files for them cannot also be opened
// by a classic identity.
inline constexpr std::string_view postQuantumLabel = "postquantum";

struct Stanza {
  std::string Type;
  std::vector<std::string> Args;
  std::vector<uint8_t> Body;
};

class Identity {
 public:
  virtual ~Identity() = default;
  // The file key from the first stanza meant for this identity.
  // ErrIncorrectIdentity (or an error wrapping it) when none is; any other
  // error means a stanza was meant for it but is broken.
  virtual Result<SecretBytes> Unwrap(std::span<const Stanza> stanzas) const = 0;
};

class Recipient {
 public:
  virtual ~Recipient() = default;
  virtual Result<std::vector<Stanza>> Wrap(std::span<const uint8_t> fileKey) const = 0;
};

struct Wrapped {
  std::vector<Stanza> stanzas;
  std::vector<std::string> labels;
};

// Optional second interface of a recipient; one without it has no labels.
// All recipients of a file must have the same label set.
class RecipientWithLabels {
 public:
  virtual ~RecipientWithLabels() = default;
  virtual Result<Wrapped> WrapWithLabels(std::span<const uint8_t> fileKey) const = 0;
};

// Writes the header and the payload nonce to `dst` and returns the writer of
// the payload, which must be closed. `dst` must outlive it.
Result<std::unique_ptr<internal::stream::EncryptWriter>> Encrypt(
    Writer& dst, std::span<const std::shared_ptr<Recipient>> recipients);

// Reads the header, unwraps the file key with the first identity that
// matches (native kinds first, the caller's order kept otherwise; the list
// itself is reordered so) and verifies the MAC; returns the payload reader.
// `src` must outlive it.
Result<std::unique_ptr<internal::stream::DecryptReader>> Decrypt(
    Reader& src, std::span<std::shared_ptr<Identity>> identities);

// Checks at start-up that OpenSSL provides every primitive the kinds use.
void Init();

}  // namespace kiv::age

#endif  // KIV_AGE_AGE_H_
