// The result document and the aliases patch, byte for byte.
#ifndef KIV_CMD_DOCUMENTS_H_
#define KIV_CMD_DOCUMENTS_H_

#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/inputs.h"
#include "errors/error.h"

namespace kiv::cmd {

struct chainRow {
  std::string NetworkID;
  std::string ChainID;
  bool Reused = false;
};

struct result {
  std::string Env;
  std::string URI;
  std::string ControlKey;
  std::string VMID;
  std::string GeneratedAt;
  std::map<std::string, chainRow> Chains;  // ordered by brand, byte order
};

// RFC 3339 local time with whole seconds: "2026-12-21T20:05:46Z" in UTC,
// "2026-12-21T21:05:46+01:00" elsewhere.
std::string FormatRFC3339(std::time_t when);

// The result as indented JSON, without a trailing newline.
std::string MarshalResult(const result& r);

// Writes the result to standard output (`out`) with a newline when `output`
// is exactly "/dev/stdout"; otherwise to `output` + ".tmp", then renamed
// onto `output`, and logs "wrote <output>". The error is the fatal message.
Result<void> WriteResult(const result& r, const std::string& output, std::FILE* out = stdout);

// The aliases patch document, final newline included.
std::string AliasesPatch(const std::vector<brandSpec>& brands,
                         const std::map<std::string, chainRow>& chains);

// Writes the patch to `path` (no temporary file) and logs it and the
// command that applies it. The error is the fatal message.
Result<void> writeAliasesPatch(const std::string& path, std::string_view env,
                               const std::vector<brandSpec>& brands,
                               const std::map<std::string, chainRow>& chains);

}  // namespace kiv::cmd

#endif  // KIV_CMD_DOCUMENTS_H_
