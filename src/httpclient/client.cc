/*
 * Sends one HTTP request over a fresh connection with libcurl and gathers the status, headers and
 * body in memory. Do checks the headers, sets the options on an easy handle and hands a Transfer
 * to Perform, which drives the handle in a loop. During that loop libcurl calls the callbacks,
 * which fill the Transfer, while PhaseOverrun reads it to enforce the dial and handshake limits.
 * Afterwards Do picks one of three outcomes: a full response, a response with a body error, or a
 * failure text. Init must run before the first request.
 */
#include "httpclient/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include <sys/socket.h>
#include <unistd.h>

#include "errors/panic.h"
#include "httpclient/url.h"
#include "strconv/quote.h"

namespace kiv::httpclient {
namespace {

using Clock = std::chrono::steady_clock;

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

enum class Phase { None, Dial, TLS };

// State shared by the callbacks, the loop and the error texts for one request. libcurl holds raw
// pointers to it, so it must stay at one address while the transfer runs.
struct Transfer {
  CURL* h = nullptr;
  Response resp;
  size_t max_body = 0;
  bool too_large = false;
  bool https = false;
  Clock::time_point start;
  // Limits taken from the request, not measured times.
  std::chrono::milliseconds dial{0}, tls{0};
  // Set only when the loop itself stops the transfer; libcurl's own timeouts leave it at None.
  Phase timed_out = Phase::None;
  curl_socket_t sock = CURL_SOCKET_BAD;  // the socket being connected
  std::optional<Clock::time_point> tcp_up;  // when the TCP set-up was seen done
};

// Creates the socket in place of libcurl so that PhaseOverrun can watch it. If several addresses
// are tried, sock holds the one opened last. A failed call yields -1, which is CURL_SOCKET_BAD and
// tells libcurl that no socket was made.
curl_socket_t OnOpenSocket(void* user, curlsocktype, curl_sockaddr* a) {
  auto* t = static_cast<Transfer*>(user);
  // Close-on-exec keeps the connection from being inherited by a program the process starts.
  t->sock = ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
  return t->sock;
}

int OnCloseSocket(void* user, curl_socket_t fd) {
  auto* t = static_cast<Transfer*>(user);
  // Forget the descriptor before closing it, since the system may give the same number to another
  // file and PhaseOverrun would then query that one.
  if (t->sock == fd) t->sock = CURL_SOCKET_BAD;
  return ::close(fd);
}

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  // Compares with the room left rather than adding sizes, which could overflow. With a limit of 10
  // and 7 bytes held, 3 more are accepted and 4 are refused; a body of exactly the limit passes.
  if (len > t->max_body - std::min(t->max_body, t->resp.body.size())) {
    t->too_large = true;
    return 0;  // makes libcurl stop with a write error
  }
  t->resp.body.append(data, len);
  return len;
}

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  // Runs once per header line. Each path returns the full length, because a smaller number would
  // make libcurl abort the transfer.
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    t->resp.headers.clear();  // an interim (1xx) response came before this one
    return len;
  }
  size_t colon = line.find(':');
  // The blank line that ends the headers has no colon and is skipped here, as is a line with an
  // empty name.
  if (colon == std::string_view::npos || colon == 0) return len;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  t->resp.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return len;
}

// libcurl bounds only the whole connection phase (TCP and TLS together), so
// the split into a dial limit and a handshake limit is checked here, between
// steps of the transfer.
Phase PhaseOverrun(Transfer& t) {
  Clock::time_point now = Clock::now();
  if (!t.tcp_up && t.sock != CURL_SOCKET_BAD) {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    // getpeername succeeds only on a connected socket, so it serves as a test for a finished TCP
    // set-up. The time noted is when this was seen, which can be a little after it happened.
    if (::getpeername(t.sock, reinterpret_cast<sockaddr*>(&peer), &len) == 0) t.tcp_up = now;
  }
  // The dial time runs from the start of the transfer, so name lookup counts towards it.
  if (!t.tcp_up) return now - t.start > t.dial ? Phase::Dial : Phase::None;
  if (!t.https) return Phase::None;
  curl_off_t handshaken = 0;
  curl_easy_getinfo(t.h, CURLINFO_APPCONNECT_TIME_T, &handshaken);
  // libcurl reports 0 until the handshake is done. If TCP was seen up at 120 ms and the limit is
  // 100 ms, the transfer is stopped once more than 220 ms have passed.
  if (handshaken == 0 && now - *t.tcp_up > t.tls) return Phase::TLS;
  return Phase::None;
}

struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

// Runs the transfer on a private multi handle so the phase limits can be
// enforced; returns the transfer's result.
CURLcode Perform(Transfer& t) {
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!multi) return CURLE_OUT_OF_MEMORY;
  if (curl_multi_add_handle(multi.get(), t.h) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode rc = CURLE_OK;
  int running = 1;
  bool finished = false;
  while (!finished) {
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      rc = CURLE_FAILED_INIT;
      break;
    }
    int queued = 0;
    // Empties the message queue; the handle carries a single transfer, so a DONE message is about
    // that one.
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        rc = msg->data.result;
        finished = true;
      }
    }
    // Tested before the limits, so a transfer that has just finished is not reported as timed out.
    if (finished || running == 0) break;
    if (Phase p = PhaseOverrun(t); p != Phase::None) {
      t.timed_out = p;
      rc = CURLE_OPERATION_TIMEDOUT;
      break;
    }
    // Waits for socket activity but at most 20 ms, so that the limits are checked even when the
    // peer stays silent.
    curl_multi_poll(multi.get(), nullptr, 0, 20, nullptr);
  }
  // The handle must be detached before the multi handle is cleaned up on return. Do still reads
  // the status and errno from it afterwards.
  curl_multi_remove_handle(multi.get(), t.h);
  return rc;
}

// Used for error texts only: GET becomes Get. The request itself is sent with the method as given.
std::string GoMethod(std::string_view m) {
  std::string out;
  for (size_t i = 0; i < m.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(m[i]);
    out.push_back(static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c)));
  }
  return out;
}

bool ValidHeaderName(std::string_view name) {
  if (name.empty()) return false;
  // Allows visible ASCII without the colon. The unsigned copy makes bytes from 0x80 up fail the
  // upper bound instead of looking negative.
  return std::all_of(name.begin(), name.end(), [](char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7f && c != ':';
  });
}

