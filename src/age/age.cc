/*
 * Encrypts to a list of recipients and decrypts with a list of identities. Encrypt draws a random
 * file key, lets each recipient wrap it into stanzas, authenticates the header and gives a derived
 * payload key to the stream writer. Decrypt parses the header, tries identities until one yields
 * the file key, checks the MAC and only then reads the nonce and builds the payload reader. When
 * no identity fits, the returned error carries a record in its causes that AsNoIdentityMatch can
 * rebuild.
 */
#include "age/age.h"

#include <algorithm>

#include <openssl/crypto.h>

#include "age/hybrid.h"
#include "age/internal/format/format.h"
#include "age/primitives.h"
#include "age/x25519.h"
#include "age/xwing.h"
#include "crypto/chacha20poly1305/chacha20poly1305.h"
#include "crypto/hkdf/hkdf.h"
#include "crypto/xwing/xwing.h"
#include "strconv/quote.h"

namespace kiv::age {

namespace format = internal::format;
namespace stream = internal::stream;

namespace {

format::Stanza toFormat(const Stanza& s) { return {s.Type, s.Args, s.Body}; }
Stanza fromFormat(const format::Stanza& s) { return {s.Type, s.Args, s.Body}; }

// Used in both directions. On decryption the parsed header is marshalled again, so the MAC can
// match only if that gives back the bytes that were authenticated. The label "header" keeps this
// key apart from the payload key made from the same file key.
Result<std::array<uint8_t, 32>> headerMAC(std::span<const uint8_t> fileKey, const format::Header& hdr) {
  auto key = hkdf32(fileKey, {}, "header");
  std::vector<uint8_t> b;
  format::VectorWriter w(b);
  if (auto r = hdr.MarshalWithoutMAC(w); !r) return Fail(r.error());
  return crypto::hkdf::HMAC(key, b);
}

SecretBytes streamKey(std::span<const uint8_t> fileKey, std::span<const uint8_t> nonce) {
  return hkdf32(fileKey, nonce, "payload");
}

Result<Wrapped> wrapWithLabels(const Recipient& r, std::span<const uint8_t> fileKey) {
  // A cast between two unrelated interfaces, so it succeeds only when the object implements both.
  // Otherwise the label list is empty, and such a recipient can be mixed only with others whose
  // list is empty.
  if (auto* l = dynamic_cast<const RecipientWithLabels*>(&r)) return l->WrapWithLabels(fileKey);
  auto s = r.Wrap(fileKey);
  if (!s) return Fail(s.error());
  return Wrapped{std::move(*s), {}};
}

// An empty list gives [] and two labels give ["a" "b"].
std::string quoteList(const std::vector<std::string>& l) {
  std::string out = "[";
  for (size_t i = 0; i < l.size(); ++i) {
    if (i > 0) out += ' ';
    out += strconv::Quote(l[i]);
  }
  return out + "]";
}

// The post-quantum text is for lists where exactly one has that label. Two lists that both have it
// but differ elsewhere get the general text.
Error incompatibleLabelsError(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  auto pq = [](const std::vector<std::string>& l) {
    return std::find(l.begin(), l.end(), postQuantumLabel) != l.end();
  };
  if (pq(a) != pq(b)) {
    return Error::New(
        "incompatible recipients: can't mix post-quantum and classic recipients, or the file would "
        "be vulnerable to quantum computers");
  }
  return Errorf("incompatible recipients: {} and {} can't be mixed", quoteList(a), quoteList(b));
}

// The header must stay within what Parse accepts, or the file could not be
// opened again.
Result<void> checkLimits(const format::Header& hdr) {
  if (hdr.Recipients.size() > format::MaxStanzas) {
    return Fail(Errorf("too many recipient stanzas: {}, the limit is {}", hdr.Recipients.size(),
                       format::MaxStanzas));
  }
  // Starts with the parts that do not depend on stanzas: the intro and the closing line with its
  // encoded 32-byte MAC.
  size_t total = format::Intro.size() + 4 + format::EncodedLen(32) + 1;
  for (const auto& s : hdr.Recipients) {
    // Prefix, space, type and line end; each argument then adds a space and its own length.
    size_t open = format::stanzaPrefix.size() + 1 + s.Type.size() + 1;
    for (const auto& a : s.Args) open += 1 + a.size();
    if (open > format::MaxLineSize) {
      return Fail(Errorf("stanza line of {} bytes exceeds the limit of {} bytes", open,
                         format::MaxLineSize));
    }
    const size_t chars = format::EncodedLen(s.Body.size());
    // Counts a line end for each full line and one for the last line. A body shorter than a line
    // counts one, and a body that exactly fills one line counts two.
    total += open + chars + chars / format::ColumnsPerLine + 1;
  }
  if (total > format::MaxHeaderSize) {
    return Fail(Errorf("header of {} bytes exceeds the limit of {} bytes", total, format::MaxHeaderSize));
  }
  return {};
}

Result<format::Header> encryptHdr(std::span<const uint8_t> fileKey,
                                  std::span<const std::shared_ptr<Recipient>> recipients) {
  if (recipients.empty()) return Fail(Error::New("no recipients specified"));
  format::Header hdr;
  std::vector<std::string> labels;
  for (size_t i = 0; i < recipients.size(); ++i) {
    if (!recipients[i]) return Fail(Errorf("failed to wrap key for recipient #{}: no recipient", i));
    auto w = wrapWithLabels(*recipients[i], fileKey);
    if (!w) return Fail(Errorf("failed to wrap key for recipient #{}: {}", i, w.error()));
    // Sorting makes the order of labels irrelevant. Repeats still count, so {"a", "a"} differs
    // from {"a"}.
    std::sort(w->labels.begin(), w->labels.end());
    if (i == 0) {
      // The first recipient sets the labels that the later ones must equal.
      labels = w->labels;
    } else if (w->labels != labels) {
      return Fail(incompatibleLabelsError(labels, w->labels));
    }
    for (const auto& s : w->stanzas) hdr.Recipients.push_back(toFormat(s));
  }
  // Runs after the loop because one recipient may add several stanzas, and before the MAC, which
  // covers the complete stanza list.
  if (auto r = checkLimits(hdr); !r) return Fail(r.error());
  auto mac = headerMAC(fileKey, hdr);
  if (!mac) return Fail(Errorf("failed to compute header MAC: {}", mac.error().message()));
  hdr.MAC.assign(mac->begin(), mac->end());
  return hdr;
}

bool isNative(const Identity& id) {
  return dynamic_cast<const X25519Identity*>(&id) != nullptr ||
         dynamic_cast<const HybridIdentity*>(&id) != nullptr ||
         dynamic_cast<const XWingIdentity*>(&id) != nullptr;
}


Result<SecretBytes> decryptHdr(const format::Header& hdr,
                               std::span<std::shared_ptr<Identity>> identities) {
  if (identities.empty()) return Fail(Error::New("no identities specified"));
  // Reorders the caller's own list. Empty entries are tested before the dereference and fall into
  // the second group, so a native identity that matches ends the search before an empty entry is
  // reported.
  std::stable_partition(identities.begin(), identities.end(),
                        [](const std::shared_ptr<Identity>& id) { return id && isNative(*id); });
  std::vector<Stanza> stanzas;
  stanzas.reserve(hdr.Recipients.size());
  for (const auto& s : hdr.Recipients) stanzas.push_back(fromFormat(s));

  NoIdentityMatchError noMatch;
  for (const auto& s : hdr.Recipients) noMatch.StanzaTypes.push_back(s.Type);
  std::optional<SecretBytes> fileKey;
  for (const auto& id : identities) {
    if (!id) return Fail(Error::New("no identity given in the list"));
    auto k = id->Unwrap(stanzas);
    if (k) {
      fileKey = std::move(*k);
      break;
    }
    // Only "not for me" lets the search go on. Another error means a stanza was meant for this
    // identity but is broken, and later identities are not tried.
    if (!Is(k.error(), ErrIncorrectIdentity)) return Fail(k.error());
    noMatch.Errors.push_back(k.error());
  }
  if (!fileKey) return Fail(noMatch.AsError());

  // The MAC can be checked only now, because its key comes from the unwrapped file key.
  auto mac = headerMAC(*fileKey, hdr);
  if (!mac) return Fail(Errorf("failed to compute header MAC: {}", mac.error().message()));
  // The size test comes first so that the comparison does not read past a short MAC. CRYPTO_memcmp
  // takes the same time wherever the bytes differ.
  if (hdr.MAC.size() != mac->size() || CRYPTO_memcmp(hdr.MAC.data(), mac->data(), mac->size()) != 0) {
    return Fail(Error::New("bad header MAC"));
  }
  return std::move(*fileKey);
}

}  // namespace

namespace {

// The stanza types ride along as one cause of their own, marked by this
// sentinel and holding one error per type.
inline constexpr Sentinel errStanzaTypes{"stanza types"};

// The first cause must be the marker itself. Without the test for no causes of its own, an error
// that merely wraps the marker would pass too.
bool isMarked(const Error& e, const Sentinel& marker) {
  const auto c = e.causes();
  return !c.empty() && c.front().Is(marker) && c.front().causes().empty();
}

}  // namespace

std::string NoIdentityMatchError::Text() const {
  if (Errors.size() == 1) return "identity did not match any of the recipients: " + std::string(Errors[0].message());
  return std::string(ErrNoIdentityMatch.text());
}

// The causes have a fixed order that AsNoIdentityMatch relies on: ErrNoIdentityMatch, one error
// holding the marker and the stanza types, then one error per identity. Two identities therefore
// give four causes.
Error NoIdentityMatchError::AsError() const {
  std::vector<Error> types{errStanzaTypes};
  for (const auto& t : StanzaTypes) types.push_back(Error::New(t));
  std::vector<Error> causes{Error(ErrNoIdentityMatch), Error::Wrap(std::string(errStanzaTypes.text()), std::move(types))};
  causes.insert(causes.end(), Errors.begin(), Errors.end());
  return Error::Wrap(Text(), std::move(causes));
}

// Tests the shape built by AsError on this error first, then searches its causes depth first and
// returns the first record found. An error without causes ends the recursion.
std::optional<NoIdentityMatchError> AsNoIdentityMatch(const Error& err) {
  const auto c = err.causes();
  if (c.size() >= 2 && c[0].Is(ErrNoIdentityMatch) && c[0].causes().empty() && isMarked(c[1], errStanzaTypes)) {
    NoIdentityMatchError out;
    // Skips the marker, which stands before the types.
    for (const auto& t : c[1].causes().subspan(1)) out.StanzaTypes.emplace_back(t.message());
    out.Errors.assign(c.begin() + 2, c.end());
    return out;
  }
  for (const auto& cause : c) {
    if (auto found = AsNoIdentityMatch(cause)) return found;
  }
  return std::nullopt;
}

Result<std::unique_ptr<stream::EncryptWriter>> Encrypt(
    Writer& dst, std::span<const std::shared_ptr<Recipient>> recipients) {
  SecretBytes fileKey(fileKeySize);
  if (auto r = randomBytes(fileKey.span()); !r) return Fail(r.error());
  // Wrapping finishes before anything is written, so a refused recipient leaves `dst` untouched.
  auto hdr = encryptHdr(fileKey, recipients);
  if (!hdr) return Fail(hdr.error());

  // The header in one write.
  std::vector<uint8_t> b;
  format::VectorWriter bw(b);
  if (auto r = hdr->Marshal(bw); !r) return Fail(r.error());
  if (auto r = dst.Write(b); !r) return Fail(Errorf("failed to write header: {}", r.error()));

  // The nonce follows the header directly. If this part fails, the header has already been written
  // to `dst`.
  std::array<uint8_t, streamNonceSize> nonce;
  if (auto r = randomBytes(nonce); !r) return Fail(r.error());
  if (auto r = dst.Write(nonce); !r) return Fail(Errorf("failed to write nonce: {}", r.error()));
  return stream::NewEncryptWriter(streamKey(fileKey, nonce), dst);
}

Result<std::unique_ptr<stream::DecryptReader>> Decrypt(
    Reader& src, std::span<std::shared_ptr<Identity>> identities) {
  auto parsed = format::Parse(src);
  if (!parsed) return Fail(Errorf("failed to read header: {}", parsed.error()));
  auto fileKey = decryptHdr(parsed->header, identities);
  if (!fileKey) return Fail(fileKey.error());
  std::array<uint8_t, streamNonceSize> nonce;
  // Reads from the parser's payload reader, which continues right after the header, and not from
  // `src`. The same reader is then moved into the stream, so it must stand after the nonce by
  // then.
  if (auto r = format::ReadFull(*parsed->payload, nonce); !r) {
    return Fail(Errorf("failed to read nonce: {}", r.error()));
  }
  return stream::NewDecryptReader(streamKey(*fileKey, nonce), std::move(parsed->payload));
}

void Init() {
  // Each fetch stops the process when OpenSSL lacks the primitive.
  (void)crypto::chacha20poly1305::Aead::New(std::array<uint8_t, 32>{});
  std::array<uint8_t, 32> out;
  crypto::xwing::Shake256({}, out);
  (void)crypto::xwing::Combine(out, out, out, out);
}

}  // namespace kiv::age
