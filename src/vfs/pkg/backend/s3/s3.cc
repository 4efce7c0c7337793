/*
 * Implements the "s3" backend on top of Client. OpenS3 loads a configuration and passes it to
 * NewBackend, which checks the URL, builds the client and wraps both in an S3Backend. Object calls
 * put the key prefix in front of the key and run in the caller's thread. A listing instead runs in
 * a detached thread that fills a key queue and an error queue, and the shared Tasks record lets
 * the destructor stop and await such threads.
 */
#include "vfs/pkg/backend/s3/s3.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "strconv/quote.h"
#include "vfs/pkg/backend/s3/client.h"

namespace kiv::vfs::pkg::backend::s3 {
namespace {

// The listing tasks of one backend. Destroying the backend stops them and
// waits until they have ended, so none outlives what it reads.
struct Tasks {
  std::mutex mu;
  std::condition_variable done;
  // Guarded by mu; done is notified each time it drops.
  int running = 0;
  std::stop_source stop;
};

class S3Backend final : public Backend {
 public:
  S3Backend(std::shared_ptr<const Client> client, std::string bucket, std::string prefix,
            std::string desc)
      : client_(std::move(client)), bucket_(std::move(bucket)), prefix_(std::move(prefix)),
        desc_(std::move(desc)), tasks_(std::make_shared<Tasks>()) {}

  ~S3Backend() override {
    // The stop request has to come before the wait: a task blocked on a full key queue would
    // otherwise never finish. The wait releases mu, which lets ending tasks lower the count.
    tasks_->stop.request_stop();
    std::unique_lock<std::mutex> l(tasks_->mu);
    tasks_->done.wait(l, [&] { return tasks_->running == 0; });
  }

  Result<void> Close() override {
    std::call_once(close_once_, [] {});
    return {};
  }

  Result<void> Delete(Context ctx, std::string_view key) override {
    return client_->DeleteObject(ctx, bucket_, k(key));
  }

  using Backend::Get;
  Result<std::vector<uint8_t>> Get(Context ctx, std::string_view key, size_t limit) override {
    auto r = client_->GetObject(ctx, bucket_, k(key), limit);
    // The new error names the caller's key without the backend's prefix. Other failures, such as a
    // missing bucket, pass through unchanged.
    if (!r && Is(r.error(), ErrNoSuchKey)) return Fail(Errorf("{}: {}", ErrNotFound, key));
    return r;
  }

  Listing List(Context ctx, std::string_view prefix) override;

  Result<void> Put(Context ctx, std::string_view key, std::span<const uint8_t> data) override {
    return client_->PutObject(ctx, bucket_, k(key), data);
  }

  Result<int64_t> Stat(Context ctx, std::string_view key) override {
    auto r = client_->HeadObject(ctx, bucket_, k(key));
    if (!r && Is(r.error(), ErrNoSuchKey)) return Fail(Errorf("{}: {}", ErrNotFound, key));
    return r;
  }

  std::string String() const override { return desc_; }

 private:
  // With prefix "x/y" the key "k" becomes "x/y/k". Slashes already in the key are kept, so "/k"
  // becomes "x/y//k".
  std::string k(std::string_view key) const {
    if (prefix_.empty()) return std::string(key);
    return prefix_ + "/" + std::string(key);
  }

  static void RunListing(std::shared_ptr<const Client> client, std::string bucket,
                         std::string prefix, std::string full, Context ctx,
                         std::stop_token backend_stop, Listing out);

