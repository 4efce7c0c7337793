// The S3 backend against a real S3 peer (s3rver, which verifies every
// request's signature) over HTTP on 127.0.0.1.
#include "vfs/pkg/backend/s3/s3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "httpclient/httptest/servers.h"
#include "s3rver/server.h"
#include "vfs/pkg/backend/s3/client.h"

namespace kiv::vfs::pkg::backend::s3 {
namespace {

using Bytes = std::vector<uint8_t>;

// Since i * 31 repeats modulo 256 every 256 bytes, the i >> 8 term shifts each block by one, so
// misplaced blocks show up. Data(3, 2) is 2, 33, 64.
Bytes Data(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 31 + (i >> 8));
  return b;
}

std::string Text(const Error& e) { return std::string(e.message()); }

// Every key of a listing, then its error (none when it ended).
struct Drained {
  std::vector<std::string> keys;
  std::optional<Error> err;
};
// Reads the keys to their end before looking at the error. The other order could hang: the listing
// closes its error queue only when done, and it cannot finish while the key queue is full.
Drained Drain(Listing l) {
  Drained d;
  while (auto k = l.keys->Recv()) d.keys.push_back(std::move(*k));
  d.err = l.errs->Recv();
  return d;
}

class S3Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto s = kiv::s3rver::Server::Start();
    if (!s) {
      // A failure here cannot be asserted for a single test, so the text is kept and SetUp reports
      // it for each one.
      start_error_ = new std::string(s.error().message());
      return;
    }
    // The suite takes ownership through a raw static pointer; TearDownTestSuite deletes it.
    server_ = s->release();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(server_, nullptr) << *start_error_;
    ASSERT_TRUE(server_->Clear());
    static std::atomic<int> n{0};
    // The counter lives as long as the process, so every test gets a bucket name of its own
    // (bucket-1, bucket-2 and so on) and sees only its own objects.
    bucket_ = "bucket-" + std::to_string(++n);
    auto c = NewClient(server_->access_key(), server_->secret_key());
    ASSERT_TRUE(c->CreateBucket({}, bucket_)) << bucket_;
  }

  static Config PeerConfig(std::string id, std::string secret) {
    Config cfg;
    cfg.region = "us-east-1";
    cfg.credentials = std::make_shared<const Credentials>(std::move(id), std::move(secret));
    return cfg;
  }
  // Needs a running server_, since the endpoint is taken from it.
  static std::shared_ptr<const Client> NewClient(std::string id, std::string secret) {
    ClientOptions o;
    o.endpoint = server_->endpoint();
    return *Client::New(PeerConfig(std::move(id), std::move(secret)), o);
  }
  std::string URLText(std::string_view path) const {
    // The endpoint is itself a URL, so it is escaped to survive as one query value.
    return "s3://" + bucket_ + std::string(path) + "?region=us-east-1&endpoint=" +
           QueryEscape(server_->endpoint());
  }
  // An empty secret means the server's real one; a test passes another to provoke a signature
  // failure. The path becomes the backend's key prefix.
  std::unique_ptr<Backend> Open(std::string_view path = "", std::string secret = "") {
    auto u = ParseURL(URLText(path));
    EXPECT_TRUE(u);
    auto b = NewBackend(*u, PeerConfig(server_->access_key(),
                                       secret.empty() ? server_->secret_key() : secret));
    EXPECT_TRUE(b) << b.error().message();
    return std::move(*b);
  }
  // Puts n keys "prefix%05d" from 8 tasks.
  static void PutMany(Backend& b, const std::string& prefix, int n) {
    std::atomic<int> next{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < 8; ++t) {
      ts.emplace_back([&] {
        // The tasks share one counter, and next++ hands out each index once, so all n keys are
        // written without splitting the range beforehand. A failed ASSERT ends only the task it is
        // in.
        for (int i = next++; i < n; i = next++) {
          auto ok = b.Put({}, fmt::format("{}{:05d}", prefix, i), Data(3, 1));
          ASSERT_TRUE(ok) << ok.error().message();
        }
      });
    }
    for (auto& t : ts) t.join();
  }

  static kiv::s3rver::Server* server_;
  static std::string* start_error_;
  std::string bucket_;
};

kiv::s3rver::Server* S3Test::server_ = nullptr;
std::string* S3Test::start_error_ = nullptr;

