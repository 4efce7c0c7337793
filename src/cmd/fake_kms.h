// A loopback key-management service for the tool's tests.
#ifndef KIV_CMD_FAKE_KMS_H_
#define KIV_CMD_FAKE_KMS_H_

#include <httplib.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace kiv::cmd::testing {

// A loopback key service that records what it receives.
class FakeKMS {
 public:
  // The pattern takes GET requests for any path. The port is bound before the thread starts, so
  // url() has its number, and the constructor returns only once the server reports that it is
  // running.
  FakeKMS() {
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      // Handlers run on the server's threads while the test calls Reply and the getters, so both
      // sides take the same lock.
      std::lock_guard<std::mutex> l(mu_);
      ++requests_;
      target_ = req.target;
      auth_ = req.get_header_value("Authorization");
      res.status = status_;
      if (!location_.empty()) res.set_header("Location", location_);
      res.set_content(body_, "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The stop makes listen_after_bind return; without it the join would wait forever.
  ~FakeKMS() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Sets the answer for later requests until the next call. An empty `location` sends no Location
  // header.
  void Reply(int status, std::string body, std::string location = "") {
    std::lock_guard<std::mutex> l(mu_);
    status_ = status;
    body_ = std::move(body);
    location_ = std::move(location);
  }
  int requests() {
    std::lock_guard<std::mutex> l(mu_);
    return requests_;
  }
  // Returns a copy made under the lock, holding the value from the latest request.
  std::string target() {
    std::lock_guard<std::mutex> l(mu_);
    return target_;
  }
  std::string auth() {
    std::lock_guard<std::mutex> l(mu_);
    return auth_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  int status_ = 200;
  std::string body_, location_, target_, auth_;
  int requests_ = 0;
};

}  // namespace kiv::cmd::testing

#endif  // KIV_CMD_FAKE_KMS_H_
