/*
 * Brings a store and its bucket together in two stages around the opening of the store. Before it,
 * an empty directory may be filled from a physical snapshot; after it, the start-up builds the
 * configuration, restores if one is due, and hands the replicator to the slot. The restore marker
 * in the directory links the stages and later starts: it says restoring while a restore runs,
 * unrestored once the node goes on without one, and is removed after success. closeMu is held for
 * writing to claim the slot, for reading while the store is used, and for writing again to publish
 * the replicator.
 */
#include "database/qebdb/replicate_start.h"

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "age/internal/format/io.h"
#include "age/keys.h"
#include "database/errors.h"
#include "database/qebdb/physical.h"
#include "database/qebdb/replicate_log.h"
#include "database/qebdb/restore_marker.h"

namespace kiv::database::qebdb {
namespace {

namespace fs = std::filesystem;

// Shared by the hydrate and the start-up, so that for the same directory both address the same
// bucket and prefix.
vfsReplicatorConfig connectionConfig(const Env& env, const std::string& dir) {
  vfsReplicatorConfig cfg;
  cfg.Endpoint = normalizeS3Endpoint(env("REPLICATE_S3_ENDPOINT"), env("REPLICATE_S3_USE_SSL") == "true");
  cfg.Bucket = envOr(env, "REPLICATE_S3_BUCKET", "replicate");
  cfg.Region = envOr(env, "REPLICATE_S3_REGION", "us-central1");
  cfg.Path = replicationPath(env, dir);
  cfg.AccessKey = env("REPLICATE_S3_ACCESS_KEY");
  cfg.SecretKey = env("REPLICATE_S3_SECRET_KEY");
  return cfg;
}

Result<std::shared_ptr<age::Recipient>> parseRecipient(const std::string& text) {
  age::internal::format::SpanReader r(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  auto rs = age::ParseRecipients(r);
  if (!rs) return Fail(rs.error());
  if (rs->empty()) return Fail(Error::New("no recipients found"));
  // Only the first recipient is used; the check above keeps this index valid.
  return (*rs)[0];
}

// A directory that is missing or cannot be listed counts as having no entries.
bool dirHasEntries(const std::string& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return false;
  return it != fs::directory_iterator();
}

// Whether the only entry of `dir` is the restore marker: no store ever
// opened there (a store holds a MANIFEST from its first open on).
bool onlyMarker(const std::string& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec || it == end || it->path().filename() != restoreMarkerName) return false;
  // The iterator stood on the marker; reaching the end with one step means nothing else is there.
  return ++it == end;
}

// Remembers in the directory that the node goes on without the restore it
// was to have, for every later start.
void leaveUnrestored(const std::string& dir) {
  if (dir.empty()) return;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return;
  // The 0 fills the base version, which the start-up reads only from a restoring marker.
  if (auto r = writeRestoreMarker(dir, {restoreMarker::State::unrestored, 0}); !r) {
    logWarn("[qebdb] replicate: restore state: {}", r.error());
  }
}

void pause(Context ctx, std::chrono::milliseconds d) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock<std::mutex> l(mu);
  // Nothing notifies and the predicate stays false, so the wait ends only when the time is up or
  // ctx is stopped.
  cv.wait_for(l, ctx, d, [] { return false; });
}

// Each attempt gets the same base, so what a failed attempt already applied does not raise it.
// With the default policy the pauses are 500, 1000, 2000, 4000 and 8000 ms, 15.5 s in all, between
// six attempts.
Result<void> restoreWithRetries(vfsReplicator& repl, Context ctx, std::optional<uint64_t> base) {
  const restoreRetry policy = restoreRetryPolicy;
  auto wait = policy.firstPause;
  for (int attempt = 1;; ++attempt) {
    auto r = repl.Restore(ctx, base);
    // The last attempt returns its error without a pause after it. A stop during a pause ends that
    // pause early; one more Restore then runs and its result is returned.
    if (r || attempt >= policy.attempts || ctx.stop_requested() || Is(r.error(), errReplicatorStopped)) return r;
    logWarn("[qebdb] replicate: restore-on-boot attempt {} of {} failed, again in {}ms: {}", attempt,
            policy.attempts, wait.count(), r.error());
    pause(ctx, wait);
    wait *= 2;
  }
}

}  // namespace

restoreRetry restoreRetryPolicy;

