/*
 * Finds credentials in the environment or in the shared files. LoadSharedFiles settles the paths
 * and the profile and parses both files into maps of sections; ResolveCredentials then tries the
 * environment, the credentials file and the config file in that order. Throughout the chain an
 * empty result means "go on to the next source", while an error ends the search.
 */
#include "vfs/pkg/backend/s3/credentials.h"

#include <openssl/crypto.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "strconv/quote.h"

namespace kiv::vfs::pkg::backend::s3 {
namespace {

// Shared files are small; a larger one is refused rather than read.
constexpr size_t kMaxSharedFile = size_t{1} << 20;

void Wipe(std::string& s) {
  // The bytes are overwritten before clear, which only resets the length. OPENSSL_cleanse is used
  // because a compiler may drop a plain memset on memory that is not read again.
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// ProcessEnvironment hands empty values through, so the rule that they count as unset is applied
// here.
std::optional<std::string> Lookup(const Environment& env, std::string_view name) {
  auto v = env(name);
  if (v && v->empty()) return std::nullopt;
  return v;
}

// Reads a shared file; none when it does not exist.
Result<std::optional<std::string>> ReadShared(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::optional<std::string>();
  std::string text;
  char buf[8192];
  // The last, short read fails but still delivers bytes, which gcount reveals. A file of 10,000
  // bytes arrives as 8,192 and 1,808, and the next read, with a count of 0, ends the loop.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    text.append(buf, static_cast<size_t>(in.gcount()));
    if (text.size() > kMaxSharedFile) {
      return Fail(Errorf("shared file {}: larger than {} bytes", strconv::Quote(path),
                         kMaxSharedFile));
    }
  }
  if (in.bad()) return Fail(Errorf("shared file {}: read failed", strconv::Quote(path)));
  return std::optional<std::string>(std::move(text));
}

Result<Profiles> LoadFile(const std::string& path, bool config_file) {
  auto text = ReadShared(path);
  if (!text) return Fail(text.error());
  if (!*text) return Profiles{};
  auto p = ParseSharedFile(**text, config_file);
  // Placed ahead of the error check so that the file's text is wiped whether or not it parsed.
  Wipe(**text);
  if (!p) return Fail(Errorf("shared file {}: {}", strconv::Quote(path), p.error()));
  return p;
}

// Credentials of `profile` in one file; none when the file does not set
// an access key there.
Result<std::optional<Credentials>> FromProfile(const Profiles& profiles, const std::string& profile,
                                               std::string_view what) {
  auto it = profiles.find(profile);
  if (it == profiles.end()) return std::optional<Credentials>();
  const auto& s = it->second;
  auto id = s.find("aws_access_key_id");
  auto secret = s.find("aws_secret_access_key");
  // Without a key ID the profile counts as having no credentials, even if it sets a secret, and
  // the search can go on. An ID without a secret is an error instead, which stops the chain.
  if (id == s.end() || id->second.empty()) return std::optional<Credentials>();
  if (secret == s.end() || secret->second.empty()) {
    return Fail(Errorf("{}: profile {} has aws_access_key_id without aws_secret_access_key", what,
                       strconv::Quote(profile)));
  }
  auto token = s.find("aws_session_token");
  return std::optional<Credentials>(Credentials(
      id->second, secret->second, token == s.end() ? "" : token->second,
      fmt::format("{} (profile {})", what, strconv::Quote(profile))));
}

}  // namespace

Credentials::~Credentials() {
  Wipe(secret_access_key);
  Wipe(session_token);
}

Environment ProcessEnvironment() {
  return [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated string, which a string_view does not promise, hence the temporary
    // copy.
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
}

// Goes line by line and keeps the current section between lines. Sections that occur twice are
// merged, and a later setting replaces an earlier one of the same name.
Result<Profiles> ParseSharedFile(std::string_view text, bool config_file) {
  Profiles out;
  std::string section;
  bool in_section = false;
  size_t line_no = 0;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view raw = text.substr(0, nl);
    // A last line without a newline is taken whole, and the emptied text then ends the loop.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    ++line_no;
    std::string_view line = Trim(raw);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    // Looks at the untrimmed line, as trimming has removed the indentation. It must come after the
    // test for empty lines, because front() needs at least one character.
    if (std::isspace(static_cast<unsigned char>(raw.front()))) continue;  // nested setting
    if (line.front() == '[') {
      if (line.back() != ']') return Fail(Errorf("line {}: unterminated section name", line_no));
      std::string_view name = Trim(line.substr(1, line.size() - 2));
      // "[profile dev]" becomes "dev" and "[default]" stays as it is. In a credentials file the
      // prefix would remain part of the name.
      if (config_file && name.starts_with("profile ")) name = Trim(name.substr(8));
      section = std::string(name);
      in_section = true;
      // Creates the section even if no setting follows, so that LoadSharedFiles finds a named
      // profile that is empty.
      out[section];
      continue;
    }
    // Splitting at the first "=" keeps later ones in the value: "aws_session_token = ab==" yields
    // "ab==".
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0) {
      return Fail(Errorf("line {}: expected a setting of the form name = value", line_no));
    }
    if (!in_section) return Fail(Errorf("line {}: setting outside a profile section", line_no));
    std::string_view value = Trim(line.substr(eq + 1));
    // An inline comment needs white space before it.
    for (size_t i = 1; i < value.size(); ++i) {
      // "abc #x" is cut to "abc", while "abc#x" stays whole because a secret may contain such
      // characters.
      if ((value[i] == '#' || value[i] == ';') &&
          std::isspace(static_cast<unsigned char>(value[i - 1]))) {
        value = Trim(value.substr(0, i));
        break;
      }
    }
    out[section][Lower(Trim(line.substr(0, eq)))] = std::string(value);
  }
  return out;
}

