/*
 * Turns environment settings into replication choices: whether this process backs up, under which
 * object path, and with which age identity. Values come through an Env function that gives an
 * empty string for an unset name, so unset and empty mean the same and a caller can supply its own
 * lookup. The identity is taken from REPLICATE_AGE_IDENTITY, else from a key file created on first
 * use, and either text goes through the same parser. Key files are flushed under a temporary name
 * before they get their own, so no reader sees half a key.
 */
#include "database/qebdb/replicate_env.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "age/hybrid.h"
#include "age/internal/format/io.h"
#include "age/keys.h"
#include "age/x25519.h"
#include "age/xwing.h"
#include "database/qebdb/object_keys.h"
#include "database/qebdb/replicate_log.h"

namespace kiv::database::qebdb {
namespace {

constexpr std::string_view kPQKind = "hpke-mlkem768x25519";

// The result is a view into `s`; a caller that outlives the buffer has to copy it.
std::string_view trimSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Never returns an empty list, so back() is valid on the result. A leading slash gives an empty
// first segment: "/a/b" becomes "", "a", "b".
std::vector<std::string_view> splitSlash(std::string_view p) {
  std::vector<std::string_view> out;
  size_t i = 0;
  for (;;) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) {
      out.push_back(p.substr(i));
      return out;
    }
    out.push_back(p.substr(i, j - i));
    i = j + 1;
  }
}

// "k" gives ".", "/k" gives "/", "/x/k" gives "/x": never empty, since syncDir opens the result.
std::string dirOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Takes the error number as an argument because the clean-up calls before it may overwrite errno.
Error sysError(std::string_view op, const std::string& path, int err) {
  return Errorf("{} {}: {}", op, path, std::strerror(err));
}

// Flushing a file does not cover its name; a new or renamed entry survives a crash for sure only
// once its directory is flushed too.
Result<void> syncDir(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(sysError("open", dir, errno));
  const int r = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (r != 0) return Fail(sysError("fsync", dir, err));
  return {};
}

// A flushed temporary file beside `path` holding `content`; its name.
Result<std::string> writeTemp(const std::string& path, std::string_view content, mode_t mode) {
  // Lies in the same directory because link and rename do not work across file systems. mkostemp
  // replaces the Xs in place, so `tmp` then holds the real name.
  std::string tmp = path + ".tmp-XXXXXX";
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return Fail(sysError("create", tmp, errno));
  auto fail = [&](std::string_view op, int err) -> Result<std::string> {
    ::close(fd);
    ::unlink(tmp.c_str());
    return Fail(sysError(op, tmp, err));
  };
  // mkostemp creates the file with mode 0600; fchmod sets the wanted mode exactly, without the
  // umask.
  if (::fchmod(fd, mode) != 0) return fail("chmod", errno);
  const char* p = content.data();
  size_t n = content.size();
  // A write may take only part of the bytes, so it goes on from where the last one stopped.
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return fail("write", errno);
    p += w;
    n -= static_cast<size_t>(w);
  }
  // Must come before the file gets its final name; otherwise a crash could leave that name on
  // missing content.
  if (::fsync(fd) != 0) return fail("fsync", errno);
  // Does not go through `fail`, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return Fail(sysError("close", tmp, err));
  }
  return tmp;
}

// Gives `path` the content unless it exists: false then, and nothing is
// changed. A crash leaves either no file or the whole one.
Result<bool> writeExclusive(const std::string& path, std::string_view content, mode_t mode) {
  auto tmp = writeTemp(path, content, mode);
  if (!tmp) return Fail(tmp.error());
  // link refuses an existing name, so of two processes creating the key exactly one wins. rename
  // would silently replace the other's key.
  if (::link(tmp->c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp->c_str());
    if (err == EEXIST) return false;
    return Fail(sysError("link", path, err));
  }
  ::unlink(tmp->c_str());
  // On failure here the file already exists under its name, so a later call finds and reads it.
  if (auto r = syncDir(dirOf(path)); !r) return Fail(r.error());
  return true;
}

// Unlike writeExclusive this overwrites, which suits the public key file, as its content can be
// derived again.
Result<void> writeReplacing(const std::string& path, std::string_view content, mode_t mode) {
  auto tmp = writeTemp(path, content, mode);
  if (!tmp) return Fail(tmp.error());
  if (::rename(tmp->c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp->c_str());
    return Fail(sysError("rename", path, err));
  }
  return syncDir(dirOf(path));
}