Result<void> StartReplicator(ReplicationSlot& slot, ReplicaStore& store, Context ctx,
                             const Env& env) {
  // Returns before the slot is touched, so a call without an endpoint does not use up its single
  // start.
  if (env("REPLICATE_S3_ENDPOINT").empty()) return {};
  {
    std::unique_lock<std::shared_mutex> l(slot.closeMu);
    if (slot.closed) return Fail(ErrClosed);
    if (slot.replStarted) return {};
    // Set before any work, so a second caller returns at once, even while the first is still
    // restoring.
    slot.replStarted = true;
  }
  // The store is used below, the restore included: Close waits meanwhile.
  std::shared_lock<std::shared_mutex> use(slot.closeMu);
  // The lock was given up between claiming the slot and this point, so Close may have run in
  // between.
  if (slot.closed) return Fail(ErrClosed);

  const std::string dbPath = store.Dir();
  vfsReplicatorConfig cfg = connectionConfig(env, dbPath);
  cfg.Compress = env("REPLICATE_COMPRESS") != "false";
  cfg.SnapEvery = envSeconds(env, "REPLICATE_SNAPSHOT_INTERVAL_SECONDS");
  cfg.IncEvery = envSeconds(env, "REPLICATE_INCREMENTAL_INTERVAL_SECONDS");
  cfg.SnapMinIncs = envInt(env, "REPLICATE_SNAPSHOT_MIN_INCREMENTS");
  cfg.DBPath = dbPath;
  cfg.Physical = env("REPLICATE_PHYSICAL_SNAPSHOT") == "true";
  cfg.CDC = env("REPLICATE_CDC") == "true";

  const bool restoreOnBoot = env("REPLICATE_RESTORE_ON_BOOT") != "false";
  // Read before anything below writes the marker, since the decisions rest on what an earlier
  // start or the hydrate left.
  const restoreMarker marker = dbPath.empty() ? restoreMarker{} : readRestoreMarker(dbPath);
  auto empty = store.IsEmpty();
  if (!empty) {
    // Whether a restore is due normally depends on the answer that just failed; with physical
    // snapshots it does not, so the missed restore is recorded here.
    if (restoreOnBoot && cfg.Physical) leaveUnrestored(dbPath);
    return Fail(Errorf("replicate: emptiness check: {}", empty.error()));
  }
  using State = restoreMarker::State;
  // A start that was to restore and fails first leaves the node unrestored.
  const bool wouldRestore =
      restoreOnBoot && marker.state != State::unrestored && (*empty || cfg.Physical || marker.state == State::restoring);
  // Without the record, a later start with a corrected configuration could restore over writes
  // taken in the meantime.
  auto notStarted = [&](Error e) -> Result<void> {
    if (wouldRestore) leaveUnrestored(dbPath);
    return Fail(std::move(e));
  };

  // An identity that is configured but unusable stops the start-up: going
  // on would upload in the clear what was meant to be encrypted.
  auto identity = resolveReplicationIdentity(env);
  if (!identity) {
    logWarn("[qebdb] replicate: age identity configured but unusable; replication not started "
            "(it never falls back to unencrypted uploads)");
    return notStarted(Errorf("replicate: age identity unusable: {}", identity.error()));
  }
  cfg.Identity = *identity;
  // An explicit recipient wins over the identity's own and is accepted without any identity.
  if (const std::string text = env("REPLICATE_AGE_RECIPIENT"); !text.empty()) {
    auto r = parseRecipient(text);
    if (!r) return notStarted(Errorf("parse age recipient: {}", r.error()));
    cfg.Recipient = *r;
  } else if (cfg.Identity) {
    cfg.Recipient = recipientFor(cfg.Identity);
    if (!cfg.Recipient) {
      logWarn("[qebdb] replicate: no recipient for the configured age identity; replication not "
              "started (it never falls back to unencrypted uploads)");
      return notStarted(Error::New("replicate: no recipient for the configured age identity"));
    }
  }

  auto repl = newVFSReplicator(ctx, store, cfg);
  if (!repl) return notStarted(Errorf("create replicator: {}", repl.error()));

  bool unrestored = false;
  // Tested first: writes made since the failed restore are kept, even if the store is empty or
  // physical mode is on.
  if (marker.state == State::unrestored) {
    unrestored = true;
    logWarn("[qebdb] replicate: {} came up before without a complete restore, so its writes may not be the "
            "bucket's history; nothing is uploaded over a bucket that holds history",
            dbPath);
  } else if (wouldRestore) {
    logInfo("[qebdb] replicate: restoring from s3://{}/{} (empty={} physical={})", cfg.Bucket, cfg.Path, *empty,
            cfg.Physical);
    // A physical restore applies the incrementals above what the hydrate
    // brought; after a crash in an earlier restore, above what it had then.
    std::optional<uint64_t> base;
    // If the hydrate brought version 120, base is 120 and is saved in the marker. After a crash
    // with the store at 150, the next start takes 120 from the marker, as the versions between may
    // be only partly applied. Without physical mode no base is passed, and the marker holds 0.
    if (cfg.Physical) base = marker.state == State::restoring ? marker.base : store.MaxVersion();
    std::error_code ec;
    const bool persist = !dbPath.empty() && fs::is_directory(dbPath, ec);
    if (persist) {
      // Written before the first attempt, so a crash at any later point leaves the restoring state
      // behind. If the write fails, the restore still runs.
      if (auto r = writeRestoreMarker(dbPath, {State::restoring, base.value_or(0)}); !r) {
        logWarn("[qebdb] replicate: restore state: {}", r.error());
      }
    }
    if (auto r = restoreWithRetries(**repl, ctx, base); !r) {
      unrestored = true;
      leaveUnrestored(dbPath);
      logWarn("[qebdb] replicate: restore-on-boot failed: {}; the node goes on without it, and nothing is "
              "uploaded over a bucket that holds history",
              r.error());
    } else {
      if (persist) {
        // Only a complete restore clears the marker; a crash just before this line makes the next
        // start run the restore again.
        if (auto m = removeRestoreMarker(dbPath); !m) logWarn("[qebdb] replicate: restore state: {}", m.error());
      }
      logInfo("[qebdb] replicate: restore-on-boot complete");
    }
  } else if (restoreOnBoot) {
    logInfo("[qebdb] replicate: non-empty DB, skipping restore-on-boot");
  } else if (marker.state == State::restoring) {
    // A restore began at an earlier start and never ended.
    unrestored = true;
    // Reached only with restore on boot switched off. Recording it as unrestored means that
    // switching it on later does not resume the restore over newer writes.
    leaveUnrestored(dbPath);
    logWarn("[qebdb] replicate: {} holds part of a restore that never ended; nothing is uploaded over a bucket "
            "that holds history",
            dbPath);
  }
  // Has to come before the loop starts below, so that no upload runs without this restriction.
  if (unrestored) (*repl)->keepUnrestored();
  // The shared lock must go before the exclusive one is taken: a thread waiting for its own read
  // lock would block forever.
  use.unlock();

  std::unique_lock<std::shared_mutex> l(slot.closeMu);
  if (slot.closed) {
    // Close ran after the restore: the replicator never starts.
    (*repl)->Stop();
    return Fail(ErrClosed);
  }
  // Published on a restore-only node too, so that Close finds and stops it. The write lock is held
  // until the loop has started, which keeps Close from coming in between.
  slot.repl = std::move(*repl);
  if (shouldBackup(env)) {
    slot.repl->Arm(ctx);
    slot.repl->StartTask();
  } else {
    logInfo("[qebdb] replicate: restore-only node (REPLICATE_BACKUP=false / not the source "
            "ordinal) — backup loop not started");
  }
  return {};
}