TEST_F(S3Test, PutGetStatDelete) {
  auto b = Open();
  // The names mix characters that need escaping in a URL or in the signed request with ones that
  // path clean-up would alter. A mismatch between what is sent and what is signed makes the peer
  // refuse the request.
  const std::pair<const char*, size_t> cases[] = {
      {"plain", 100},           {"with space", 10},  {"plus+and=equals&more", 7},
      {"unicode-\xc3\xbc", 1},  {"deep/a/b/c.txt", 5000}, {"empty", 0},
      {"tilde~star*(x)", 3},      {"dots/../kept", 2},
      // S3 keeps empty path segments: these are four different keys.
      {"/rooted/key", 6},       {"rooted/key", 7},   {"double//slash", 8},
      {"trailing/", 9},
  };
  for (const auto& [key, size] : cases) {
    // The size also serves as seed, cut to a byte: 5000 gives 136. Objects under similar keys
    // therefore differ in content as well as length.
    Bytes want = Data(size, static_cast<uint8_t>(size));
    ASSERT_TRUE(b->Put({}, key, want)) << key;
    auto got = b->Get({}, key);
    ASSERT_TRUE(got) << key << ": " << got.error().message();
    EXPECT_EQ(*got, want) << key;
    auto st = b->Stat({}, key);
    ASSERT_TRUE(st) << key << ": " << st.error().message();
    EXPECT_EQ(*st, static_cast<int64_t>(size)) << key;
  }
  ASSERT_TRUE(b->Put({}, "plain", Data(4, 9)));  // overwrite
  EXPECT_EQ(*b->Get({}, "plain"), Data(4, 9));
  ASSERT_TRUE(b->Delete({}, "plain"));
  auto gone = b->Get({}, "plain");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(Is(gone.error(), ErrNotFound));
  EXPECT_TRUE(b->Delete({}, "plain"));  // deleting an absent object succeeds
  // An empty key would address the bucket itself.
  auto empty = b->Get({}, "");
  ASSERT_FALSE(empty);
  EXPECT_NE(Text(empty.error()).find("empty object key"), std::string::npos) << Text(empty.error());
  EXPECT_TRUE(b->Close());
  EXPECT_TRUE(b->Close());
}

// A leading "/", empty segments and dot segments make keys of their own, as
// in S3; listings return them as written, in byte order.
TEST_F(S3Test, KeysKeepEveryPathSegment) {
  auto b = Open();
  // If any layer cleaned up paths, several of these would fall together on "a/b", and a later Put
  // would overwrite an earlier one.
  const std::vector<std::string> keys = {"/a/b", "//a/b", "a/b", "a//b", "a/./b", "a/../b", "a/b/"};
  for (size_t i = 0; i < keys.size(); ++i) {
    // Length and seed both depend on i, so reading back the wrong object cannot go unnoticed.
    ASSERT_TRUE(b->Put({}, keys[i], Data(i + 1, static_cast<uint8_t>(i)))) << keys[i];
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    auto got = b->Get({}, keys[i]);
    ASSERT_TRUE(got) << keys[i] << ": " << got.error().message();
    EXPECT_EQ(*got, Data(i + 1, static_cast<uint8_t>(i))) << keys[i];
  }
  // Byte order puts "." (0x2e) before "/" (0x2f) and both before "a" (0x61), hence "a/../b" comes
  // before "a/./b", and that before "a//b".
  EXPECT_EQ(Drain(b->List({}, "")).keys,
            (std::vector<std::string>{"//a/b", "/a/b", "a/../b", "a/./b", "a//b", "a/b", "a/b/"}));
  EXPECT_EQ(Drain(b->List({}, "/")).keys, (std::vector<std::string>{"//a/b", "/a/b"}));
  ASSERT_TRUE(b->Delete({}, "/a/b"));
  EXPECT_TRUE(Is(b->Get({}, "/a/b").error(), ErrNotFound));
  // Data(3, 2) is what index 2, "a/b", was given, so deleting "/a/b" has left its near namesake
  // alone.
  EXPECT_EQ(*b->Get({}, "a/b"), Data(3, 2));
  EXPECT_EQ(Drain(b->List({}, "/")).keys, (std::vector<std::string>{"//a/b"}));
}

