// The S3 peer of the tests: s3rver (installed by scripts/setup.sh into
// testing/s3rver/node_modules), started on a free port of 127.0.0.1 with a
// key pair of its own, verifying every request's Signature V4, and stopped
// when the Server goes away. Faults can be armed to answer requests in its
// place.
#ifndef KIV_S3RVER_SERVER_H_
#define KIV_S3RVER_SERVER_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "errors/error.h"

namespace kiv::s3rver {

// Whether node and the installed package are there; `why` says what is
// missing when not.
bool Installed(std::string* why = nullptr);

// Answers the next `count` requests of `method` (any when empty), after
// letting `skip` of them through.
struct Fault {
  static Fault Of(std::string kind, std::string method, int count) {
    Fault f;
    f.kind = std::move(kind);
    f.method = std::move(method);
    f.count = count;
    return f;
  }

  // "status": an S3 error document with `status` and `code`;
  // "redirect": 307 to `location`; "flood": `status` with `bytes` bytes of
  // body; "reset": the connection is dropped; "reply": `status` with `body`.
  std::string kind = "status";
  std::string method;
  int count = 1;
  int skip = 0;
  int status = 500;
  std::string code = "InternalError";
  size_t bytes = 0;
  std::string location;
  std::string body;
};

class Server {
 public:
  // Starts the peer and waits until it listens.
  static Result<std::unique_ptr<Server>> Start();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::string endpoint() const;  // "http://127.0.0.1:PORT"
  uint16_t port() const { return port_; }
  const std::string& access_key() const { return access_key_; }
  const std::string& secret_key() const { return secret_key_; }

  Result<void> Arm(const Fault& f);
  Result<void> Clear();

 private:
  Server() = default;

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  uint16_t port_ = 0;
  std::string dir_;
  std::string access_key_;
  std::string secret_key_;
};

}  // namespace kiv::s3rver

#endif  // KIV_S3RVER_SERVER_H_
