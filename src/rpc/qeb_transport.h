// The binary framed transport "qeb": request and reply frames over a plain
// TCP connection. Provided are the reading half of a client connection (the
// frame reader that hands replies to waiting calls), the server's handler
// table and dispatch, and closing; sending frames and serving connections
// are not.
//
// Reply frame (big-endian): u32 L (bytes that follow), u8 type (2 data,
// 3 error), u32 request ID, L - 5 payload bytes.
#ifndef KIV_RPC_QEB_TRANSPORT_H_
#define KIV_RPC_QEB_TRANSPORT_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "errors/error.h"
#include "rpc/transport.h"

namespace kiv::rpc {

inline constexpr uint32_t qebMaxFrame = 64u << 20;  // 67,108,864
inline constexpr uint8_t qebFrameReplyData = 2;
inline constexpr uint8_t qebFrameReplyError = 3;

struct QEBResponse {
  std::vector<uint8_t> Data;
  std::optional<Error> Err;
};

// Where one call's reply lands. Filled at most once; filling never waits,
// so the read loop cannot block on a caller that has gone away.
class QEBReplySlot {
 public:
  // False when the slot was already filled.
  bool Deliver(QEBResponse r);
  // The reply, or nothing when `timeout` passed first.
  std::optional<QEBResponse> Wait(std::chrono::milliseconds timeout);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<QEBResponse> value_;
};

class QEBConn {
 public:
  // Takes ownership of a connected socket and starts the read loop.
  explicit QEBConn(int fd);
  ~QEBConn();
  QEBConn(const QEBConn&) = delete;
  QEBConn& operator=(const QEBConn&) = delete;

  // The first call closes the connection and returns its result; later
  // calls return nothing and touch nothing.
  Result<void> Close();

  // Registers a waiting call for request `id`; the caller removes it with
  // Forget once it has its reply or gives up.
  std::shared_ptr<QEBReplySlot> Expect(uint32_t id);
  void Forget(uint32_t id);
  uint32_t NextID() { return nextID.fetch_add(1) + 1; }

  // Whether the read loop has ended, waiting up to `timeout`.
  bool WaitReadDone(std::chrono::milliseconds timeout);

  std::mutex writeMu;  // serialises writers

 private:
  void readLoop();

  int conn;
  std::mutex pendingMu_;
  std::map<uint32_t, std::shared_ptr<QEBReplySlot>> pending;
  std::atomic<uint32_t> nextID{0};
  std::atomic<bool> closed{false};
  std::mutex doneMu_;
  std::condition_variable doneCv_;
  bool readDone = false;
  std::thread reader_;
};

// Opens a TCP connection to "host:port" and starts its read loop.
// Failures give "qeb dial: %w".
Result<std::unique_ptr<QEBConn>> QEBDial(std::string_view address);

class qebClient final : public Client {
 public:
  qebClient(std::unique_ptr<QEBConn> c, std::shared_ptr<const Codec> codec)
      : conn(std::move(c)), codec(std::move(codec)) {}
  Result<void> Call(std::string_view method, const nlohmann::json& params, nlohmann::json& reply) override;
  Result<std::vector<uint8_t>> CallRaw(std::string_view method, std::span<const uint8_t> payload) override;
  Result<void> Close() override { return conn->Close(); }
  Result<void> Notify(std::string_view method, const nlohmann::json& params) override;

  QEBConn& Conn() { return *conn; }

 private:
  std::unique_ptr<QEBConn> conn;
  std::shared_ptr<const Codec> codec;
};

class QEBHandler {
 public:
  virtual ~QEBHandler() = default;
  virtual Result<std::vector<uint8_t>> HandleQEB(std::string_view method,
                                                 std::span<const uint8_t> payload) = 0;
};

class QEBHandlerFunc final : public QEBHandler {
 public:
  using Fn = std::function<Result<std::vector<uint8_t>>(std::string_view, std::span<const uint8_t>)>;
  explicit QEBHandlerFunc(Fn f) : f_(std::move(f)) {}
  Result<std::vector<uint8_t>> HandleQEB(std::string_view method, std::span<const uint8_t> payload) override {
    return f_(method, payload);
  }

 private:
  Fn f_;
};

class QEBServer {
 public:
  // Takes ownership of a listening socket.
  QEBServer(int listener, std::shared_ptr<QEBHandler> handler);
  ~QEBServer();
  // Closes every accepted connection, then the listener.
  Result<void> Close();

 private:
  int listener;
  std::shared_ptr<QEBHandler> handler;
  std::mutex connsMu_;
  std::set<int> conns;
  std::atomic<bool> closed{false};
};

class qebServer final : public Server {
 public:
  qebServer(int listener, std::shared_ptr<const Codec> codec);
  std::string Addr() const override;
  Result<void> Close() override { return server->Close(); }
  Result<void> Register(std::string_view name, const nlohmann::json& handler) override;
  Result<void> RegisterRaw(std::string_view name, RawHandler handler) override;
  Result<void> Serve() override;

  Result<std::vector<uint8_t>> dispatch(std::string_view method, std::span<const uint8_t> payload) const;

 private:
  mutable std::shared_mutex mu;
  std::map<std::string, RawHandler, std::less<>> handlers;
  std::unique_ptr<QEBServer> server;
  std::shared_ptr<const Codec> codec;
};

Result<std::unique_ptr<Client>> dialQEB(std::string_view address, const dialOptions& opts);
Result<std::unique_ptr<Server>> listenQEB(std::string_view address, const serverOptions& opts);

}  // namespace kiv::rpc

#endif  // KIV_RPC_QEB_TRANSPORT_H_
