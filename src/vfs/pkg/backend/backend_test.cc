/*
 * Tests opening through the scheme registry, the error texts of failed opens, and the blocking
 * rules of the bounded queue. A stub backend reports its opener's name and the URL's host, which
 * shows which opener ran and what it received.
 */
#include "vfs/pkg/backend/backend.h"

#include <gtest/gtest.h>

#include <thread>

namespace kiv::vfs::pkg::backend {
namespace {

// A backend that only describes itself.
class Named final : public Backend {
 public:
  explicit Named(std::string name) : name_(std::move(name)) {}
  Result<void> Close() override { return {}; }
  Result<void> Delete(Context, std::string_view) override { return {}; }
  using Backend::Get;
  Result<std::vector<uint8_t>> Get(Context, std::string_view key, size_t) override {
    return Fail(Errorf("{}: {}", ErrNotFound, key));
  }
  // The returned listing holds null queues, so a test must not receive from it.
  Listing List(Context, std::string_view) override { return {}; }
  Result<void> Put(Context, std::string_view, std::span<const uint8_t>) override { return {}; }
  Result<int64_t> Stat(Context, std::string_view) override { return 0; }
  std::string String() const override { return name_; }

 private:
  std::string name_;
};

Opener Naming(std::string name) {
  return [name](Context, const URL& u) -> Result<std::unique_ptr<Backend>> {
    return std::unique_ptr<Backend>(new Named(name + ":" + u.host));
  };
}

TEST(BackendTest, OpenDispatchesByScheme) {
  // The table is shared by the whole process, so this scheme stays registered for tests that run
  // later.
  Register("testscheme", Naming("first"));
  Register("testscheme", Naming("second"));  // replaces the first
  // The table lookup is exact, so the mixed-case scheme matches only because parsing yields it in
  // lower case.
  auto b = Open({}, "TestScheme://host/x");
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_EQ((*b)->String(), "second:host");
  // The two-argument form is the base class overload, which forwards to the stub's override with
  // the default limit.
  auto g = (*b)->Get({}, "k");
  ASSERT_FALSE(g);
  EXPECT_TRUE(Is(g.error(), ErrNotFound));
  EXPECT_EQ(g.error().message(), "backend: key not found: k");
}

TEST(BackendTest, OpenFailures) {
  auto none = Open({}, "bucket/path");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "backend.Open: missing scheme in \"bucket/path\"");

  auto file = Open({}, "file:///tmp/x");
  ASSERT_FALSE(file);
  std::string text(file.error().message());
  EXPECT_TRUE(text.starts_with("backend.Open: no opener registered for \"file\" (have: [")) << text;
  EXPECT_NE(text.find("s3"), std::string::npos) << text;  // registered at start-up

  // The parse failure shows the text without its user information.
  auto bad = Open({}, "s3://AKID:TOPSECRET@b/%zz");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "backend.Open: parse \"s3://b/%zz\": invalid URL escape \"%zz\"");
}

TEST(QueueTest, BoundedClosableAndStoppable) {
  Queue<int> q(2);
  ASSERT_TRUE(q.Send(1));
  ASSERT_TRUE(q.Send(2));
  // A full queue: Send waits until a Recv makes room.
  std::thread consumer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(q.Recv(), 1);
  });
  // The queue holds 1 and 2 here, so this returns only after the consumer takes 1.
  ASSERT_TRUE(q.Send(3));
  consumer.join();
  // A stop ends a waiting Send.
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop.request_stop();
  });
  // With 2 and 3 queued and no consumer left, only the stop can end this wait, and 4 is dropped.
  EXPECT_FALSE(q.Send(4, stop.get_token()));
  stopper.join();
  q.Close();
  // The queue is still full, but closing makes Send return false at once instead of waiting.
  EXPECT_FALSE(q.Send(5));
  EXPECT_EQ(q.Recv(), 2);
  EXPECT_EQ(q.Recv(), 3);
  // Closed and drained, so Recv returns none without blocking.
  EXPECT_EQ(q.Recv(), std::nullopt);
}

}  // namespace
}  // namespace kiv::vfs::pkg::backend