TEST_F(S3Test, NotFound) {
  auto b = Open("/pre");
  auto g = b->Get({}, "missing-key");
  ASSERT_FALSE(g);
  EXPECT_TRUE(Is(g.error(), ErrNotFound));
  // The object asked for is "pre/missing-key", but the message shows the key as the caller gave
  // it.
  EXPECT_EQ(Text(g.error()), "backend: key not found: missing-key");
  auto st = b->Stat({}, "missing-key");
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), ErrNotFound));
  EXPECT_EQ(Text(st.error()), "backend: key not found: missing-key");
  // A missing bucket is not a missing key.
  auto other = NewClient(server_->access_key(), server_->secret_key());
  auto nb = other->GetObject({}, "no-such-bucket", "k", 100);
  ASSERT_FALSE(nb);
  // Both cases answer 404, so the error code, not the status, has to tell them apart.
  EXPECT_FALSE(Is(nb.error(), ErrNoSuchKey));
  EXPECT_NE(Text(nb.error()).find("status 404 NoSuchBucket"), std::string::npos) << Text(nb.error());
}

// With the path /x/y the key k is the object x/y/k, and listings strip the
// prefix again.
TEST_F(S3Test, PrefixJoin) {
  auto prefixed = Open("/x/y");
  auto root = Open();
  ASSERT_TRUE(prefixed->Put({}, "k", Data(2, 2)));
  ASSERT_TRUE(prefixed->Put({}, "p/1", Data(2, 2)));
  // "x/yz" begins with the text "x/y" but is not below "x/y/", so the prefixed listing must leave
  // it out.
  ASSERT_TRUE(root->Put({}, "x/yz", Data(2, 2)));
  EXPECT_EQ(*root->Get({}, "x/y/k"), Data(2, 2));
  EXPECT_EQ(Drain(root->List({}, "")).keys, (std::vector<std::string>{"x/y/k", "x/y/p/1", "x/yz"}));
  auto d = Drain(prefixed->List({}, ""));
  EXPECT_EQ(d.keys, (std::vector<std::string>{"k", "p/1"}));
  EXPECT_FALSE(d.err);
  // A listing prefix is plain text and need not end at a slash: "p" is sent as "x/y/p", which
  // matches "x/y/p/1".
  EXPECT_EQ(Drain(prefixed->List({}, "p")).keys, (std::vector<std::string>{"p/1"}));
}

TEST_F(S3Test, ListPagesPastAThousandKeys) {
  auto b = Open("/pages");
  // With 1000 keys on the first page, 205 are left for a second, so the continuation token gets
  // used.
  const int n = 1205;
  PutMany(*b, "key-", n);
  auto d = Drain(b->List({}, "key-"));
  ASSERT_FALSE(d.err) << Text(*d.err);
  ASSERT_EQ(d.keys.size(), static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) EXPECT_EQ(d.keys[i], fmt::format("key-{:05d}", i));

  // The second page fails (all attempts): the first page's keys stay
  // delivered, then the error arrives.
  auto second = kiv::s3rver::Fault::Of("status", "GET", MaxAttempts);
  // Lets the first page's GET through. The fault then covers every attempt at the second page, so
  // retrying cannot rescue it.
  second.skip = 1;
  ASSERT_TRUE(server_->Arm(second));
  auto part = Drain(b->List({}, "key-"));
  EXPECT_EQ(part.keys.size(), 1000u);
  ASSERT_TRUE(part.err);
  EXPECT_NE(Text(*part.err).find("status 500 InternalError"), std::string::npos) << Text(*part.err);

  // A caller that stops early ends its context: the task ends, no error.
  std::stop_source stop;
  Listing l = b->List(stop.get_token(), "key-");
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(l.keys->Recv());
  stop.request_stop();
  auto rest = Drain(l);
  // The task can run ahead of the reader by no more than the key queue's room of 256, so after
  // five reads it cannot have sent all 1205.
  EXPECT_LT(rest.keys.size(), static_cast<size_t>(n));
  EXPECT_FALSE(rest.err);
}

