#include "database/qebdb/replicate_start.h"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "age/internal/format/io.h"
#include "age/keys.h"
#include "database/errors.h"
#include "database/qebdb/physical.h"
#include "database/qebdb/replicate_log.h"

namespace kiv::database::qebdb {
namespace {

namespace fs = std::filesystem;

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
  return (*rs)[0];
}

bool dirHasEntries(const std::string& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return false;
  return it != fs::directory_iterator();
}

}  // namespace

Result<void> StartReplicator(ReplicationSlot& slot, ReplicaStore& store, Context ctx,
                             const Env& env) {
  if (env("REPLICATE_S3_ENDPOINT").empty()) return {};
  {
    std::unique_lock<std::shared_mutex> l(slot.closeMu);
    if (slot.closed) return Fail(ErrClosed);
    if (slot.replStarted) return {};
    slot.replStarted = true;
  }
  // The store is used below, the restore included: Close waits meanwhile.
  std::shared_lock<std::shared_mutex> use(slot.closeMu);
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

  // An identity that is configured but unusable stops the start-up: going
  // on would upload in the clear what was meant to be encrypted.
  auto identity = resolveReplicationIdentity(env);
  if (!identity) {
    logWarn("[qebdb] replicate: age identity configured but unusable; replication not started "
            "(it never falls back to unencrypted uploads)");
    return Fail(Errorf("replicate: age identity unusable: {}", identity.error()));
  }
  cfg.Identity = *identity;
  if (const std::string text = env("REPLICATE_AGE_RECIPIENT"); !text.empty()) {
    auto r = parseRecipient(text);
    if (!r) return Fail(Errorf("parse age recipient: {}", r.error()));
    cfg.Recipient = *r;
  } else if (cfg.Identity) {
    cfg.Recipient = recipientFor(cfg.Identity);
    if (!cfg.Recipient) {
      logWarn("[qebdb] replicate: no recipient for the configured age identity; replication not "
              "started (it never falls back to unencrypted uploads)");
      return Fail(Error::New("replicate: no recipient for the configured age identity"));
    }
  }

  auto repl = newVFSReplicator(ctx, store, cfg);
  if (!repl) return Fail(Errorf("create replicator: {}", repl.error()));

  if (env("REPLICATE_RESTORE_ON_BOOT") != "false") {
    auto empty = store.IsEmpty();
    if (!empty) return Fail(Errorf("replicate: emptiness check: {}", empty.error()));
    if (*empty || cfg.Physical) {
      logInfo("[qebdb] replicate: restoring from s3://{}/{} (empty={} physical={})", cfg.Bucket,
              cfg.Path, *empty, cfg.Physical);
      if (auto r = (*repl)->Restore(ctx); !r) {
        // Part of the backup is in the store and the rest failed: the next
        // snapshot would lack the rest and, being the newest, hide it from
        // every later restore.
        if ((*repl)->restoreLoaded()) {
          logWarn("[qebdb] replicate: restore-on-boot failed after loading part of the backup; "
                  "replication not started (a new snapshot would hide what failed to load): {}",
                  r.error());
          return Fail(Errorf("replicate: restore-on-boot failed part-way: {}", r.error()));
        }
        logWarn("[qebdb] replicate: restore-on-boot failed (continuing fresh): {}", r.error());
      } else {
        logInfo("[qebdb] replicate: restore-on-boot complete");
      }
    } else {
      logInfo("[qebdb] replicate: non-empty DB, skipping restore-on-boot");
    }
  }
  use.unlock();

  std::unique_lock<std::shared_mutex> l(slot.closeMu);
  if (slot.closed) {
    // Close ran after the restore: the replicator never starts.
    (*repl)->Stop();
    return Fail(ErrClosed);
  }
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
  if (auto r = removeHydrateLeftovers(dir); !r) {
    logWarn("[qebdb] replicate: physical hydrate {}: {}", dir, r.error());
    return;
  }
  if (dirHasEntries(dir)) return;
  if (!mkdirAll(dir, 0755)) return;
  vfsReplicatorConfig cfg = connectionConfig(env, dir);
  auto identity = resolveReplicationIdentity(env);
  if (!identity) {
    logWarn("[qebdb] replicate: physical hydrate {}: {}", dir, identity.error());
    return;
  }
  auto v = latestPhysicalInto(Context{}, cfg, *identity, dir);
  if (!v) {
    logWarn("[qebdb] replicate: physical hydrate {}: {}", dir, v.error());
  } else if (*v != 0) {
    logInfo("[qebdb] replicate: hydrated physical snapshot version {} into {}", *v, dir);
  }
}

}  // namespace kiv::database::qebdb
