// The "s3" backend: objects of one bucket under an optional key prefix,
// opened from s3://BUCKET[/PREFIX][?region=REGION&endpoint=URL]. With an
// endpoint, requests go there path-style. Credentials come from the
// standard chain, never from the URL.
#ifndef KIV_VFS_PKG_BACKEND_S3_S3_H_
#define KIV_VFS_PKG_BACKEND_S3_S3_H_

#include <memory>

#include "errors/error.h"
#include "vfs/pkg/backend/backend.h"
#include "vfs/pkg/backend/s3/config.h"

namespace kiv::vfs::pkg::backend::s3 {

// Room of a listing's key queue.
inline constexpr size_t ListQueueSize = 256;

// The opener of "s3": loads the default configuration (with the URL's
// region) and makes the backend.
Result<std::unique_ptr<Backend>> OpenS3(Context ctx, const URL& url);

// The backend for `url` over a configuration the caller loaded.
Result<std::unique_ptr<Backend>> NewBackend(const URL& url, Config cfg);

// Registers "s3" with package backend; start-up only.
void Init();

}  // namespace kiv::vfs::pkg::backend::s3

#endif  // KIV_VFS_PKG_BACKEND_S3_S3_H_