// A line break would end the header and begin another, and a zero byte would cut the C string
// handed to libcurl.
bool ValidHeaderValue(std::string_view value) {
  return std::none_of(value.begin(), value.end(),
                      [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

bool HasHeader(const Headers& hs, std::string_view name) {
  return std::any_of(hs.begin(), hs.end(), [&](const auto& h) {
    // Sizes are compared first because std::equal takes its length from the header name alone and
    // would read past a shorter name.
    return h.first.size() == name.size() &&
           std::equal(h.first.begin(), h.first.end(), name.begin(), [](char a, char b) {
             return std::tolower(static_cast<unsigned char>(a)) ==
                    std::tolower(static_cast<unsigned char>(b));
           });
  });
}

std::string PeerText(CURL* h, const std::string& url) {
  // This string belongs to the handle and must not be freed here, unlike the two from the URL
  // parser below.
  char* ip = nullptr;
  long port = 0;
  curl_easy_getinfo(h, CURLINFO_PRIMARY_IP, &ip);
  curl_easy_getinfo(h, CURLINFO_PRIMARY_PORT, &port);
  if (ip != nullptr && *ip != '\0') {
    std::string s(ip);
    // An IPv6 address is put in brackets to keep its colons apart from the port: ::1 with port 443
    // becomes [::1]:443.
    if (s.find(':') != std::string::npos) s = "[" + s + "]";
    return fmt::format("{}:{}", s, port);
  }
  // No address was reached: name the host and port of the URL.
  std::string out = RedactURL(url);
  if (CURLU* u = curl_url()) {
    char* host = nullptr;
    char* p = nullptr;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &p, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      out = fmt::format("{}:{}", host, p);
    }
    // curl_free accepts null, so this also serves when a step above failed and left a pointer
    // unset.
    curl_free(host);
    curl_free(p);
    curl_url_cleanup(u);
  }
  return out;
}

// The text of a failure before any response arrived.
std::string TransportText(CURLcode rc, long os_errno, const Transfer& t, const std::string& url,
                          const char* errbuf) {
  std::string peer = PeerText(t.h, url);
  // The loop's own limits come first: in that case it was not libcurl that ended the transfer, and
  // its error details do not describe the cause.
  if (t.timed_out == Phase::Dial) return fmt::format("dial tcp {}: i/o timeout", peer);
  if (t.timed_out == Phase::TLS) return "TLS handshake timeout";
  // The system error is more exact than the libcurl code, so the cases known here are settled
  // before rc is looked at.
  switch (os_errno) {
    case ECONNREFUSED:
      return fmt::format("dial tcp {}: connect: connection refused", peer);
    case ECONNRESET:
      return rc == CURLE_SEND_ERROR ? fmt::format("write tcp {}: connection reset by peer", peer)
                                    : fmt::format("read tcp {}: connection reset by peer", peer);
    case EPIPE:
      return fmt::format("write tcp {}: broken pipe", peer);
    default:
      break;
  }
  switch (rc) {
    case CURLE_GOT_NOTHING:
      return "EOF";  // the peer closed the connection without a reply
    case CURLE_OPERATION_TIMEDOUT: {
      // libcurl has one code for all its timeouts, so the progress made tells them apart: no TCP
      // connection means dialling, no finished handshake on https means TLS, and anything later
      // means waiting for the reply.
      if (!t.tcp_up) return fmt::format("dial tcp {}: i/o timeout", peer);
      curl_off_t handshaken = 0;
      curl_easy_getinfo(t.h, CURLINFO_APPCONNECT_TIME_T, &handshaken);
      if (t.https && handshaken == 0) return "TLS handshake timeout";
      return "timeout exceeded while awaiting headers";
    }
    case CURLE_COULDNT_RESOLVE_HOST:
      return fmt::format("dial tcp: lookup {}: no such host", RedactURL(url));
    case CURLE_COULDNT_CONNECT:
      return fmt::format("dial tcp {}: connect: {}", peer,
                         os_errno != 0 ? std::strerror(static_cast<int>(os_errno))
                                       : "could not connect");
    case CURLE_PEER_FAILED_VERIFICATION:
      // The error buffer may hold more detail than the general text for the code; it is empty if
      // libcurl wrote nothing.
      return fmt::format("tls: failed to verify certificate: {}",
                         *errbuf != '\0' ? errbuf : curl_easy_strerror(rc));
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return fmt::format("tls: handshake failed: {}", curl_easy_strerror(rc));
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "unsupported protocol scheme";
    case CURLE_URL_MALFORMAT:
      return "malformed URL";
    default:
      return curl_easy_strerror(rc);
  }
}

// The text of a failure while reading a body whose headers arrived.
std::string BodyText(CURLcode rc, long os_errno, const Transfer& t) {
  // Comes first because a stop by OnBody reaches this point as a plain write error.
  if (t.too_large) return fmt::format("http: response body larger than {} bytes", t.max_body);
  if (os_errno == ECONNRESET) return "read: connection reset by peer";
  switch (rc) {
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
      return "unexpected EOF";
    case CURLE_OPERATION_TIMEDOUT:
      return "timeout exceeded while reading body";
    // libcurl itself refused the body by its size, which is given the same text as a stop by
    // OnBody.
    case CURLE_FILESIZE_EXCEEDED:
      return fmt::format("http: response body larger than {} bytes", t.max_body);
    default:
      return fmt::format("read: {}", curl_easy_strerror(rc));
  }
}

}  // namespace

// Global set-up has to be finished before handles are used, and a failure stops the process
// because no request could work.
void Init() {
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) Panic("httpclient: libcurl set-up failed");
}

