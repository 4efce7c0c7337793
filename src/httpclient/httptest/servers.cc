#include "httpclient/httptest/servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include <fmt/format.h>

namespace kiv::httpclient::httptest {
namespace {

int ListenLoopback(int* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind");
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

// Reads until the end of the request headers (or a bounded amount).
void DrainRequest(int fd) {
  std::string got;
  char buf[4096];
  while (got.size() < (1 << 20) && got.find("\r\n\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) return;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    got.append(buf, static_cast<size_t>(n));
  }
}

void SendAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

Server::Server() : server_(std::make_unique<httplib::Server>()) {}
Server::Server(std::unique_ptr<httplib::Server> s) : server_(std::move(s)), tls_(true) {}

void Server::Start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("bind_to_any_port");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

Server::~Server() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string Server::URL() const {
  return fmt::format("{}://127.0.0.1:{}", tls_ ? "https" : "http", port_);
}

std::unique_ptr<Server> NewTLSServer() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key, EVP_sha256());
  auto s = std::make_unique<httplib::SSLServer>(cert, key);
  X509_free(cert);
  EVP_PKEY_free(key);
  auto out = std::make_unique<Server>(std::move(s));
  return out;
}

RawServer::RawServer(RawMode mode, std::string canned, int close_first)
    : mode_(mode), canned_(std::move(canned)), close_first_(close_first) {
  listen_fd_ = ListenLoopback(&port_);
  ::listen(listen_fd_, 16);
  thread_ = std::thread([this] { Loop(); });
}

RawServer::~RawServer() {
  stop_ = true;
  thread_.join();
  ::close(listen_fd_);
}

std::string RawServer::URL() const { return fmt::format("http://127.0.0.1:{}", port_); }

void RawServer::Loop() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) continue;
    if (connections_++ < close_first_) {
      DrainRequest(fd);
      ::close(fd);
      continue;
    }
    Handle(fd);
  }
}

void RawServer::Handle(int fd) {
  switch (mode_) {
    case RawMode::CloseAtOnce:
      DrainRequest(fd);
      break;
    case RawMode::ResetAtOnce: {
      DrainRequest(fd);
      linger l{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      break;
    }
    case RawMode::TruncatedBody:
      DrainRequest(fd);
      SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n"
                  "Connection: close\r\n\r\n{\"result\":");
      break;
    case RawMode::Canned:
      DrainRequest(fd);
      SendAll(fd, canned_);
      break;
  }
  ::close(fd);
}

std::string CannedJSON(int status, std::string_view body) {
  return fmt::format("HTTP/1.1 {} X\r\nContent-Type: application/json\r\nContent-Length: {}\r\n"
                     "Connection: close\r\n\r\n{}",
                     status, body.size(), body);
}

int RefusedPort() {
  int port = 0;
  int fd = ListenLoopback(&port);
  ::close(fd);  // bound but never listening: connections are refused
  return port;
}

}  // namespace kiv::httpclient::httptest
