/*
 * Reads key files into lists of identities or recipients and creates new post-quantum identities.
 * Both list parsers run through parseKeyFile, which puts LimitedReader beneath a line buffer,
 * drops comments and blank lines, and hands each remaining line to a function that picks the key
 * kind by its prefix. One bad line fails the whole file, so a caller gets either every key or an
 * error. Generation stands apart and depends only on its argument and the environment.
 */
#include "age/keys.h"

#include <cstdlib>

#include "age/hybrid.h"
#include "age/internal/format/io.h"
#include "age/x25519.h"
#include "age/xwing.h"
#include "strconv/quote.h"

namespace kiv::age {

namespace format = internal::format;

namespace {

// Reads at most `limit` bytes; input beyond them is an error naming the
// limit, so that keys past it are never silently dropped.
class LimitedReader final : public Reader {
 public:
  LimitedReader(Reader& r, uint64_t limit) : r_(r), left_(limit), limit_(limit) {}

  Result<size_t> Read(std::span<uint8_t> p) override {
    if (p.empty()) return 0;
    // One more byte tells an input that ends at the limit from one that goes on: 16,777,216 bytes
    // pass and 16,777,217 fail.
    if (left_ == 0) {
      uint8_t probe;
      auto n = r_.Read({&probe, 1});
      if (n && *n > 0) return Fail(Errorf("input larger than the limit of {} bytes", limit_));
      if (!n) return Fail(n.error());
      return Fail(format::ErrEOF);
    }
    auto n = r_.Read(p.first(std::min<uint64_t>(p.size(), left_)));
    if (n) left_ -= *n;
    return n;
  }

 private:
  Reader& r_;
  uint64_t left_;
  uint64_t limit_;
};

// Decodes each sequence, as the bit patterns alone do not settle validity: C0 80 gives 0, below
// the 0x80 that two bytes must reach, and ED A0 80 gives the surrogate 0xD800.
bool validUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto b0 = static_cast<uint8_t>(s[i]);
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    size_t n;
    uint32_t cp, min;
    if ((b0 & 0xE0) == 0xC0) {
      n = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      n = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      n = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
      return false;
    }
    if (i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      const auto b = static_cast<uint8_t>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

// Reads the key lines of `r`, calling `parse` on each; `what` names the
// file in the errors ("identities" or "recipients").
template <class T, class Parse>
Result<std::vector<std::shared_ptr<T>>> parseKeyFile(Reader& r, std::string_view what, Parse parse) {
  LimitedReader limited(r, maxKeyFileSize);
  format::BufferedReader br(limited, 4096);
  std::vector<std::shared_ptr<T>> out;
  std::optional<Error> readErr;
  // n counts skipped lines too, so the number in an error is the line's place in the file.
  for (size_t n = 1;; ++n) {
    // The extra byte is for the LF. A last line without one could use it for text, which the size
    // check below refuses.
    auto line = br.ReadLine(maxKeyLineSize + 1, /*rest=*/true);
    if (!line) {
      if (Is(line.error(), format::ErrLineTooLong)) {
        readErr = Errorf("line longer than {} bytes", maxKeyLineSize);
      } else if (!Is(line.error(), format::ErrEOF)) {
        readErr = line.error();
      }
      break;
    }
    std::string_view text = *line;
    if (text.ends_with('\n')) {
      text.remove_suffix(1);
    } else if (text.size() > maxKeyLineSize) {
      readErr = Errorf("line longer than {} bytes", maxKeyLineSize);
      break;
    }
    if (text.ends_with('\r')) text.remove_suffix(1);
    // Comments are skipped before the UTF-8 check and may hold any bytes. Leading spaces are not
    // trimmed, so an indented key is an unknown type.
    if (text.empty() || text.starts_with('#')) continue;
    if (!validUTF8(text)) return Fail(Errorf("{} file is not valid UTF-8", what));
    auto item = parse(text);
    if (!item) return Fail(Errorf("error at line {}: {}", n, item.error().message()));
    out.push_back(std::move(*item));
  }
  // Comes before the check for an empty list, so that a file that could not be read is not
  // reported as one without keys.
  if (readErr) return Fail(Errorf("failed to read {} file: {}", what, readErr->message()));
  if (out.empty()) return Fail(Errorf("no {} found", what));
  return out;
}

Result<std::shared_ptr<Identity>> parseIdentity(std::string_view s) {
  auto up = [](auto r) -> Result<std::shared_ptr<Identity>> {
    if (!r) return Fail(r.error());
    return std::shared_ptr<Identity>(std::move(*r));
  };
  if (s.starts_with(std::string(xwingSecretKeyHRP) + "1")) return up(ParseXWingIdentity(s));
  if (s.starts_with(std::string(hybridSecretKeyHRP) + "1")) return up(ParseHybridIdentity(s));
  if (s.starts_with(std::string(x25519SecretKeyHRP) + "1")) return up(ParseX25519Identity(s));
  // Unlike in parseRecipient, the text is left out of the error, since the line may hold a secret
  // key.
  return Fail(Error::New("unknown identity type"));
}

Result<std::shared_ptr<Recipient>> parseRecipient(std::string_view s) {
  auto up = [](auto r) -> Result<std::shared_ptr<Recipient>> {
    if (!r) return Fail(r.error());
    return std::shared_ptr<Recipient>(std::move(*r));
  };
  // The longer prefixes go first because "age1" matches their keys as well.
  if (s.starts_with("age1xw1")) return up(ParseXWingRecipient(s));
  if (s.starts_with("age1pq1")) return up(ParseHybridRecipient(s));
  if (s.starts_with("age1")) return up(ParseX25519Recipient(s));
  return Fail(Errorf("unknown recipient type: {}", strconv::Quote(s)));
}

}  // namespace

Result<std::vector<std::shared_ptr<Identity>>> ParseIdentities(Reader& r) {
  return parseKeyFile<Identity>(r, "identities", parseIdentity);
}

Result<std::vector<std::shared_ptr<Recipient>>> ParseRecipients(Reader& r) {
  return parseKeyFile<Recipient>(r, "recipients", parseRecipient);
}

Result<std::shared_ptr<Identity>> GeneratePQIdentity(PQKemType kind) {
  // An explicit kind wins over AGE_PQ_KEM, and a variable set to nothing counts as unset. Names
  // are compared exactly, so "XWING" is refused.
  std::string k(kind);
  if (k.empty()) {
    const char* env = std::getenv("AGE_PQ_KEM");
    if (env != nullptr) k = env;
  }
  if (k.empty()) k = "xwing";
  if (k == "xwing") {
    auto id = GenerateXWingIdentity();
    if (!id) return Fail(id.error());
    return std::shared_ptr<Identity>(std::move(*id));
  }
  if (k == "hpke-mlkem768x25519") {
    auto id = GenerateHybridIdentity();
    if (!id) return Fail(id.error());
    return std::shared_ptr<Identity>(std::move(*id));
  }
  return Fail(Errorf("age: unknown PQ KEM {} (valid: {}, {})", strconv::Quote(k), "xwing",
                     "hpke-mlkem768x25519"));
}

}  // namespace kiv::age