// The file's bytes; ENOENT is reported through `missing`.
Result<std::string> readKeyFile(const std::string& path, bool& missing) {
  missing = false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      missing = true;
      return std::string();
    }
    return Fail(sysError("open", path, errno));
  }
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return Fail(sysError("read", path, err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    // Checked after each read, so memory use exceeds the limit by one buffer at most.
    if (out.size() > age::maxKeyFileSize) {
      ::close(fd);
      return Fail(Errorf("read {}: larger than {} bytes", path, age::maxKeyFileSize));
    }
  }
  ::close(fd);
  return out;
}

// Empty for null and for an identity of another type; loadOrCreatePQKey treats that as a failure.
std::string textOf(const std::shared_ptr<age::Identity>& id) {
  if (auto h = std::dynamic_pointer_cast<age::HybridIdentity>(id)) return h->String();
  if (auto x = std::dynamic_pointer_cast<age::XWingIdentity>(id)) return x->String();
  if (auto c = std::dynamic_pointer_cast<age::X25519Identity>(id)) return c->String();
  return "";
}

std::string textOf(const std::shared_ptr<age::Recipient>& r) {
  if (auto h = std::dynamic_pointer_cast<age::HybridRecipient>(r)) return h->String();
  if (auto x = std::dynamic_pointer_cast<age::XWingRecipient>(r)) return x->String();
  if (auto c = std::dynamic_pointer_cast<age::X25519Recipient>(r)) return c->String();
  return "";
}

}  // namespace

Env processEnv() {
  // The name is copied because getenv needs a terminated string, which a view does not promise.
  return [](std::string_view name) -> std::string {
    const char* v = std::getenv(std::string(name).c_str());
    return v ? v : "";
  };
}

// Returns 0 for whatever is not a plain decimal number from 0 to the int64 maximum, so a caller
// cannot tell a malformed value from 0. "+5" gives 5; "-5", "5s", " 5" and "" give 0.
int64_t envInt(const Env& env, std::string_view name) {
  const std::string v = env(name);
  std::string_view s = v;
  bool neg = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.front() == '+' || s.front() == '-') return 0;
  uint64_t mag = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), mag);
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  if (neg || mag > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return 0;
  return static_cast<int64_t>(mag);
}

std::chrono::nanoseconds envSeconds(const Env& env, std::string_view name) {
  const int64_t n = envInt(env, name);
  // 9223372036 seconds, the most whose nanoseconds fit into an int64. Larger values are cut to it,
  // as converting them would overflow.
  constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max() / 1'000'000'000;
  return std::chrono::seconds(std::min(n, kMaxSeconds));
}

std::string envOr(const Env& env, std::string_view name, std::string_view fallback) {
  std::string v = env(name);
  return v.empty() ? std::string(fallback) : v;
}

std::string normalizeS3Endpoint(std::string_view endpoint, bool useHTTPS) {
  if (endpoint.starts_with("http://") || endpoint.starts_with("https://")) {
    return std::string(endpoint);
  }
  return (useHTTPS ? "https://" : "http://") + std::string(endpoint);
}

// Only the exact text "false" switches backups off. With an ordinal set, the part of the host name
// after the last dash must equal it as text: for "2", "db-2" backs up and "db-0" does not. No
// ordinal, or a host name without a dash, means yes.
bool shouldBackup(const Env& env) {
  if (env("REPLICATE_BACKUP") == "false") return false;
  const std::string ordinal = env("REPLICATE_SOURCE_ORDINAL");
  if (ordinal.empty()) return true;
  std::string host = env("POD_NAME");
  if (host.empty()) {
    char buf[256] = {};
    // The last byte is kept back and the buffer starts zeroed, so a name cut short is still
    // terminated. If the call fails, `host` stays empty and the answer is yes.
    if (::gethostname(buf, sizeof buf - 1) == 0) host = buf;
  }
  const size_t dash = host.rfind('-');
  if (dash == std::string::npos) return true;
  return host.substr(dash + 1) == ordinal;
}