// The peer answers these pages in place of s3rver.
TEST_F(S3Test, OddListingReplies) {
  auto b = Open("/x/y");
  auto reply = [](std::string body) -> kiv::s3rver::Fault {
    // The reply is armed for two requests because the repeated-token case needs the same page
    // twice.
    auto f = kiv::s3rver::Fault::Of("reply", "GET", 2);
    f.status = 200;
    f.body = std::move(body);
    return f;
  };
  ASSERT_TRUE(server_->Arm(reply(
      "<ListBucketResult><Contents><Key>x/y/a</Key></Contents><Contents><Key>other</Key>"
      "</Contents><Contents><Key>x/yz</Key></Contents><Contents/></ListBucketResult>")));
  auto d = Drain(b->List({}, ""));
  // Only "x/y/a" starts with "x/y/" and is stripped. The others arrive unchanged, and the empty
  // Contents element arrives as "".
  EXPECT_EQ(d.keys, (std::vector<std::string>{"a", "other", "x/yz", ""}));
  EXPECT_FALSE(d.err);

  // A token handed out twice would list forever.
  ASSERT_TRUE(server_->Arm(reply(
      "<ListBucketResult><IsTruncated>true</IsTruncated><Contents><Key>x/y/a</Key></Contents>"
      "<NextContinuationToken>T</NextContinuationToken></ListBucketResult>")));
  auto loop = Drain(b->List({}, ""));
  // The first page hands out T, and the request made with T gets T again. Keys are queued before
  // the token is checked, so both pages deliver their "a" ahead of the error.
  EXPECT_EQ(loop.keys.size(), 2u);
  ASSERT_TRUE(loop.err);
  EXPECT_NE(Text(*loop.err).find("continuation token repeated"), std::string::npos);

  ASSERT_TRUE(server_->Arm(reply("<ListBucketResult><Contents>")));
  auto bad = Drain(b->List({}, ""));
  ASSERT_TRUE(bad.err);
  EXPECT_NE(Text(*bad.err).find("malformed XML"), std::string::npos) << Text(*bad.err);
}

// The peer checks signatures with its own secret: a wrong one is refused,
// and no error text shows either key.
TEST_F(S3Test, WrongKeysAreRefused) {
  auto wrong = Open("", "WRONG-SECRET-0123456789");
  auto put = wrong->Put({}, "k", Data(10, 1));
  ASSERT_FALSE(put);
  std::string text = Text(put.error());
  EXPECT_NE(text.find("status 403 SignatureDoesNotMatch"), std::string::npos) << text;
  auto get = wrong->Get({}, "k");
  ASSERT_FALSE(get);
  // A refused request must not look like a missing key, or a caller could take a wrong secret for
  // an absent object.
  EXPECT_FALSE(Is(get.error(), ErrNotFound));
  // Here the secret is right and the key id unknown, which the peer reports with a different code.
  auto stranger = NewClient("AKUNKNOWN0000", server_->secret_key());
  auto g = stranger->GetObject({}, bucket_, "k", 10);
  ASSERT_FALSE(g);
  std::string t2 = Text(g.error());
  EXPECT_NE(t2.find("status 403 InvalidAccessKeyId"), std::string::npos) << t2;
  for (const std::string& e : {text, Text(get.error()), t2}) {
    EXPECT_EQ(e.find("WRONG-SECRET"), std::string::npos) << e;
    EXPECT_EQ(e.find(server_->secret_key()), std::string::npos) << e;
    EXPECT_EQ(e.find(server_->access_key()), std::string::npos) << e;
  }
  // The right secret works on the same bucket.
  EXPECT_TRUE(Open()->Put({}, "k", Data(10, 1)));
}

