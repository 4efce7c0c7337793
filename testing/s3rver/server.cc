/*
 * Runs s3rver as a child node process for the lifetime of a Server object. Start makes a data
 * directory and a random key pair, passes them by argument and environment, forks, and reads the
 * port from the child's standard output. The child's standard input stays open as a lifeline:
 * closing it is the first step of the destructor, which then signals, reaps and removes the
 * directory. Arm and Clear talk to the running peer over HTTP, on paths under /__peer.
 */
#include "s3rver/server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "httpclient/client.h"

extern char** environ;

namespace kiv::s3rver {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds kStartLimit{30};

std::string PackageDir() { return KIV_S3RVER_DIR; }

// The node program on PATH.
std::string FindNode() {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    // An empty PATH entry, which a shell takes as the current directory, is skipped here.
    if (!dir.empty()) {
      std::string cand = dir + "/node";
      if (::access(cand.c_str(), X_OK) == 0) return cand;
    }
    if (colon == std::string_view::npos) return "";
    rest.remove_prefix(colon + 1);
  }
}

std::string RandomHex(size_t n) {
  std::random_device rd;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < n; ++i) out.push_back(kHex[rd() & 15]);
  return out;
}

// Percent-encodes everything but the unreserved URL characters, so that an '&' or '/' in a fault's
// location cannot split the query: '/' is 0x2F and becomes %2F. The loop variable is unsigned
// because isalnum and the table index must not get negative values.
std::string Encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace

bool Installed(std::string* why) {
  if (FindNode().empty()) {
    if (why) *why = "node is not on PATH";
    return false;
  }
  if (!fs::exists(PackageDir() + "/node_modules/s3rver/package.json")) {
    if (why) *why = "s3rver is not installed (run scripts/setup.sh)";
    return false;
  }
  return true;
}

// Once `s` exists, each early return destroys it, and the destructor undoes whatever its fields
// record. So a field is set only when its resource really exists.
Result<std::unique_ptr<Server>> Server::Start() {
  std::string why;
  if (!Installed(&why)) return Fail(Error::New("s3rver: " + why));
  std::unique_ptr<Server> s(new Server());
  std::string tmpl = (fs::temp_directory_path() / "kiv-s3rver-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, so tmpl holds the real name afterwards.
  if (::mkdtemp(tmpl.data()) == nullptr) {
    return Fail(Errorf("s3rver: mkdtemp: {}", std::strerror(errno)));
  }
  s->dir_ = tmpl;
  s->access_key_ = "AK" + RandomHex(18);
  s->secret_key_ = RandomHex(40);

  // Everything the child needs is made before fork: after it, only
  // async-signal-safe calls.
  std::string node = FindNode();
  std::string script = PackageDir() + "/launch.js";
  // s3rver's continuation tokens are DES-enciphered, which OpenSSL 3 offers
  // only through its legacy provider; without it every second listing page
  // fails with InternalError.
  std::vector<std::string> args = {node, "--openssl-legacy-provider", script, s->dir_, "0"};
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    // Inherited S3_PEER_ variables are dropped, as a duplicate name could hide the values added
    // below.
    if (std::strncmp(*e, "S3_PEER_", 8) != 0) env.emplace_back(*e);
  }
  env.push_back("S3_PEER_ACCESS_KEY=" + s->access_key_);
  env.push_back("S3_PEER_SECRET_KEY=" + s->secret_key_);
  // These point into the strings of args and env, which must not be changed or go away before
  // execve.
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Close-on-exec keeps the parent's ends out of the child, while the copies dup2 makes on 0 and 1
  // stay open. If the child held the write end of its own input, it would never see that input
  // end.
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return Fail(Errorf("s3rver: pipe: {}", std::strerror(errno)));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return Fail(Errorf("s3rver: pipe: {}", std::strerror(errno)));
  }
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) return Fail(Errorf("s3rver: fork: {}", std::strerror(errno)));
  if (pid == 0) {
    // The peer dies with the test process, however that ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before prctl took effect, and then no signal would come; a changed
    // parent id reveals that.
    if (::getppid() != parent) ::_exit(127);
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  s->pid_ = pid;
  s->stdin_fd_ = in[1];

  // Wait for "listening PORT".
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  // The line may come in pieces, so reading goes on until the newline. The time left is worked out
  // anew each round, so neither interrupts nor partial reads stretch the limit.
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{out[0], POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    char buf[256];
    ssize_t got = ::read(out[0], buf, sizeof buf);
    // Zero means the child closed its output, most likely by exiting; the check after the loop
    // turns that into an error.
    if (got <= 0) break;
    line.append(buf, static_cast<size_t>(got));
  }
  ::close(out[0]);
  unsigned port = 0;
  if (std::sscanf(line.c_str(), "listening %u", &port) != 1 || port == 0 || port > 65535) {
    return Fail(Error::New("s3rver: the peer did not start (see its output above)"));
  }
  s->port_ = static_cast<uint16_t>(port);
  return s;
}

Server::~Server() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);  // the launcher stops at the end of its input
  // The guard matters: pid_ is -1 until the fork has succeeded, and kill(-1) would signal every
  // process the user may signal.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    // waitpid returns 0 only while the child still runs. It gets 5 seconds to end by itself before
    // SIGKILL, and the directory is removed only after this loop, when nothing writes to it any
    // more.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (!dir_.empty()) {
    std::error_code ec;
    // The error_code overload does not throw on a file system error, which would be fatal in a
    // destructor.
    fs::remove_all(dir_, ec);
  }
}

std::string Server::endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

// The settings travel in the query and the reply body in the request body. Only status 204 counts
// as armed.
Result<void> Server::Arm(const Fault& f) {
  httpclient::Request req;
  req.method = "POST";
  req.url = fmt::format(
      "{}/__peer/fault?kind={}&method={}&count={}&skip={}&status={}&code={}&bytes={}&location={}",
      endpoint(), Encode(f.kind), Encode(f.method), f.count, f.skip, f.status, Encode(f.code),
      f.bytes, Encode(f.location));
  req.body = f.body;
  auto r = httpclient::Do(req);
  if (!r) return Fail(r.error());
  if (r->status != 204) return Fail(Errorf("s3rver: arming a fault: status {}", r->status));
  return {};
}

// Reports only a failed exchange; the response status is not looked at.
Result<void> Server::Clear() {
  httpclient::Request req;
  req.method = "POST";
  req.url = endpoint() + "/__peer/clear";
  auto r = httpclient::Do(req);
  if (!r) return Fail(r.error());
  return {};
}

}  // namespace kiv::s3rver
