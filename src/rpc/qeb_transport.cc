/*
 * Carries framed replies over TCP and sets up the sockets for both ends. On the client side, a
 * caller registers a slot under a request id and waits on it, while a reader thread owned by the
 * connection takes frames off the socket and hands each payload to the slot with the same id.
 * Slots are shared, so a caller may give up while a delivery is under way. On the server side, a
 * listening socket is opened and methods are looked up by name in a handler table.
 */
#include "rpc/qeb_transport.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kiv::rpc {
namespace {

// Reads exactly `n` bytes; false on end of stream or error.
bool ReadFull(int fd, uint8_t* p, size_t n) {
  // recv may return fewer bytes than asked for, so the loop continues until the count is met. A
  // signal is retried; a return of 0 means the peer closed the stream.
  while (n > 0) {
    ssize_t got = ::recv(fd, p, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

uint32_t BigEndian32(const uint8_t* p) {
  // Each byte is widened before the shift, so a high first byte cannot overflow a signed int.
  // Bytes 00 00 01 02 give 258.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

Error SysError(std::string_view what, int err) {
  return Errorf("{}: {}", what, std::strerror(err));
}

struct HostPort {
  std::string host, port;
};

Result<HostPort> SplitHostPort(std::string_view address) {
  // The last colon is the separator, so the colons of an IPv6 host stay in the host: "[::1]:80"
  // splits into "::1" and "80" once the brackets are removed. The port is not checked here and may
  // be empty.
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return Fail(Errorf("address {}: missing port in address", address));
  std::string_view host = address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return HostPort{std::string(host), std::string(address.substr(colon + 1))};
}

}  // namespace

// The first reply wins; later ones return false and are dropped. Waiters are notified after the
// lock is released, so a woken thread does not block on it at once.
bool QEBReplySlot::Deliver(QEBResponse r) {
  {
    std::lock_guard lock(mu_);
    if (value_) return false;
    value_ = std::move(r);
  }
  cv_.notify_all();
  return true;
}

std::optional<QEBResponse> QEBReplySlot::Wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, timeout, [&] { return value_.has_value(); })) return std::nullopt;
  // The optional stays engaged after its content is moved out, so a late Deliver is still refused.
  return std::move(*value_);
}

QEBConn::QEBConn(int fd) : conn(fd) {
  // The thread starts in the constructor body, when the other members it uses are already
  // initialized.
  reader_ = std::thread([this] { readLoop(); });
}

// The order matters: the shutdown wakes a reader blocked in recv, the join waits until it has left
// the loop, and only then is the descriptor released.
QEBConn::~QEBConn() {
  (void)Close();
  if (reader_.joinable()) reader_.join();
  ::close(conn);
}

Result<void> QEBConn::Close() {
  // The exchange lets a single caller do the shutdown, so Close may be called repeatedly and from
  // several threads. ENOTCONN counts as success because the connection is already down.
  if (closed.exchange(true)) return {};
  // Shutting down wakes the read loop; the descriptor itself is released
  // once the loop is gone, so it cannot be reused under the reader.
  if (::shutdown(conn, SHUT_RDWR) != 0 && errno != ENOTCONN) return Fail(SysError("close", errno));
  return {};
}

// Register the id before its request is sent, because a reply with an unknown id is dropped.
// Reusing an id that is still pending replaces its slot, and the earlier one no longer gets
// replies.
std::shared_ptr<QEBReplySlot> QEBConn::Expect(uint32_t id) {
  auto slot = std::make_shared<QEBReplySlot>();
  std::lock_guard lock(pendingMu_);
  pending[id] = slot;
  return slot;
}

void QEBConn::Forget(uint32_t id) {
  std::lock_guard lock(pendingMu_);
  pending.erase(id);
}

// Returns true once the read loop has ended, or false if the timeout passes first. The predicate
// also covers a loop that ended before this call.
bool QEBConn::WaitReadDone(std::chrono::milliseconds timeout) {
  std::unique_lock lock(doneMu_);
  return doneCv_.wait_for(lock, timeout, [&] { return readDone; });
}

// A frame is a 4-byte big-endian length, then a type byte, a 4-byte id and the payload. The length
// counts everything after itself: 7 means 5 bytes of header and 2 of payload.
void QEBConn::readLoop() {
  for (;;) {
    uint8_t head[4];
    if (!ReadFull(conn, head, sizeof head)) break;
    uint32_t n = BigEndian32(head);
    if (n == 0 || n > qebMaxFrame) break;
    // The buffer grows with what arrives, so a peer that announces a large
    // frame and sends little cannot make us hold the whole size.
    std::vector<uint8_t> frame;
    bool ok = true;
    while (frame.size() < n) {
      // At most 1 MiB is added per round, so a frame of 2.5 MiB arrives in reads of 1, 1 and 0.5
      // MiB.
      size_t chunk = std::min<size_t>(n - frame.size(), 1u << 20);
      size_t at = frame.size();
      frame.resize(at + chunk);
      if (!ReadFull(conn, frame.data() + at, chunk)) {
        ok = false;
        break;
      }
    }
    if (!ok) break;
    // Too short for type and id. The frame has been read in full, so skipping it leaves the stream
    // at the next length.
    if (n < 5) continue;
    uint8_t type = frame[0];
    uint32_t id = BigEndian32(frame.data() + 1);
    std::shared_ptr<QEBReplySlot> slot;
    {
      std::lock_guard lock(pendingMu_);
      auto it = pending.find(id);
      if (it == pending.end()) continue;
      // The copied pointer keeps the slot alive if Forget removes the entry before delivery. The
      // entry itself is not erased here.
      slot = it->second;
    }
    std::span<const uint8_t> payload(frame.data() + 5, frame.size() - 5);
    if (type == qebFrameReplyData) {
      slot->Deliver(QEBResponse{.Data = {payload.begin(), payload.end()}, .Err = std::nullopt});
    } else if (type == qebFrameReplyError) {
      std::string text(payload.begin(), payload.end());
      slot->Deliver(QEBResponse{.Data = {}, .Err = Error::New(std::move(text))});
    }
  }
  {
    std::lock_guard lock(doneMu_);
    // Set under the mutex so that a waiter cannot miss the change between testing the flag and
    // going to sleep.
    readDone = true;
  }
  doneCv_.notify_all();
}

Result<std::unique_ptr<QEBConn>> QEBDial(std::string_view address) {
  auto hp = SplitHostPort(address);
  if (!hp) return Fail(Errorf("qeb dial: {}", hp.error()));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (int rc = ::getaddrinfo(hp->host.c_str(), hp->port.c_str(), &hints, &res); rc != 0) {
    return Fail(Errorf("qeb dial: {}", Errorf("lookup {}: {}", hp->host, gai_strerror(rc))));
  }
  int last = 0;
  int fd = -1;
  // Tries the resolved addresses in order and keeps the first that connects; if none does, the
  // error reports the last failure.
  for (addrinfo* a = res; a != nullptr; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      last = errno;
      continue;
    }
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
    // errno is saved before the close, which may overwrite it.
    last = errno;
    ::close(fd);
    fd = -1;
  }
  ::freeaddrinfo(res);
  if (fd < 0) {
    return Fail(Errorf("qeb dial: {}", SysError(fmt::format("dial tcp {}: connect", address), last)));
  }
  return std::make_unique<QEBConn>(fd);
}