TEST_F(S3Test, ServerErrorsAndRetries) {
  auto b = Open();
  struct Case {
    const char* name;
    kiv::s3rver::Fault fault;
    const char* want;  // empty: the retry succeeds
  };
  auto status = [](int count, int code, const char* name) {
    auto f = kiv::s3rver::Fault::Of("status", "PUT", count);
    f.status = code;
    f.code = name;
    return f;
  };
  // A fault armed once tells retried from final failures: after one 500 or reset the next attempt
  // succeeds, while the single 400 would vanish behind a success if it were retried. Faults armed
  // MaxAttempts times use up every attempt.
  const Case cases[] = {
      {"one 500", status(1, 500, "InternalError"), ""},
      {"one reset", kiv::s3rver::Fault::Of("reset", "PUT", 1), ""},
      {"503 SlowDown throughout", status(MaxAttempts, 503, "SlowDown"),
       "status 503 SlowDown: injected fault"},
      {"resets throughout", kiv::s3rver::Fault::Of("reset", "PUT", MaxAttempts), "PUT \"http"},
      {"400 is not retried", status(1, 400, "InvalidRequest"), "status 400 InvalidRequest"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(server_->Arm(c.fault));
    auto r = b->Put({}, "obj", Data(64, 3));
    if (*c.want == '\0') {
      EXPECT_TRUE(r) << c.name << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_NE(Text(r.error()).find(c.want), std::string::npos) << c.name << ": " << Text(r.error());
    }
    ASSERT_TRUE(server_->Clear());
  }
}

TEST_F(S3Test, RedirectsAreNotFollowed) {
  auto b = Open();
  ASSERT_TRUE(b->Put({}, "target", Data(5, 5)));
  // Following it would succeed: the location is the object itself.
  auto redirect = kiv::s3rver::Fault::Of("redirect", "GET", 1);
  redirect.location = server_->endpoint() + "/" + bucket_ + "/target";
  // The fault covers one GET only, so a client that simply tried again would also succeed and fail
  // this test.
  ASSERT_TRUE(server_->Arm(redirect));
  auto g = b->Get({}, "target");
  ASSERT_FALSE(g);
  EXPECT_NE(Text(g.error()).find("status 307 (redirects are not followed)"), std::string::npos)
      << Text(g.error());
}

// Describes a GET fault that answers with the given status and a body of the given size, for the
// next count requests.
kiv::s3rver::Fault Flood(int status, size_t bytes, int count) {
  auto f = kiv::s3rver::Fault::Of("flood", "GET", count);
  f.status = status;
  f.bytes = bytes;
  return f;
}

TEST_F(S3Test, BodiesAreCapped) {
  auto b = Open();
  ASSERT_TRUE(b->Put({}, "thousand", Data(1000, 7)));
  // The limit is inclusive: 999 refuses the 1000-byte object, and 1000 lets it through.
  auto over = b->Get({}, "thousand", 999);
  ASSERT_FALSE(over);
  EXPECT_TRUE(Is(over.error(), ErrTooLarge));
  EXPECT_FALSE(Is(over.error(), ErrNotFound));
  EXPECT_TRUE(b->Get({}, "thousand", 1000));

  // A body sent without a length is cut at the limit too.
  ASSERT_TRUE(server_->Arm(Flood(200, size_t{4} << 20, 1)));
  auto flood = b->Get({}, "thousand", size_t{1} << 20);
  ASSERT_FALSE(flood);
  EXPECT_TRUE(Is(flood.error(), ErrTooLarge)) << Text(flood.error());

  // A listing reply beyond its cap.
  ASSERT_TRUE(server_->Arm(Flood(200, MaxListReply + 1, 1)));
  auto list = Drain(b->List({}, ""));
  ASSERT_TRUE(list.err);
  EXPECT_NE(Text(*list.err).find("response body larger than"), std::string::npos) << Text(*list.err);

  // A huge error body is read only up to its cap and reported by status.
  ASSERT_TRUE(server_->Arm(Flood(500, size_t{8} << 20, MaxAttempts)));
  auto err = b->Get({}, "thousand");
  ASSERT_FALSE(err);
  EXPECT_NE(Text(err.error()).find("status 500"), std::string::npos) << Text(err.error());
}

TEST_F(S3Test, CancelledContext) {
  auto b = Open();
  std::stop_source stop;
  // Stopped before the call is made. The key "k" does not exist either, so a request that went out
  // regardless would end in ErrNotFound instead.
  stop.request_stop();
  auto g = b->Get(stop.get_token(), "k");
  ASSERT_FALSE(g);
  EXPECT_TRUE(Is(g.error(), ErrCanceled)) << Text(g.error());
}

TEST_F(S3Test, CreateBucketTwice) {
  auto c = NewClient(server_->access_key(), server_->secret_key());
  // SetUp has already created this bucket, so this is the second creation.
  auto again = c->CreateBucket({}, bucket_);
  ASSERT_FALSE(again);
  EXPECT_NE(Text(again.error()).find("status 409"), std::string::npos) << Text(again.error());
  auto bad = c->CreateBucket({}, "bad/name");
  ASSERT_FALSE(bad);
  // The message carries no HTTP status: the name itself is the ground for refusal.
  EXPECT_EQ(Text(bad.error()), "s3: CreateBucket \"bad/name\": invalid bucket name \"bad/name\"");
}

// The registry's "s3" opener takes credentials from the standard chain
// (here the environment) and ignores every other query value.
TEST_F(S3Test, OpenThroughTheRegistry) {
  ::setenv("AWS_ACCESS_KEY_ID", server_->access_key().c_str(), 1);
  ::setenv("AWS_SECRET_ACCESS_KEY", server_->secret_key().c_str(), 1);
  ::setenv("AWS_SHARED_CREDENTIALS_FILE", "/nonexistent/credentials", 1);
  ::setenv("AWS_CONFIG_FILE", "/nonexistent/config", 1);
  // OpenS3 passes no Environment of its own, so the variables have to be set in the process. The
  // two file variables point to paths that should not exist, to keep a developer's own AWS files
  // out. The WRONG values would break signing if they were used.
  std::string raw = URLText("/via") + "&access_key=WRONG&secret_key=WRONG";
  auto b = backend::Open({}, raw);
  ::unsetenv("AWS_ACCESS_KEY_ID");
  ::unsetenv("AWS_SECRET_ACCESS_KEY");
  ASSERT_TRUE(b) << b.error().message();
  // The description comes from the URL's String(), which keeps the unused parameters but hides
  // their values.
  EXPECT_EQ((*b)->String(), "s3://" + bucket_ + "/via?region=us-east-1&endpoint=" +
                                QueryEscape(server_->endpoint()) +
                                "&access_key=REDACTED&secret_key=REDACTED");
  ASSERT_TRUE((*b)->Put({}, "k", Data(3, 3)));
  EXPECT_EQ(*(*b)->Get({}, "k"), Data(3, 3));
  ::unsetenv("AWS_SHARED_CREDENTIALS_FILE");
  ::unsetenv("AWS_CONFIG_FILE");
}

// A peer whose certificate does not verify is never spoken to.
TEST(S3TLSTest, CertificatesAreVerified) {
  auto tls = kiv::httpclient::httptest::NewTLSServer();
  // Atomic because the handler runs on the server's side, apart from the test's thread.
  std::atomic<int> served{0};
  tls->server().Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++served;
    res.set_content("object", "application/octet-stream");
  });
  tls->Start();
  Config cfg;
  cfg.region = "r";
  cfg.credentials = std::make_shared<const Credentials>("AKID", "SECRET");
  ClientOptions o;
  o.endpoint = tls->URL();
  auto c = Client::New(cfg, o);
  ASSERT_TRUE(c);
  auto g = (*c)->GetObject({}, "bucket", "k", 100);
  ASSERT_FALSE(g);
  EXPECT_NE(Text(g.error()).find("certificate"), std::string::npos) << Text(g.error());
  // An error alone would not show when the client gave up; the zero count shows that no request
  // reached the handler.
  EXPECT_EQ(served.load(), 0);
}

