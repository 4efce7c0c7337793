// The tool's entry: flags, brand subset, prefix, VM ID, operator key, home
// directory, genesis files and output paths, in that order.
#ifndef KIV_CMD_KIV_CREATE_CHAINS_FRONT_END_H_
#define KIV_CMD_KIV_CREATE_CHAINS_FRONT_END_H_

#include <span>
#include <string>

namespace kiv::cmd {

// Runs the tool with `args` (argv, program name first). Returns the exit
// status for the usage listing (0) and a bad command line (2); a fatal
// error ends the process with status 1 from inside.
int Main(std::span<const std::string> args);

}  // namespace kiv::cmd

#endif  // KIV_CMD_KIV_CREATE_CHAINS_FRONT_END_H_