Result<void> qebClient::Call(std::string_view, const nlohmann::json&, nlohmann::json&) {
  return Fail(Errorf("qeb: Call: {}", ErrNotImplemented));
}

Result<std::vector<uint8_t>> qebClient::CallRaw(std::string_view, std::span<const uint8_t>) {
  return Fail(Errorf("qeb: CallRaw: {}", ErrNotImplemented));
}

Result<void> qebClient::Notify(std::string_view, const nlohmann::json&) {
  return Fail(Errorf("qeb: Notify: {}", ErrNotImplemented));
}

QEBServer::QEBServer(int l, std::shared_ptr<QEBHandler> h) : listener(l), handler(std::move(h)) {}

QEBServer::~QEBServer() { (void)Close(); }

Result<void> QEBServer::Close() {
  if (closed.exchange(true)) return {};
  {
    std::lock_guard lock(connsMu_);
    for (int fd : conns) ::close(fd);
    conns.clear();
  }
  if (::close(listener) != 0) return Fail(SysError("close", errno));
  return {};
}

qebServer::qebServer(int listener, std::shared_ptr<const Codec> c) : codec(std::move(c)) {
  server = std::make_unique<QEBServer>(
      listener, std::make_shared<QEBHandlerFunc>([this](std::string_view m, std::span<const uint8_t> p) {
        return dispatch(m, p);
      }));
}

std::string qebServer::Addr() const { return ""; }

Result<void> qebServer::Register(std::string_view, const nlohmann::json&) {
  return Fail(Error::New("Register not yet implemented - use RegisterRaw"));
}

Result<void> qebServer::RegisterRaw(std::string_view, RawHandler) {
  return Fail(Errorf("qeb: RegisterRaw: {}", ErrNotImplemented));
}

Result<void> qebServer::Serve() { return Fail(Errorf("qeb: Serve: {}", ErrNotImplemented)); }

Result<std::vector<uint8_t>> qebServer::dispatch(std::string_view method,
                                                 std::span<const uint8_t> payload) const {
  // The handler is copied under the shared lock and called after its release, so a slow handler
  // does not block changes to the table.
  RawHandler h;
  {
    std::shared_lock lock(mu);
    auto it = handlers.find(method);
    if (it == handlers.end()) return Fail(Errorf("unknown method: {}", method));
    h = it->second;
  }
  return h(payload);
}

Result<std::unique_ptr<Client>> dialQEB(std::string_view address, const dialOptions& opts) {
  auto c = QEBDial(address);
  if (!c) return Fail(c.error());
  return std::make_unique<qebClient>(std::move(*c), opts.codec);
}

Result<std::unique_ptr<Server>> listenQEB(std::string_view address, const serverOptions& opts) {
  auto hp = SplitHostPort(address);
  if (!hp) return Fail(Errorf("listen tcp {}", hp.error()));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* res = nullptr;
  // With AI_PASSIVE, a null host means the wildcard address, so ":8080" listens on all interfaces.
  const char* host = hp->host.empty() ? nullptr : hp->host.c_str();
  if (int rc = ::getaddrinfo(host, hp->port.c_str(), &hints, &res); rc != 0) {
    return Fail(Errorf("listen tcp {}: lookup: {}", address, gai_strerror(rc)));
  }
  int fd = -1, last = 0;
  for (addrinfo* a = res; a != nullptr; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      last = errno;
      continue;
    }
    // Allows a restart to bind the port while old connections still linger in TIME_WAIT.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 128) == 0) break;
    last = errno;
    ::close(fd);
    fd = -1;
  }
  ::freeaddrinfo(res);
  if (fd < 0) return Fail(SysError(fmt::format("listen tcp {}", address), last));
  return std::make_unique<qebServer>(fd, opts.codec);
}

}  // namespace kiv::rpc
