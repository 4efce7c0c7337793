// The output paths, checked among the inputs: a run whose documents could
// not be written fails before it pays for any network or chain.
#ifndef KIV_CMD_OUTPUTS_H_
#define KIV_CMD_OUTPUTS_H_

#include <string_view>

#include "errors/error.h"

namespace kiv::cmd {

// --output (unless exactly "/dev/stdout", which goes to standard output) and
// --apply-aliases (when set) must name a regular file or nothing yet, in an
// existing directory that the tool may write to; an existing patch file must
// be writable too. A device, a named pipe or a directory is refused, so the
// result's rename can never replace one. The error is the fatal message:
// "invalid --output %q: %v" or "invalid --apply-aliases %q: %v".
Result<void> CheckOutputs(std::string_view output, std::string_view apply_aliases);

}  // namespace kiv::cmd

#endif  // KIV_CMD_OUTPUTS_H_
