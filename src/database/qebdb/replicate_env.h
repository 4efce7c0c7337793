// The replication's settings from the process environment (the
// "REPLICATE_" variables and POD_NAME), read through a lookup so that
// callers and tests can supply their own; and the age identity and
// recipient they name, with the post-quantum key file.
#ifndef KIV_DATABASE_QEBDB_REPLICATE_ENV_H_
#define KIV_DATABASE_QEBDB_REPLICATE_ENV_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "age/age.h"
#include "errors/error.h"

namespace kiv::database::qebdb {

// A variable's value; "" when unset (unset and empty are the same).
using Env = std::function<std::string(std::string_view name)>;
// The process environment.
Env processEnv();

// A decimal integer with an optional sign, in seconds; 0 (unset) when it
// does not parse or is not above 0.
std::chrono::nanoseconds envSeconds(const Env& env, std::string_view name);
// As envSeconds, the number itself.
int64_t envInt(const Env& env, std::string_view name);
std::string envOr(const Env& env, std::string_view name, std::string_view fallback);

// An endpoint without "http://" or "https://" in front gets one: HTTPS when
// `useHTTPS`, else HTTP.
std::string normalizeS3Endpoint(std::string_view endpoint, bool useHTTPS);

// Whether this node runs the upload loop: not with REPLICATE_BACKUP
// "false"; with REPLICATE_SOURCE_ORDINAL set, only when the host name
// (POD_NAME, else the system's) has no "-" or ends in "-" and the ordinal.
bool shouldBackup(const Env& env);

// The per-database part of the key prefix, from the directory's path:
// .../chainData/A/B/db... gives B, .../db/X gives base-X, a last segment
// db gives base, anything else the last segment with "/" and "." as "_".
std::string dbReplicationKey(std::string_view path);
// REPLICATE_S3_PATH (else the directory), joined with dbReplicationKey of
// the directory when REPLICATE_AUTO_ON_OPEN is set.
std::string replicationPath(const Env& env, std::string_view dbPath);

// The configured identity: REPLICATE_AGE_IDENTITY, else the key file of
// REPLICATE_AGE_KEY_FILE (created when missing). None when neither is set.
// One that is configured but cannot be read or parsed is an error, after
// a warning: the caller must not replicate in the clear instead.
Result<std::shared_ptr<age::Identity>> resolveReplicationIdentity(const Env& env);

// The recipient of an identity's own key pair; none for other kinds.
std::shared_ptr<age::Recipient> recipientFor(const std::shared_ptr<age::Identity>& identity);

// The identity text of the key file at `path`. A missing file is created
// with a new hybrid (ML-KEM-768 + X25519) identity, written under a
// temporary name, flushed, linked into place without replacing anything and
// the directory flushed (mode 0600); when another opener made the file
// first, its key is read instead. The recipient goes to `path` + ".pub"
// (0644).
Result<std::string> loadOrCreatePQKey(const std::string& path);

}  // namespace kiv::database::qebdb

#endif  // KIV_DATABASE_QEBDB_REPLICATE_ENV_H_