Result<SharedFiles> LoadSharedFiles(const Environment& env) {
  SharedFiles f;
  std::string home = Lookup(env, "HOME").value_or("");
  // Yields an empty path when neither the variable nor HOME is set; that file is then skipped and
  // its map stays empty.
  auto path = [&](std::string_view var, std::string_view name) -> std::string {
    if (auto v = Lookup(env, var)) return *v;
    if (home.empty()) return "";
    return home + "/.aws/" + std::string(name);
  };
  if (std::string p = path("AWS_SHARED_CREDENTIALS_FILE", "credentials"); !p.empty()) {
    auto c = LoadFile(p, false);
    if (!c) return Fail(c.error());
    f.credentials = std::move(*c);
  }
  if (std::string p = path("AWS_CONFIG_FILE", "config"); !p.empty()) {
    auto c = LoadFile(p, true);
    if (!c) return Fail(c.error());
    f.config = std::move(*c);
  }
  if (auto p = Lookup(env, "AWS_PROFILE")) {
    f.profile = *p;
    f.profile_named = true;
  } else if (auto d = Lookup(env, "AWS_DEFAULT_PROFILE")) {
    f.profile = *d;
    f.profile_named = true;
  } else {
    f.profile = "default";
  }
  // One of the two files is enough. The implied "default" profile may be missing from both, which
  // just means no settings.
  if (f.profile_named && !f.credentials.contains(f.profile) && !f.config.contains(f.profile)) {
    return Fail(Errorf("shared config profile {} not found", strconv::Quote(f.profile)));
  }
  return f;
}

Result<std::optional<Credentials>> ResolveCredentials(const Environment& env,
                                                      const SharedFiles& files) {
  // Each half has a second variable name to fall back on, looked up independently of the other
  // half.
  auto id = Lookup(env, "AWS_ACCESS_KEY_ID");
  if (!id) id = Lookup(env, "AWS_ACCESS_KEY");
  auto secret = Lookup(env, "AWS_SECRET_ACCESS_KEY");
  if (!secret) secret = Lookup(env, "AWS_SECRET_KEY");
  // Both halves are needed. A lone ID or secret in the environment is passed over in favour of the
  // files, unlike a lone ID in a profile.
  if (id && secret) {
    return std::optional<Credentials>(Credentials(
        *id, *secret, Lookup(env, "AWS_SESSION_TOKEN").value_or(""), "environment"));
  }
  auto c = FromProfile(files.credentials, files.profile, "shared credentials file");
  // Returns an error as well as a find; only a success without credentials leads on to the config
  // file.
  if (!c || *c) return c;
  return FromProfile(files.config, files.profile, "shared config file");
}

}  // namespace kiv::vfs::pkg::backend::s3
