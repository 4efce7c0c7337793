/*
 * Copies a local store to an S3 bucket and loads it back. Restore, where it is used, comes first
 * and sets sinceVersion_, the point uploads continue from. Arm pins that version in the store,
 * then Start or StartTask runs a loop that takes incrementals and snapshots on two timers until
 * Stop. An upload reads a store backup or the change-feed buffer and moves sinceVersion_ once its
 * objects are stored. mu_ makes these steps take turns and guards the version fields; lifeMu_
 * guards the threads, and cdcMu_ the feed's buffer, which can fill while a step uploads.
 */
#include "database/qebdb/replicator.h"

#include <algorithm>
#include <cctype>
#include <random>

#include "database/qebdb/blob.h"
#include "database/qebdb/object_keys.h"
#include "database/qebdb/object_parts.h"
#include "database/qebdb/replicate_log.h"
#include "database/qebdb/restore_marker.h"
#include "qebdb/pb/wire.h"
#include "strconv/quote.h"
#include "vfs/pkg/backend/s3/client.h"
#include "vfs/pkg/backend/s3/config.h"
#include "vfs/pkg/backend/url.h"

namespace kiv::database::qebdb {

namespace backend = vfs::pkg::backend;
namespace s3 = vfs::pkg::backend::s3;

namespace {

constexpr std::chrono::nanoseconds kDefaultSnapEvery = std::chrono::seconds(3600);
constexpr std::chrono::nanoseconds kDefaultIncEvery = std::chrono::seconds(1);
// A snapshot is skipped until this many incrementals have gone up since the last one, so a quiet
// store does not upload itself whole every hour.
constexpr int64_t kDefaultSnapMinIncs = 64;
constexpr int64_t kDefaultMaxPending = 16;
// Names tried for one key before an upload gives up.
constexpr int kMaxDiscriminator = 1000;
// How often an unrestored replicator asks whether the bucket holds history
// while it cannot be reached.
constexpr std::chrono::milliseconds kFirstProbePause{1000};
// The pause doubles from one second: 1, 2, 4 and so on to 256, then stays at 300 instead of going
// to 512.
constexpr std::chrono::milliseconds kMaxProbePause = std::chrono::minutes(5);

// Go's host escaping: unreserved characters and the sub-delimiters stay.
std::string escapeHost(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    // The loop variable is unsigned because isalnum is undefined for negative values, which bytes
    // above 127 would be as plain char. A space is not in the list and becomes %20.
    const bool keep = std::isalnum(c) || std::string_view("-_.~!$&'()*+,;=:[]<>\"").find(
                                             static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// A record's bytes in a KVList, as a backup stream carries it.
size_t kvBytes(const pb::KV& kv) {
  return 41 + kv.Key.size() + kv.Value.size() + kv.UserMeta.size() + kv.Meta.size();
}
// The length field and the list's own fields around the records.
constexpr size_t kChangeRecordOverhead = 8 + 12;

// Both fields can be filled: a listing may deliver some keys and then fail. Callers check err
// before they trust keys to be complete.
struct drained {
  std::vector<std::string> keys;
  std::optional<Error> err;
};

// Reads the keys to their end before asking for the error, since the outcome of a listing is known
// only once it has finished.
drained drain(backend::Listing l) {
  drained d;
  while (auto k = l.keys->Recv()) d.keys.push_back(std::move(*k));
  if (auto e = l.errs->Recv()) d.err = std::move(*e);
  return d;
}

}  // namespace

std::string backendURL(const vfsReplicatorConfig& cfg) {
  std::string u = "s3://" + escapeHost(cfg.Bucket);
  std::string q;
  if (!cfg.Endpoint.empty()) q += "endpoint=" + backend::QueryEscape(cfg.Endpoint);
  if (!cfg.Region.empty()) {
    if (!q.empty()) q += "&";
    q += "region=" + backend::QueryEscape(cfg.Region);
  }
  if (!q.empty()) u += "?" + q;
  return u;
}

// Best effort: every failure is logged and swallowed, and newVFSReplicator goes on to open the
// backend, whose error is the one that counts.
void ensureReplicationBucket(Context ctx, const vfsReplicatorConfig& cfg) {
  if (cfg.Bucket.empty()) return;
  s3::LoadOptions opts;
  // This fallback serves the create request alone; backendURL leaves an empty region out.
  opts.region = cfg.Region.empty() ? "us-central1" : cfg.Region;
  // Credentials are set only as a pair. With one half missing, the default configuration is loaded
  // without them.
  if (!cfg.AccessKey.empty() && !cfg.SecretKey.empty()) {
    opts.credentials = s3::Credentials(cfg.AccessKey, cfg.SecretKey);
  }
  auto conf = s3::LoadDefaultConfig(opts);
  if (!conf) {
    logWarn("[qebdb] replicate: bucket ensure (config): {}", conf.error());
    return;
  }
  s3::ClientOptions copts;
  copts.endpoint = cfg.Endpoint;
  auto client = s3::Client::New(std::move(*conf), copts);
  if (!client) {
    logWarn("[qebdb] replicate: bucket ensure (config): {}", client.error());
    return;
  }
  auto made = (*client)->CreateBucket(ctx, cfg.Bucket);
  if (made) {
    logInfo("[qebdb] replicate: created bucket {}", strconv::Quote(cfg.Bucket));
  } else {
    // Logged as information, not as a warning: a bucket that exists already also ends up here, and
    // that is the normal case after the first start.
    logInfo("[qebdb] replicate: bucket {} ready (create note: {})", strconv::Quote(cfg.Bucket),
            made.error());
  }
}

// Starts no thread and reads no history. The caller restores if it needs to, then arms and starts.
// The replicator keeps a reference to db, so the store must outlive it.
Result<std::unique_ptr<vfsReplicator>> newVFSReplicator(Context ctx, ReplicaStore& db,
                                                        vfsReplicatorConfig cfg) {
  ensureReplicationBucket(ctx, cfg);
  auto be = backend::Open(ctx, backendURL(cfg));
  if (!be) return Fail(Errorf("vfs backend open: {}", be.error()));
  return std::unique_ptr<vfsReplicator>(new vfsReplicator(db, std::move(*be), cfg));
}

// Zero or negative intervals, counts and sizes mean the default. The change buffer is also held to
// what fits in one object: a payload cap of 1000 leaves 980 after the overhead of 20. The inner
// min keeps the unsigned subtraction from wrapping, so a cap of 12 gives 0, and then every batch
// with records is dropped in favour of a store backup.
vfsReplicator::vfsReplicator(ReplicaStore& db, std::unique_ptr<backend::Backend> be,
                             const vfsReplicatorConfig& cfg)
    : db_(db),
      dbPath_(cfg.DBPath),
      be_(std::move(be)),
      prefix_(cfg.Path),
      recipient_(cfg.Recipient),
      identity_(cfg.Identity),
      compress_(cfg.Compress),
      physical_(cfg.Physical),
      snapEvery_(cfg.SnapEvery > std::chrono::nanoseconds::zero() ? cfg.SnapEvery
                                                                  : kDefaultSnapEvery),
      incEvery_(cfg.IncEvery > std::chrono::nanoseconds::zero() ? cfg.IncEvery
                                                                : kDefaultIncEvery),
      snapMinIncs_(cfg.SnapMinIncs > 0 ? cfg.SnapMinIncs : kDefaultSnapMinIncs),
      maxPending_(cfg.MaxPending > 0 ? cfg.MaxPending : kDefaultMaxPending),
      cdc_(cfg.CDC),
      maxObject_(cfg.MaxObjectSize > 0 ? cfg.MaxObjectSize : backend::DefaultMaxObjectSize),
      // One change-feed upload is one object.
      maxChangeBuffer_(std::min(cfg.MaxChangeBuffer > 0 ? cfg.MaxChangeBuffer : defaultMaxChangeBuffer,
                                partPayloadCap(maxObject_) -
                                    std::min(partPayloadCap(maxObject_), kChangeRecordOverhead))) {}

// Stop still calls into the store to release the hold, so the store has to be alive here.
vfsReplicator::~vfsReplicator() { Stop(); }

// downloadAndLoad chooses its decrypt and decompress steps from the suffixes of the key alone, so
// the name has to tell how the object was encoded.
std::string vfsReplicator::incKey(uint64_t v) const {
  return objectKey(prefix_, incDir, v, ext(compress_, recipient_ || identity_));
}
std::string vfsReplicator::snapKey(uint64_t v) const {
  return objectKey(prefix_, snapDir, v, ext(compress_, recipient_ || identity_));
}
std::string vfsReplicator::physKey(uint64_t v) const {
  return objectKey(prefix_, physDir, v, physExt(compress_, recipient_ || identity_));
}

// mu_ is held for the whole of an upload or restore, so this call waits for a running step to end.
uint64_t vfsReplicator::sinceVersion() const {
  std::lock_guard<std::mutex> l(mu_);
  return sinceVersion_;
}
uint64_t vfsReplicator::lastSnapVersion() const {
  std::lock_guard<std::mutex> l(mu_);
  return lastSnapVersion_;
}
int64_t vfsReplicator::incsSinceSnap() const {
  std::lock_guard<std::mutex> l(mu_);
  return incsSinceSnap_;
}
// Belongs before Arm, which reads the flag to decide whether to take the discard hold. From then
// on uploads fail with errRestoreIncomplete until awaitEmptyBucket clears it.
void vfsReplicator::keepUnrestored() {
  std::lock_guard<std::mutex> l(mu_);
  unrestored_ = true;
}
bool vfsReplicator::unrestored() const {
  std::lock_guard<std::mutex> l(mu_);
  return unrestored_;
}
// Set just before an object is handed to the store, so it is also true after a load that failed
// part-way. A restore that fails earlier, while listing or decoding, leaves it unchanged.
bool vfsReplicator::restoreLoaded() const {
  std::lock_guard<std::mutex> l(mu_);
  return restoreLoaded_;
}
// Takes cdcMu_ and not mu_, so it answers during an upload. Records that a running incrementalCDC
// has already taken out are not counted.
size_t vfsReplicator::pendingChanges() const {
  std::lock_guard<std::mutex> l(cdcMu_);
  return cdcBuf_.size();
}
size_t vfsReplicator::pendingChangeBytes() const {
  std::lock_guard<std::mutex> l(cdcMu_);
  return cdcBytes_;
}
size_t vfsReplicator::peakChangeBytes() const {
  std::lock_guard<std::mutex> l(cdcMu_);
  return cdcPeak_;
}

// Later calls, and calls after Stop, do nothing. The locks are taken in the order lifeMu_, mu_;
// code that holds mu_ must not take lifeMu_, or the two could deadlock.
void vfsReplicator::Arm(Context ctx) {
  std::lock_guard<std::mutex> l(lifeMu_);
  if (armed_ || closed_) return;
  armed_ = true;
  // If ctx is already stopped, the callback runs right here, inside the constructor. It takes no
  // lock, so holding lifeMu_ is no problem.
  parentStop_.emplace(ctx, std::function<void()>([this] { stop_.request_stop(); }));
  std::lock_guard<std::mutex> m(mu_);
  // An unrestored store uploads nothing yet: no hold until it may.
  if (unrestored_) return;
  // Until the next upload, nothing newer than what the bucket holds may be
  // compacted away: a logical incremental could no longer see a deletion
  // whose marker was dropped.
  db_.HoldDiscardAtOrBelow(sinceVersion_);
  // Tells advance and Restore to move the hold along, and Stop to release it.
  holding_ = true;
}

// Runs the loop on the caller's thread and returns when it ends; StartTask is the variant with a
// thread of its own.
void vfsReplicator::Start(Context ctx) {
  Arm(ctx);
  runLoop();
}

// Needs Arm first. The check and the assignment share lifeMu_ with Stop, so a thread is either
// there for Stop to join or never created.
void vfsReplicator::StartTask() {
  std::lock_guard<std::mutex> l(lifeMu_);
  if (!armed_ || closed_ || loop_.joinable()) return;
  loop_ = std::thread([this] { runLoop(); });
}

// The order matters: ask everything to stop, bar new threads, wait out the running step, join the
// loop and the feed, release the hold, and close the backend last because the steps use it. A
// second call returns without waiting for the first.
void vfsReplicator::Stop() {
  std::thread loop, feed;
  {
    std::lock_guard<std::mutex> l(lifeMu_);
    // Comes before the wait on mu_, so that a step in the middle of an upload sees the request and
    // can end early.
    stop_.request_stop();
    if (closed_) return;
    closed_ = true;
  }
  {
    // Waits for the running step; later steps see stopped_ and leave the
    // store alone.
    std::lock_guard<std::mutex> l(mu_);
    stopped_ = true;
  }
  {
    std::lock_guard<std::mutex> l(lifeMu_);
    // Moved out under the lock and joined outside it: the loop may itself need lifeMu_ in
    // startChangeFeed, and a join under the lock would then never return.
    loop = std::move(loop_);
  }
  if (loop.joinable() && loop.get_id() != std::this_thread::get_id()) loop.join();
  {
    std::lock_guard<std::mutex> l(lifeMu_);
    feed = std::move(feed_);
  }
  if (feed.joinable()) feed.join();
  {
    std::lock_guard<std::mutex> l(mu_);
    if (holding_) db_.ReleaseDiscardHold();
    holding_ = false;
  }
  if (be_) (void)be_->Close();
}

// The caller holds mu_. The version never goes back: at 7, an upload of version 5 leaves it at 7.
// Raising the hold lets the store compact what the bucket now has.
void vfsReplicator::advance(uint64_t version) {
  sinceVersion_ = std::max(sinceVersion_, version);
  if (holding_) db_.HoldDiscardAtOrBelow(sinceVersion_);
}

void vfsReplicator::startChangeFeed(Context ctx) {
  {
    std::lock_guard<std::mutex> l(lifeMu_);
    if (closed_ || stop_.stop_requested() || feed_.joinable()) return;
    feed_ = std::thread([this, ctx] { runChangeFeed(ctx); });
  }
  // The catch-up backup starts only once the feed is registered, so that a
  // write between the two is in one of them.
  std::unique_lock<std::mutex> l(feedMu_);
  // Also returns when ctx is stopped, with the feed perhaps unsettled, so runLoop checks for a
  // stop right after this call.
  feedCv_.wait(l, ctx, [this] { return feedSettled_; });
}

// Subscribe occupies this thread until the feed ends. Its last argument reports the feed as
// registered; the settle after it returns marks the feed dead and also frees startChangeFeed when
// the subscription never came up.
void vfsReplicator::runChangeFeed(Context ctx) {
  const pb::Match all{};
  auto settle = [this](bool live) {
    std::lock_guard<std::mutex> l(feedMu_);
    feedLive_ = live;
    feedSettled_ = true;
    feedCv_.notify_all();
  };
  auto r = db_.Subscribe(
      ctx,
      [this](const pb::KVList& list) -> Result<void> {
        std::lock_guard<std::mutex> l(cdcMu_);
        // Dropped records come back through a logical incremental, which
        // holds these too.
        if (cdcDropped_) return {};
        size_t add = 0;
        for (const auto& kv : list.Kv) add += kvBytes(kv);
        // Written as a comparison with the room left, so that nothing can overflow. With a limit
        // of 100 and 60 in use, a batch of 40 still fits and one of 41 drops the buffer, itself
        // included.
        if (add > maxChangeBuffer_ - std::min(maxChangeBuffer_, cdcBytes_)) {
          dropChangesLocked();
          return {};
        }
        for (const auto& kv : list.Kv) cdcBuf_.push_back(kv);
        cdcBytes_ += add;
        cdcPeak_ = std::max(cdcPeak_, cdcBytes_);
        return {};
      },
      std::span<const pb::Match>(&all, 1), [&settle] { settle(true); });
  settle(false);
  if (!r && !ctx.stop_requested()) logWarn("[qebdb] replicate: change feed ended: {}", r.error());
}

// Runs on the loop in change-feed mode. When the feed has died, the buffer is sent first and the
// store incremental then starts from the version that upload reached.
Result<void> vfsReplicator::cdcStep(Context ctx) {
  // A catch-up that failed is repeated before anything else: what was
  // written before the feed started reaches the bucket only through it.
  if (!catchUpDone_) {
    if (auto r = Incremental(ctx); !r) return r;
    catchUpDone_ = true;
  }
  if (auto r = incrementalCDC(ctx); !r) return r;
  // Without a live feed, later changes come from the store itself.
  if (!feedLive_) return Incremental(ctx);
  return {};
}

// True as soon as one key is seen, false only after a complete listing that found none. Anything
// in between is an error, since a wrong false would let uploads begin over existing history.
Result<bool> vfsReplicator::bucketHoldsHistory(Context ctx) {
  // A stop source of its own, so that the listing can be cut short without stopping the caller;
  // the link passes the caller's stop on to it.
  std::stop_source mine;
  std::stop_callback link(ctx, [&mine] { mine.request_stop(); });
  // The slash keeps prefix db from matching keys under db2/. An empty prefix asks about the whole
  // bucket.
  const std::string prefix = prefix_.empty() ? std::string() : joinPath({prefix_}) + "/";
  backend::Listing l = be_->List(mine.get_token(), prefix);
  const bool any = l.keys->Recv().has_value();
  // One key answers it: the rest of the listing is not needed.
  mine.request_stop();
  // Reads on until the listing closes its channel, so that the lister is not left waiting to hand
  // over a key.
  while (l.keys->Recv()) {
  }
  auto err = l.errs->Recv();
  // Comes before the error check: after the stop above, the error may be no more than the
  // cancelled listing.
  if (any) return true;
  if (err) return Fail(*err);
  // A listing stopped from outside can end with neither key nor error, which must not pass for an
  // empty bucket.
  if (ctx.stop_requested()) return Fail(errReplicatorStopped);
  return false;
}

// Returns true once uploads may begin. False means a stop or history in the bucket, and either one
// ends the loop.
bool vfsReplicator::awaitEmptyBucket(Context ctx) {
  auto pause = kFirstProbePause;
  bool told = false;
  std::mutex waitMu;
  std::condition_variable_any waitCv;
  while (!ctx.stop_requested()) {
    auto holds = bucketHoldsHistory(ctx);
    if (ctx.stop_requested()) return false;
    if (holds && *holds) {
      logWarn("[qebdb] replicate: the restore on boot did not complete and {} holds objects under {}: "
              "replication stays off, nothing is uploaded over them (empty {} and restart to restore)",
              be_->String(), strconv::Quote(prefix_), dbPath_.empty() ? "the store" : dbPath_);
      refused_ = true;
      return false;
    }
    if (holds) {
      std::lock_guard<std::mutex> l(mu_);
      // Stop may have finished with mu_ while the listing ran. A hold taken after that could be
      // left in place for good.
      if (stopped_) return false;
      // Nothing in the bucket: nothing to hide, the store's own history
      // goes up from version 0.
      if (!dbPath_.empty()) {
        // A marker that cannot be removed is logged and does not keep replication from starting.
        if (auto r = removeRestoreMarker(dbPath_); !r) logWarn("[qebdb] replicate: {}", r.error());
      }
      unrestored_ = false;
      // Arm left the hold out for an unrestored store. It is taken in the same critical section
      // that clears the flag, so no upload can run without it.
      db_.HoldDiscardAtOrBelow(sinceVersion_);
      holding_ = true;
      logInfo("[qebdb] replicate: {} holds nothing under {}: replication starts", be_->String(),
              strconv::Quote(prefix_));
      return true;
    }
    if (!told) {
      logWarn("[qebdb] replicate: the restore on boot did not complete; nothing is uploaded until the bucket is "
              "known to hold no history: {}",
              holds.error());
      // The warning appears once, however many probes fail after it.
      told = true;
    }
    std::unique_lock<std::mutex> l(waitMu);
    // Nothing signals this condition; the wait ends by timeout or by a stop.
    waitCv.wait_for(l, ctx, pause, [] { return false; });
    pause = std::min(pause * 2, kMaxProbePause);
  }
  return false;
}

// The body of the replication thread. A failed step is logged and the loop goes on; a later tick
// tries again from the same sinceVersion_.
void vfsReplicator::runLoop() {
  Context ctx = stop_.get_token();
  if (ctx.stop_requested()) return;
  if (unrestored() && !awaitEmptyBucket(ctx)) return;
  const bool useCDC = cdc_;
  if (useCDC) {
    startChangeFeed(ctx);
    if (ctx.stop_requested()) return;
    // Brings in what was written before the feed was registered. On failure catchUpDone_ stays
    // false and cdcStep repeats it.
    if (auto r = Incremental(ctx); !r) {
      if (!ctx.stop_requested()) logWarn("[qebdb] replicate: cdc catch-up: {}", r.error());
    } else {
      catchUpDone_ = true;
    }
  }
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  auto nextInc = start + incEvery_;
  auto nextSnap = start + snapEvery_;
  std::minstd_rand rng(std::random_device{}());
  std::mutex waitMu;
  std::condition_variable_any waitCv;
  while (!ctx.stop_requested()) {
    {
      std::unique_lock<std::mutex> l(waitMu);
      waitCv.wait_until(l, ctx, std::min(nextInc, nextSnap), [] { return false; });
    }
    if (ctx.stop_requested()) break;
    const auto now = clock::now();
    const bool incReady = now >= nextInc;
    const bool snapReady = now >= nextSnap;
    if (!incReady && !snapReady) continue;
    // When both are due a coin toss picks one, so neither can starve the other. The loser's time
    // is not moved, so it is still due on the next pass.
    const bool takeSnap = snapReady && (!incReady || (rng() & 1) != 0);
    // A ticker keeps at most one tick for a slow receiver.
    auto advanceTicker = [&](clock::time_point& next, std::chrono::nanoseconds every) {
      // With a period of 10, a due time of 100 and now at 135, next becomes 130: one late tick
      // fires at once and the others are dropped.
      next += every;
      while (next + every <= now) next += every;
    };
    if (takeSnap) {
      advanceTicker(nextSnap, snapEvery_);
      if (auto r = Snapshot(ctx); !r && !ctx.stop_requested()) {
        logWarn("[qebdb] replicate: snapshot: {}", r.error());
      }
    } else {
      // Moved before the step runs, so the period counts from the due time and not from the end of
      // a slow upload.
      advanceTicker(nextInc, incEvery_);
      auto r = useCDC ? cdcStep(ctx) : Incremental(ctx);
      if (!r && !ctx.stop_requested()) logWarn("[qebdb] replicate: incremental: {}", r.error());
    }
  }
}

Result<void> vfsReplicator::Incremental(Context ctx) {
  std::lock_guard<std::mutex> l(mu_);
  if (stopped_) return Fail(errReplicatorStopped);
  if (unrestored_) return Fail(errRestoreIncomplete);
  return backupAndUpload(ctx, sinceVersion_, false);
}

Result<void> vfsReplicator::Snapshot(Context ctx) {
  std::lock_guard<std::mutex> l(mu_);
  if (stopped_) return Fail(errReplicatorStopped);
  if (unrestored_) return Fail(errRestoreIncomplete);
  const uint64_t cur = db_.MaxVersion();
  // Does nothing, and reports success, if no version is newer than the last snapshot or too few
  // incrementals have followed it.
  if (lastSnapVersion_ >= cur || incsSinceSnap_ < snapMinIncs_) return {};
  // The logical snapshot is a backup from version 0, which holds the whole store and not just the
  // changes since the last upload.
  auto r = physical_ ? physicalSnapshot(ctx) : backupAndUpload(ctx, 0, true);
  if (!r) return r;
  lastSnapshot_ = std::chrono::system_clock::now();
  return {};
}

// Finds a name that no object has, so an upload does not replace an earlier one: first the key
// itself, then its variants 1 to 1000.
Result<std::string> vfsReplicator::freeKey(Context ctx, const std::string& key) {
  for (int n = 0; n <= kMaxDiscriminator; ++n) {
    std::string k = n == 0 ? key : discriminatedKey(key, n);
    auto st = be_->Stat(ctx, k);
    if (!st) {
      // Only a definite not-found counts as free. Any other failure says nothing about the name
      // and ends the search.
      if (Is(st.error(), backend::ErrNotFound)) return k;
      return Fail(st.error());
    }
  }
  return Fail(Errorf("no free name after {} tries", kMaxDiscriminator));
}

// The caller holds mu_. Success can also mean that there was nothing to upload. The version fields
// move only after every object is stored, so a failure leaves the next try to start from the same
// version.
Result<void> vfsReplicator::backupAndUpload(Context ctx, uint64_t since, bool snapshot) {
  const uint64_t cur = db_.MaxVersion();
  const bool due = snapshot ? (lastSnapVersion_ < cur && incsSinceSnap_ >= snapMinIncs_)
                            : since < cur;
  if (!due) return {};
  // A restore reads no object beyond maxObject_: an incremental is cut into
  // parts under its version, a snapshot (which a restore takes as one
  // object) fails instead.
  auto parts = objectParts::Open(recipient_, compress_, maxObject_, !snapshot);
  if (!parts) return Fail(parts.error());
  auto version = db_.Backup(**parts, since);
  if (!version) return Fail(Errorf("backup: {}", version.error()));
  if (auto r = (*parts)->Finish(); !r) return r;
  // Version 0 means no upload, and the counters stay as they are.
  if (*version == 0) return {};

  const std::string want = snapshot ? snapKey(*version) : incKey(*version);
  std::vector<std::string> keys;
  for (size_t i = 0; i < (*parts)->size(); ++i) {
    // All parts ask for the same name. The part just stored makes it taken, so three parts end up
    // under the plain key and variants 1 and 2, and a restore finds them all under one version.
    auto key = freeKey(ctx, want);
    if (!key) return Fail(Errorf("upload {}: {}", want, key.error()));
    if (auto r = be_->Put(ctx, *key, (*parts)->object(i)); !r) {
      // Parts already stored stay in the bucket. The retry uploads the range again under further
      // names, and a restore loads both.
      return Fail(Errorf("upload {}: {}", *key, r.error()));
    }
    keys.push_back(std::move(*key));
  }
  advance(*version);
  if (snapshot) {
    lastSnapVersion_ = *version;
    incsSinceSnap_ = 0;
  } else {
    // Counts uploads, not objects: an incremental cut into three parts adds one.
    ++incsSinceSnap_;
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    logInfo("[qebdb] replicate: uploaded {} ({}→{} bytes, version {})", keys[i], (*parts)->payload(i),
            (*parts)->object(i).size(), *version);
  }
  return {};
}

Result<vfsReplicator::encoded> vfsReplicator::encodeBlob(
    const std::function<Result<void>(database::Writer&)>& producer) {
  encoded out;
  auto layers = blobLayers::Open(out.blob, recipient_, compress_, maxObject_);
  if (!layers) return Fail(layers.error());
  auto produced = producer((*layers)->top());
  // The compressor closes first because its last bytes still have to pass through the encryption.
  // Both are closed even when the producer failed, and the producer's error is reported ahead of
  // theirs.
  auto compressed = (*layers)->closeCompressor();
  auto encrypted = (*layers)->closeEncryption();
  if (!produced) return Fail(produced.error());
  if (!compressed) return Fail(compressed.error());
  if (!encrypted) return Fail(encrypted.error());
  out.payload = (*layers)->payloadBytes();
  return out;
}

// If the feed overflowed during the upload, these records are let go too: sinceVersion_ has not
// moved, so the coming store backup contains them. The size check is the same as the feed's, and
// overflowing here drops everything.
void vfsReplicator::putBack(std::vector<pb::KV> records) {
  std::lock_guard<std::mutex> l(cdcMu_);
  if (cdcDropped_) return;
  size_t add = 0;
  for (const auto& kv : records) add += kvBytes(kv);
  if (add > maxChangeBuffer_ - std::min(maxChangeBuffer_, cdcBytes_)) {
    dropChangesLocked();
    return;
  }
  cdcBuf_.insert(cdcBuf_.begin(), std::make_move_iterator(records.begin()),
                 std::make_move_iterator(records.end()));
  cdcBytes_ += add;
  cdcPeak_ = std::max(cdcPeak_, cdcBytes_);
}

// The caller holds cdcMu_. The flag makes the feed discard further records until incrementalCDC
// clears it and takes a backup from the store.
void vfsReplicator::dropChangesLocked() {
  logWarn("[qebdb] replicate: change feed buffer full ({} records, {} bytes, limit {}): dropped; the next "
          "incremental comes from the store",
          cdcBuf_.size(), cdcBytes_, maxChangeBuffer_);
  cdcBuf_ = {};
  cdcBytes_ = 0;
  cdcDropped_ = true;
}

// Empties the buffer under cdcMu_ and then uploads under mu_ alone, so the feed can keep adding
// records meanwhile.
Result<void> vfsReplicator::incrementalCDC(Context ctx) {
  std::lock_guard<std::mutex> l(mu_);
  if (stopped_) return Fail(errReplicatorStopped);
  if (unrestored_) return Fail(errRestoreIncomplete);
  pb::KVList list;
  bool fromStore = false;
  {
    std::lock_guard<std::mutex> c(cdcMu_);
    if (cdcDropped_) {
      // The feed keeps records again from here on; what commits before the
      // backup below begins is in the backup.
      cdcDropped_ = false;
      fromStore = true;
    } else {
      list.Kv.assign(std::make_move_iterator(cdcBuf_.begin()), std::make_move_iterator(cdcBuf_.end()));
      cdcBuf_.clear();
      cdcBytes_ = 0;
    }
  }
  if (fromStore) {
    // The discard hold kept every version after sinceVersion_.
    auto r = backupAndUpload(ctx, sinceVersion_, false);
    if (!r) {
      // Still from the store next time; what the feed kept meanwhile is in
      // that backup too.
      std::lock_guard<std::mutex> c(cdcMu_);
      cdcBuf_ = {};
      cdcBytes_ = 0;
      cdcDropped_ = true;
    }
    return r;
  }
  if (list.Kv.empty()) return {};
  uint64_t version = 0;
  // Takes the highest version over all records without relying on their order; it names the object
  // and becomes the new sinceVersion_.
  for (const auto& kv : list.Kv) version = std::max(version, kv.Version);

  // A failed upload puts the records back in front of what arrived since,
  // so that the next try sends them in their order; records that cannot
  // make one object go to a logical incremental instead.
  auto fail = [&](Error e) -> Result<void> {
    if (Is(e, errObjectTooLarge)) {
      std::lock_guard<std::mutex> c(cdcMu_);
      dropChangesLocked();
    } else {
      // Moves the records out, so list must not be used once fail has been called.
      putBack(std::move(list.Kv));
    }
    return Fail(std::move(e));
  };
  // The encoded bytes are a separate copy, which leaves the records intact for putBack.
  const std::vector<uint8_t> body = list.Marshal();
  auto blob = encodeBlob([&](database::Writer& w) -> Result<void> {
    // A length and then the list, framed as in a backup stream, because Restore passes both kinds
    // of incremental to the same Load.
    uint8_t len[8];
    pb::wire::PutU64(len, body.size());
    if (auto r = w.Write(len); !r) return r;
    return w.Write(body);
  });
  if (!blob) return fail(blob.error());
  const std::string want = incKey(version);
  auto key = freeKey(ctx, want);
  if (!key) return fail(Errorf("upload {}: {}", want, key.error()));
  if (auto r = be_->Put(ctx, *key, blob->blob); !r) return fail(Errorf("upload {}: {}", *key, r.error()));
  advance(version);
  ++incsSinceSnap_;
  logInfo("[qebdb] replicate: cdc incremental {} ({} changes, {}→{} bytes, version {})", *key,
          list.Kv.size(), blob->payload, blob->blob.size(), version);
  return {};
}

// Empty when nothing is there. The greatest string is the newest version because keys carry
// zero-padded numbers; unpadded, 9 would sort above 10.
Result<std::string> vfsReplicator::latestKey(Context ctx, const std::string& prefix) {
  drained d = drain(be_->List(ctx, prefix));
  if (d.err) return Fail(*d.err);
  std::string best;
  for (auto& k : d.keys) {
    if (k > best) best = std::move(k);
  }
  return best;
}

Result<std::vector<versionedKey>> vfsReplicator::listVersioned(Context ctx,
                                                               const std::string& prefix) {
  drained d = drain(be_->List(ctx, prefix));
  if (d.err) return Fail(*d.err);
  std::vector<versionedKey> out;
  out.reserve(d.keys.size());
  for (auto& k : d.keys) {
    // Read before the push, which moves the string away.
    const uint64_t v = versionFromKey(k);
    out.push_back({std::move(k), v});
  }
  return out;
}

// Undoes the layers from the outside in: for a key ending in .qeb.zst.age it strips .age and
// decrypts, then sees .zst and decompresses. The caller holds mu_.
Result<void> vfsReplicator::downloadAndLoad(Context ctx, const std::string& key) {
  auto blob = be_->Get(ctx, key, maxObject_);
  if (!blob) return Fail(Errorf("get {}: {}", key, blob.error()));
  std::vector<uint8_t> data = std::move(*blob);
  std::string_view rest = key;
  if (rest.ends_with(".age")) {
    rest.remove_suffix(4);
    if (!identity_) {
      return Fail(Errorf("object {} is encrypted but no age identity configured", key));
    }
    auto plain = ageDecrypt(data, identity_);
    if (!plain) return Fail(Errorf("decrypt {}: {}", key, plain.error()));
    data = std::move(*plain);
  }
  if (rest.ends_with(".zst")) {
    auto plain = zstdDecoder->DecodeAll(data);
    if (!plain) return Fail(Errorf("decompress {}: {}", key, plain.error()));
    data = std::move(*plain);
  }
  // Set after decoding and before the load: a damaged object does not touch the store, but a load
  // that fails may have written part of it.
  restoreLoaded_ = true;
  spanReader r(data);
  return db_.Load(r, static_cast<int>(maxPending_));
}

// Loads the newest snapshot, then the later incrementals by rising version. It can run before Arm,
// which then pins the version set here.
Result<void> vfsReplicator::Restore(Context ctx, std::optional<uint64_t> physicalBase) {
  std::lock_guard<std::mutex> l(mu_);
  if (stopped_) return Fail(errReplicatorStopped);
  // Into locals: a restore that fails part-way leaves the version fields.
  uint64_t since = sinceVersion_;
  uint64_t snapVersion = 0;
  // physicalBase matters on a retry. If the hydrate brought version 1 and an attempt failed inside
  // incremental 2, MaxVersion may already be 2, and that incremental would be skipped half loaded.
  // Passing 1 applies it again.
  if (physical_) {
    // The store already holds the snapshot: the hydrate before the open
    // filled its directory.
    snapVersion = physicalBase ? *physicalBase : db_.MaxVersion();
    since = std::max(since, snapVersion);
  } else {
    auto latest = latestKey(ctx, joinPath({prefix_, snapDir}) + "/");
    if (!latest) return Fail(Errorf("list snapshots: {}", latest.error()));
    if (!latest->empty()) {
      snapVersion = versionFromKey(*latest);
      logInfo("[qebdb] replicate: restoring snapshot {}", *latest);
      if (auto r = downloadAndLoad(ctx, *latest); !r) {
        return Fail(Errorf("restore snapshot: {}", r.error()));
      }
      since = std::max(since, snapVersion);
    }
  }
  auto incs = listVersioned(ctx, joinPath({prefix_, incDir}) + "/");
  if (!incs) return Fail(Errorf("list incrementals: {}", incs.error()));
  // Objects of one version load in any order; the key breaks the tie only
  // to make the order repeatable.
  std::sort(incs->begin(), incs->end(), [](const versionedKey& a, const versionedKey& b) {
    return a.version != b.version ? a.version < b.version : a.key < b.key;
  });
  for (const auto& inc : *incs) {
    // The snapshot already holds these: after snapshot 5, incremental 5 is skipped and 6 is
    // applied.
    if (inc.version <= snapVersion) continue;
    logInfo("[qebdb] replicate: applying incremental {}", inc.key);
    if (auto r = downloadAndLoad(ctx, inc.key); !r) {
      return Fail(Errorf("restore incremental {}: {}", inc.key, r.error()));
    }
    since = std::max(since, inc.version);
  }
  sinceVersion_ = since;
  // The restored state counts as snapshotted, so no new snapshot is due until the store moves past
  // it.
  lastSnapVersion_ = sinceVersion_;
  if (holding_) db_.HoldDiscardAtOrBelow(sinceVersion_);
  logInfo("[qebdb] replicate: restore complete (sinceVersion={})", sinceVersion_);
  return {};
}

}  // namespace kiv::database::qebdb
