// File access with error texts in the usual "op path: reason" form
// ("open /x: no such file or directory").
#ifndef KIV_CMD_FILEIO_H_
#define KIV_CMD_FILEIO_H_

#include <string>
#include <string_view>

#include "cmd/secret.h"
#include "errors/error.h"

namespace kiv::cmd {

inline constexpr Sentinel ErrFileTooLarge{"file too large"};

// The whole file. ReadSecretFile does not leave copies of the contents in
// released memory, and refuses files longer than `max_bytes` with
// ErrFileTooLarge.
Result<std::string> ReadFile(const std::string& path);
Result<SecretString> ReadSecretFile(const std::string& path, size_t max_bytes);

// Creates or truncates `path` with mode 0644 (before the umask) and writes
// `data`; with `sync`, the data reach the disk before the call returns.
Result<void> WriteFile(const std::string& path, std::string_view data, bool sync);

// Creates `path` afresh with mode 0644 (before the umask) and writes `data`.
// Whatever is at the name already (a file left by an earlier run, or a link
// planted there) is removed first, and the new file is created exclusively
// and without following links, so the write cannot be redirected.
Result<void> WriteNewFile(const std::string& path, std::string_view data, bool sync);

// Renames `from` onto `to`, replacing any file there.
Result<void> Rename(const std::string& from, const std::string& to);

// "op path: reason" for the errno value `err`.
Error PathError(std::string_view op, std::string_view path, int err);

}  // namespace kiv::cmd

#endif  // KIV_CMD_FILEIO_H_