std::string dbReplicationKey(std::string_view path) {
  const std::string clean = cleanPath(path);
  const auto seg = splitSlash(clean);
  // This search runs over the whole path first, because such paths also contain a "db" segment
  // that the next loop would take. "/d/chainData/a/b/db" gives "b"; "/d/db/x" gives "base-x",
  // "/d/db" gives "base", and "/d/my.store" gives "my_store".
  for (size_t i = 0; i < seg.size(); ++i) {
    if (seg[i] == "chainData" && i + 3 < seg.size() && seg[i + 3] == "db") {
      return std::string(seg[i + 2]);
    }
  }
  for (size_t i = 0; i < seg.size(); ++i) {
    if (seg[i] == "db") return i + 1 < seg.size() ? "base-" + std::string(seg[i + 1]) : "base";
  }
  std::string last(seg.back());
  for (char& c : last) {
    if (c == '/' || c == '.') c = '_';
  }
  return last;
}

std::string replicationPath(const Env& env, std::string_view dbPath) {
  std::string base = envOr(env, "REPLICATE_S3_PATH", dbPath);
  // Any text in this variable, even "false", appends the store's key, which keeps stores sharing
  // one base path apart: "backups" and "/d/db/x" give "backups/base-x".
  if (env("REPLICATE_AUTO_ON_OPEN").empty()) return base;
  return joinPath({base, dbReplicationKey(dbPath)});
}

std::shared_ptr<age::Recipient> recipientFor(const std::shared_ptr<age::Identity>& identity) {
  if (auto x = std::dynamic_pointer_cast<age::X25519Identity>(identity)) return x->Recipient();
  if (auto w = std::dynamic_pointer_cast<age::XWingIdentity>(identity)) return w->Recipient();
  if (auto h = std::dynamic_pointer_cast<age::HybridIdentity>(identity)) return h->Recipient();
  return nullptr;
}

Result<std::string> loadOrCreatePQKey(const std::string& path) {
  // Twice at most: a second opener that lost the race to create the file
  // reads the winner's.
  for (int round = 0; round < 2; ++round) {
    bool missing = false;
    auto text = readKeyFile(path, missing);
    if (!text) return Fail(text.error());
    if (!missing) {
      std::string_view t = trimSpace(*text);
      // An empty file is an error and is not filled with a new key: a file that exists is never
      // overwritten here.
      if (t.empty()) return Fail(Error::New("key file is empty"));
      return std::string(t);
    }
    auto id = age::GeneratePQIdentity(kPQKind);
    if (!id) return Fail(Errorf("generate PQ identity: {}", id.error()));
    const std::string secret = textOf(*id);
    // Checked before writing, so the key file cannot end up holding just a newline.
    if (secret.empty()) return Fail(Error::New("generate PQ identity: identity has no text form"));
    auto made = writeExclusive(path, secret + "\n", 0600);
    if (!made) return Fail(Errorf("write key file: {}", made.error()));
    // Another process created the file after it was read as missing; the new key is dropped and
    // the next round reads the other one.
    if (!*made) continue;
    // The public key file is a convenience: failing to write it is ignored, because the secret is
    // already on disk.
    if (auto r = recipientFor(*id)) {
      const std::string pub = textOf(r);
      (void)writeReplacing(path + ".pub", pub + "\n", 0644);
      logInfo("[qebdb] replicate: generated post-quantum key {} (recipient {}) — BACK THIS UP", path,
              pub);
    }
    return secret;
  }
  // Reached when both rounds found no file and yet lost the race to create it, so it must have
  // been removed in between.
  return Fail(Errorf("write key file: {} keeps changing", path));
}

// A null identity without an error means that none is configured. A key that is set but unusable
// is an error, so callers can tell the two apart. When REPLICATE_AGE_IDENTITY is set, the key file
// is neither read nor created.
Result<std::shared_ptr<age::Identity>> resolveReplicationIdentity(const Env& env) {
  std::string text = env("REPLICATE_AGE_IDENTITY");
  if (text.empty()) {
    const std::string path = env("REPLICATE_AGE_KEY_FILE");
    if (!path.empty()) {
      auto t = loadOrCreatePQKey(path);
      if (!t) {
        logWarn("[qebdb] replicate: PQ key file {}: {}", path, t.error());
        return Fail(Errorf("age key file {}: {}", path, t.error()));
      }
      text = std::move(*t);
    }
  }
  if (text.empty()) return std::shared_ptr<age::Identity>();
  age::internal::format::SpanReader r(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  auto ids = age::ParseIdentities(r);
  if (!ids || ids->empty()) {
    Error e = ids ? Error::New("no identities found") : ids.error();
    logWarn("[qebdb] replicate: parse age identity: {}", e);
    return Fail(Errorf("parse age identity: {}", e));
  }
  // When the text holds several identities, the first is used and the others are ignored.
  return (*ids)[0];
}

}  // namespace kiv::database::qebdb