TEST(S3OpenTest, Refusals) {
  struct Case {
    const char* raw;
    const char* want;
  };
  // NewBackend itself refuses the first two, before a client is made. The third is refused by
  // Client::New and gets the "s3 backend: " prefix on the way out. The expected texts leave out
  // the user information.
  const Case cases[] = {
      {"s3:///path", "s3 backend: missing bucket in \"s3:///path\""},
      {"s3://AKID:SECRET@bucket/p",
       "s3 backend: credentials in the URL are not accepted (in \"s3://bucket/p\")"},
      {"s3://bucket?endpoint=http://AKID:SECRET@h:9000",
       "s3 backend: endpoint must not carry user information"},
  };
  for (const auto& c : cases) {
    auto u = ParseURL(c.raw);
    ASSERT_TRUE(u) << c.raw;
    Config cfg;
    // No credentials are set, so these refusals do not depend on having any.
    cfg.region = "r";
    auto b = NewBackend(*u, cfg);
    ASSERT_FALSE(b) << c.raw;
    EXPECT_EQ(b.error().message(), c.want);
  }
  // Only one leading slash goes: "//x/y" keeps the key prefix "/x/y".
  auto u = ParseURL("s3://bucket//x/y?endpoint=http://127.0.0.1:1");
  Config cfg;
  cfg.region = "r";
  cfg.credentials = std::make_shared<const Credentials>("a", "b");
  auto b = NewBackend(*u, cfg);
  ASSERT_TRUE(b);
  auto g = (*b)->Get({}, "k");  // nothing listens there
  ASSERT_FALSE(g);
  // The failed request's error shows its URL, which makes the joined path visible: endpoint,
  // "/bucket/", then the key "/x/y/k", hence the double slash.
  EXPECT_NE(Text(g.error()).find("http://127.0.0.1:1/bucket//x/y/k"), std::string::npos)
      << Text(g.error());
}

}  // namespace
}  // namespace kiv::vfs::pkg::backend::s3
