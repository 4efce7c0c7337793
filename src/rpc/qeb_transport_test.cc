#include "rpc/qeb_transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "rpc/transport.h"

namespace kiv::rpc {
namespace {

using std::chrono::milliseconds;

// A connected pair: the QEBConn under test and the peer's socket.
class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int l = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
    ::listen(l, 1);
    auto c = QEBDial(fmt::format("127.0.0.1:{}", ntohs(a.sin_port)));
    ASSERT_TRUE(c) << c.error().message();
    conn_ = std::move(*c);
    peer_ = ::accept(l, nullptr, nullptr);
    ::close(l);
    ASSERT_GE(peer_, 0);
  }
  void TearDown() override {
    conn_.reset();
    if (peer_ >= 0) ::close(peer_);
  }

  static std::string Frame(uint32_t len, uint8_t type, uint32_t id, std::string_view payload) {
    std::string f;
    for (int s = 24; s >= 0; s -= 8) f.push_back(static_cast<char>(len >> s));
    if (len >= 1) f.push_back(static_cast<char>(type));
    for (int s = 24; s >= 0 && len >= 5; s -= 8) f.push_back(static_cast<char>(id >> s));
    f.append(payload);
    return f;
  }
  static std::string Reply(uint8_t type, uint32_t id, std::string_view payload) {
    return Frame(static_cast<uint32_t>(payload.size() + 5), type, id, payload);
  }
  void Send(std::string_view s) {
    while (!s.empty()) {
      ssize_t n = ::send(peer_, s.data(), s.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      s.remove_prefix(static_cast<size_t>(n));
    }
  }

  std::unique_ptr<QEBConn> conn_;
  int peer_ = -1;
};

TEST_F(FrameTest, RepliesReachTheirCalls) {
  auto a = conn_->Expect(1);
  auto b = conn_->Expect(2);
  auto c = conn_->Expect(3);
  Send(Reply(qebFrameReplyData, 1, "hello"));
  Send(Reply(qebFrameReplyError, 2, "handler failed"));
  Send(Reply(1, 3, "type one is skipped"));
  Send(Frame(4, 2, 0, "abc"));            // too short for a header: skipped
  Send(Reply(qebFrameReplyData, 99, "x"));  // nobody waits: skipped
  Send(Reply(qebFrameReplyData, 3, ""));

  auto ra = a->Wait(milliseconds(2000));
  ASSERT_TRUE(ra);
  EXPECT_EQ(std::string(ra->Data.begin(), ra->Data.end()), "hello");
  EXPECT_FALSE(ra->Err);
  auto rb = b->Wait(milliseconds(2000));
  ASSERT_TRUE(rb && rb->Err);
  EXPECT_EQ(rb->Err->message(), "handler failed");
  auto rc = c->Wait(milliseconds(2000));
  ASSERT_TRUE(rc);
  EXPECT_TRUE(rc->Data.empty());
  EXPECT_FALSE(rc->Err);
  EXPECT_FALSE(conn_->WaitReadDone(milliseconds(0)));
}

TEST_F(FrameTest, CallerThatLeftDoesNotStallTheLoop) {
  { auto gone = conn_->Expect(1); }  // registered, never waited on
  auto later = conn_->Expect(2);
  Send(Reply(qebFrameReplyData, 1, "first"));
  Send(Reply(qebFrameReplyData, 1, "duplicate"));
  Send(Reply(qebFrameReplyData, 2, "second"));
  auto r = later->Wait(milliseconds(2000));
  ASSERT_TRUE(r);
  EXPECT_EQ(std::string(r->Data.begin(), r->Data.end()), "second");
}

TEST_F(FrameTest, LargestFrameIsRead) {
  auto slot = conn_->Expect(7);
  std::string payload(qebMaxFrame - 5, 'z');
  std::thread writer([&] { Send(Reply(qebFrameReplyData, 7, payload)); });
  auto r = slot->Wait(milliseconds(20000));
  writer.join();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Data.size(), qebMaxFrame - 5);
}

TEST_F(FrameTest, LoopEnds) {
  struct Case {
    const char* name;
    std::string bytes;
    bool close_after;
  };
  // Each case needs its own connection; run them one by one.
  const Case cases[] = {
      {"oversized", Frame(qebMaxFrame + 1, 2, 1, "") + Reply(2, 1, "never read"), false},
      {"zero length", Frame(0, 0, 0, "") + Reply(2, 1, "never read"), false},
      {"cut short", Frame(100, 2, 1, "abc"), true},
      {"peer closed", "", true},
  };
  for (const auto& c : cases) {
    TearDown();
    SetUp();
    auto slot = conn_->Expect(1);
    Send(c.bytes);
    if (c.close_after) {
      ::close(peer_);
      peer_ = -1;
    }
    EXPECT_TRUE(conn_->WaitReadDone(milliseconds(2000))) << c.name;
    EXPECT_FALSE(slot->Wait(milliseconds(50))) << c.name;
  }
}

TEST_F(FrameTest, CloseTwice) {
  EXPECT_TRUE(conn_->Close());
  EXPECT_TRUE(conn_->WaitReadDone(milliseconds(2000)));
  EXPECT_TRUE(conn_->Close());  // nothing happens the second time
}

TEST(TransportTableTest, QEBIsRegisteredAtStartUp) {
  const Transport* t = LookupTransport("qeb");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(LookupTransport("json"), nullptr);

  auto refused = t->dial("127.0.0.1:1", dialOptions{});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(std::string(refused.error().message()).starts_with("qeb dial: ")) << refused.error().message();

  auto srv = t->listen("127.0.0.1:0", serverOptions{});
  ASSERT_TRUE(srv) << srv.error().message();
  auto reg = (*srv)->Register("m", nlohmann::json::object());
  ASSERT_FALSE(reg);
  EXPECT_EQ(reg.error().message(), "Register not yet implemented - use RegisterRaw");
  auto* q = dynamic_cast<qebServer*>(srv->get());
  ASSERT_NE(q, nullptr);
  auto d = q->dispatch("platform.nothing", {});
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message(), "unknown method: platform.nothing");
  EXPECT_TRUE((*srv)->Close());
  EXPECT_TRUE((*srv)->Close());

  EXPECT_FALSE(t->listen("no-port", serverOptions{}));
}

TEST(TransportTableTest, SecondRegistrationStops) {
  EXPECT_DEATH(RegisterTransport("qeb", Transport{}), "panic: rpc: transport qeb registered twice");
}

}  // namespace
}  // namespace kiv::rpc
