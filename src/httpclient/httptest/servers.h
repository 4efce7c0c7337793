// Loopback servers for tests of HTTP clients: a scripted HTTP server, a
// raw-socket server that misbehaves in chosen ways, a port that refuses
// connections and an HTTPS server with a self-signed certificate.
#ifndef KIV_HTTPCLIENT_HTTPTEST_SERVERS_H_
#define KIV_HTTPCLIENT_HTTPTEST_SERVERS_H_

#include <httplib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kiv::httpclient::httptest {

// An httplib server on 127.0.0.1 and a free port, serving on its own thread
// until destroyed. Handlers are installed on `server()` before Start().
class Server {
 public:
  Server();
  explicit Server(std::unique_ptr<httplib::Server> s);
  ~Server();
  httplib::Server& server() { return *server_; }
  void Start();
  int port() const { return port_; }
  std::string URL() const;  // "http://127.0.0.1:PORT" (or https)

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  bool tls_ = false;
};

// HTTPS with a fresh self-signed certificate for "127.0.0.1".
std::unique_ptr<Server> NewTLSServer();

enum class RawMode {
  CloseAtOnce,      // accept and close: the client sees EOF
  ResetAtOnce,      // accept, read the request, close with RST
  TruncatedBody,    // reply 200 with Content-Length larger than what is sent
  Canned,           // reply with `canned` bytes and close
};

// A TCP server that accepts on 127.0.0.1 and treats every connection per
// its mode. Counts connections.
class RawServer {
 public:
  // The first `close_first` connections are closed at once, whatever the mode.
  explicit RawServer(RawMode mode, std::string canned = "", int close_first = 0);
  ~RawServer();
  int port() const { return port_; }
  std::string URL() const;
  int connections() const { return connections_.load(); }

 private:
  void Loop();
  void Handle(int fd);
  RawMode mode_;
  std::string canned_;
  int close_first_ = 0;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// An HTTP/1.1 reply with a JSON body, for RawMode::Canned.
std::string CannedJSON(int status, std::string_view body);

// A loopback port on which nothing listens.
int RefusedPort();

}  // namespace kiv::httpclient::httptest

#endif  // KIV_HTTPCLIENT_HTTPTEST_SERVERS_H_