void stopReplicatorLocked(ReplicationSlot& slot) {
  if (slot.repl) slot.repl->Stop();
}

// Runs the whole start-up in the caller's thread, so the open waits for the restore and its
// retries.
void maybeAutoReplicate(ReplicationSlot& slot, ReplicaStore& store, const Env& env) {
  if (env("REPLICATE_AUTO_ON_OPEN").empty() || env("REPLICATE_S3_ENDPOINT").empty()) return;
  if (auto r = StartReplicator(slot, store, Context{}, env); !r) {
    logWarn("[qebdb] auto-replicate {}: {}", store.Dir(), r.error());
  }
}

void maybeHydratePhysicalSnapshot(const std::string& dir, const Env& env) {
  if (env("REPLICATE_PHYSICAL_SNAPSHOT") != "true" || env("REPLICATE_S3_ENDPOINT").empty() ||
      env("REPLICATE_AUTO_ON_OPEN").empty() || env("REPLICATE_RESTORE_ON_BOOT") == "false") {
    return;
  }
  // Comes before the directory is examined, so that what it removes does not count as an entry
  // below.
  if (auto r = removeHydrateLeftovers(dir); !r) {
    logWarn("[qebdb] replicate: physical hydrate {}: {}", dir, r.error());
    leaveUnrestored(dir);
    return;
  }
  // A marker alone guards no writes, whatever its state, so the hydrate may begin afresh. Left in
  // place, it would make the directory count as filled.
  if (onlyMarker(dir)) {
    if (auto r = removeRestoreMarker(dir); !r) {
      logWarn("[qebdb] replicate: physical hydrate {}: {}", dir, r.error());
      return;
    }
  }
  if (dirHasEntries(dir)) return;
  if (!mkdirAll(dir, 0755)) return;
  vfsReplicatorConfig cfg = connectionConfig(env, dir);
  auto identity = resolveReplicationIdentity(env);
  if (!identity) {
    logWarn("[qebdb] replicate: physical hydrate {}: {}", dir, identity.error());
    leaveUnrestored(dir);
    return;
  }
  const restoreRetry policy = restoreRetryPolicy;
  auto wait = policy.firstPause;
  for (int attempt = 1;; ++attempt) {
    auto v = latestPhysicalInto(Context{}, cfg, *identity, dir);
    if (v) {
      // Version 0 is a success that hydrated nothing: no marker is written, and the start-up after
      // the open can still restore the empty store.
      if (*v != 0) logInfo("[qebdb] replicate: hydrated physical snapshot version {} into {}", *v, dir);
      return;
    }
    logWarn("[qebdb] replicate: physical hydrate {}: {}", dir, v.error());
    // Leaves the loop instead of returning, so that the marker below is written.
    if (attempt >= policy.attempts) break;
    pause(Context{}, wait);
    wait *= 2;
  }
  // The store opens empty; the start-up that follows must know that it was
  // not restored.
  leaveUnrestored(dir);
}
}  // namespace kiv::database::qebdb