// Fails when no usable response arrived or a dial or handshake limit was hit. Once a status is
// known, other transfer errors go into body_error beside the status, headers and partial body. An
// HTTP error status such as 404 is a normal result, not a failure.
Result<Response> Do(const Request& req) {
  // Prefix for the error texts below, built from the redacted URL so that the full one is not
  // shown.
  std::string shown = fmt::format("{} {}", GoMethod(req.method), strconv::Quote(RedactURL(req.url)));
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return Fail(Errorf("{}: out of memory", shown));
  CURL* h = easy.get();

  std::unique_ptr<curl_slist, ListDeleter> list;
  auto add = [&](const std::string& line) -> bool {
    // Append returns the head of the list, which is the same node once the list is non-empty. The
    // old pointer is therefore released before reset, which would otherwise free the list just
    // extended. On null the old list is still owned and gets freed.
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next == nullptr) return false;
    (void)list.release();
    list.reset(next);
    return true;
  };
  for (const auto& [name, value] : req.headers) {
    if (!ValidHeaderName(name)) return Fail(Errorf("{}: invalid header field name {}", shown, strconv::Quote(name)));
    if (!ValidHeaderValue(value)) return Fail(Errorf("{}: invalid header field value for {}", shown, strconv::Quote(name)));
    // "Name;" is libcurl's way of sending a header with an empty value.
    if (!add(value.empty() ? name + ";" : name + ": " + value)) return Fail(Errorf("{}: out of memory", shown));
  }
  // A name with nothing after the colon removes a header that libcurl would add by itself, here
  // the Expect that can make it wait before sending a larger body. A caller's own header takes
  // precedence.
  if (!HasHeader(req.headers, "Expect")) add("Expect:");
  if (!HasHeader(req.headers, "Connection")) add("Connection: close");

  Transfer t;
  t.h = h;
  t.max_body = req.max_body_bytes;
  t.dial = req.connect_timeout;
  t.tls = req.tls_timeout;
  {
    std::string lower = req.url.substr(0, std::min<size_t>(req.url.size(), 8));
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    t.https = lower.starts_with("https://");
  }
  // libcurl writes here during the transfer, so the buffer must outlive Perform. The zero start
  // lets TransportText recognise that no text was written.
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  // Keeps libcurl from using signals for timeouts, which would not suit a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are handed back to the caller as ordinary responses.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Together with the next option this gives each request its own connection, so OnOpenSocket is
  // called and the phase limits have a socket to watch.
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  // An empty string switches proxies off, including those named in environment variables.
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 demands that the certificate match the host name, beyond being signed by a trusted issuer.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(req.total_timeout.count()));
  // libcurl's limit spans both phases, so it gets their sum: 5 s to dial and 10 s for TLS give 15
  // s. The separate limits are enforced in the loop.
  auto connect_ms = req.connect_timeout + (t.https ? req.tls_timeout : std::chrono::milliseconds{0});
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_ms.count()));
  // Can refuse a body as soon as its announced length is too large; OnBody counts the bytes for
  // bodies without one.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(req.max_body_bytes));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, OnOpenSocket);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &t);
  curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, OnCloseSocket);
  curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, &t);

  if (req.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    // Tells libcurl not to expect a body, as a HEAD reply may announce a length without sending
    // one.
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    // For other methods the body options below turn the request into a POST inside libcurl, and
    // this setting replaces just the method word.
    if (req.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    if (req.method == "POST" || !req.body.empty()) {
      // The explicit size lets the body contain zero bytes. libcurl does not copy the data, so
      // req.body must stay unchanged until the transfer ends.
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
    }
  }

  t.start = Clock::now();
  CURLcode rc = Perform(t);
  long status = 0, os_errno = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
  t.resp.status = status;
  if (rc == CURLE_OK && !t.too_large) return std::move(t.resp);
  // A status other than 0 means that a response had begun. A limit hit in the loop is still
  // reported as a failure.
  if (status != 0 && t.timed_out == Phase::None) {
    t.resp.body_error = Error::New(BodyText(rc, os_errno, t));
    return std::move(t.resp);
  }
  return Fail(Errorf("{}: {}", shown, TransportText(rc, os_errno, t, req.url, errbuf)));
}

}  // namespace kiv::httpclient