  std::shared_ptr<const Client> client_;
  std::string bucket_;
  std::string prefix_;
  std::string desc_;
  std::once_flag close_once_;
  std::shared_ptr<Tasks> tasks_;
};

void S3Backend::RunListing(std::shared_ptr<const Client> client, std::string bucket,
                           std::string prefix, std::string full, Context ctx,
                           std::stop_token backend_stop, Listing out) {
  // Ends when the caller's context or the backend ends.
  std::stop_source local;
  // Both callbacks refer to local, so they are declared after it and are destroyed first. If
  // either token has already been stopped, its callback runs right here and the loop is never
  // entered.
  std::stop_callback on_caller(ctx, [&] { local.request_stop(); });
  std::stop_callback on_backend(backend_stop, [&] { local.request_stop(); });
  Context stop = local.get_token();
  std::string strip = prefix.empty() ? "" : prefix + "/";
  std::string token;
  std::unordered_set<std::string> seen;
  bool more = true;
  while (more && !stop.stop_requested()) {
    auto page = client->ListObjectsV2(stop, bucket, full, token);
    if (!page) {
      // An error that comes after a stop is taken as its result and not reported.
      if (!stop.stop_requested()) out.errs->Send(page.error());
      break;
    }
    bool delivered = true;
    for (std::string& key : page->keys) {
      // Keys that lack the prefix are delivered as they came.
      if (!strip.empty() && key.starts_with(strip)) key.erase(0, strip.size());
      if (!out.keys->Send(std::move(key), stop)) {
        delivered = false;
        break;
      }
    }
    if (!delivered) break;
    token = std::move(page->next_token);
    // The token alone decides whether to go on; page->truncated is not consulted.
    more = !token.empty();
    // A server that hands out a token twice would keep the task going forever.
    if (more && !seen.insert(token).second) {
      out.errs->Send(Errorf("s3: ListObjectsV2 {}: continuation token repeated",
                            strconv::Quote(bucket)));
      break;
    }
  }
  // The error queue closes first, so a reader who has seen the end of the keys finds the error, or
  // the end, already there.
  out.errs->Close();
  out.keys->Close();
}

Listing S3Backend::List(Context ctx, std::string_view prefix) {
  Listing out{std::make_shared<Queue<std::string>>(ListQueueSize),
              std::make_shared<Queue<Error>>(1)};
  // The slash is added even for an empty listing prefix: "x/y" asks for "x/y/", which leaves out a
  // neighbour such as "x/yz".
  std::string full = prefix_.empty() ? std::string(prefix) : prefix_ + "/" + std::string(prefix);
  {
    // Counted before the thread starts, so a destructor that runs right after List returns still
    // waits for it.
    std::lock_guard<std::mutex> l(tasks_->mu);
    ++tasks_->running;
  }
  std::thread([client = client_, bucket = bucket_, own = prefix_, full = std::move(full), ctx,
               tasks = tasks_, out] {
    RunListing(client, bucket, own, full, ctx, tasks->stop.get_token(), out);
    std::lock_guard<std::mutex> l(tasks->mu);
    --tasks->running;
    tasks->done.notify_all();
  }).detach();
  return out;
}

}  // namespace

Result<std::unique_ptr<Backend>> NewBackend(const URL& url, Config cfg) {
  std::string desc = url.String();
  if (url.host.empty()) {
    return Fail(Errorf("s3 backend: missing bucket in {}", strconv::Quote(desc)));
  }
  if (url.had_user_info) {
    return Fail(Errorf("s3 backend: credentials in the URL are not accepted (in {})",
                       strconv::Quote(desc)));
  }
  std::string prefix = url.path;
  // Drops only the slash that separates bucket from path: "/x/y" gives "x/y", and "//x/y" gives
  // "/x/y".
  if (prefix.starts_with("/")) prefix.erase(0, 1);
  ClientOptions opts;
  opts.endpoint = url.Query("endpoint");
  auto client = Client::New(std::move(cfg), std::move(opts));
  if (!client) return Fail(Errorf("s3 backend: {}", client.error()));
  return std::unique_ptr<Backend>(
      new S3Backend(std::move(*client), url.host, std::move(prefix), std::move(desc)));
}

Result<std::unique_ptr<Backend>> OpenS3(Context, const URL& url) {
  // Checked here as well as in NewBackend, so a URL without a bucket is reported before any
  // configuration is loaded.
  if (url.host.empty()) {
    return Fail(Errorf("s3 backend: missing bucket in {}", strconv::Quote(url.String())));
  }
  LoadOptions opts;
  opts.region = url.Query("region");
  auto cfg = LoadDefaultConfig(opts);
  if (!cfg) return Fail(Errorf("s3 backend: load config: {}", cfg.error()));
  return NewBackend(url, std::move(*cfg));
}

void Init() { Register("s3", OpenS3); }

}  // namespace kiv::vfs::pkg::backend::s3
