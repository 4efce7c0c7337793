// What the tool prepares before it talks to the node: the brand table and
// its subset, the bech32 prefix, the VM ID, the home directory and the
// genesis files.
#ifndef KIV_CMD_INPUTS_H_
#define KIV_CMD_INPUTS_H_

#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"
#include "ids/id.h"

namespace kiv::cmd {

struct brandSpec {
  std::string brand;         // also the chain name and the result key
  std::string pathTemplate;  // first "%s": home directory, second: --env
};

// The five brands, in processing order.
const std::vector<brandSpec>& brandSpecs();

// The --brands subset: every row when the value is blank, else the rows
// named by its comma-separated tokens (trimmed, lower-cased), in table
// order. The error text is the tool's fatal message.
Result<std::vector<brandSpec>> SelectBrands(std::string_view value);

// The bech32 prefix of a network environment name (any letter case).
Result<std::string> hrpForEnv(std::string_view env);

// --hrp when set, else hrpForEnv(--env); the error is the fatal message.
Result<std::string> ResolveHRP(std::string_view hrp_flag, std::string_view env);

// --vm-id parsed; the error is the fatal message.
Result<ids::ID> ParseVMID(std::string_view text);

// --home when set, else $HOME; the error is the fatal message.
Result<std::string> HomeDir(std::string_view home_flag);

// Lexical clean-up of a slash-separated path: repeated separators collapse,
// "." elements go, ".." removes the element before it (and is dropped at
// the root), no trailing separator. An empty path gives ".".
std::string CleanPath(std::string_view path);

// The row's template filled with `home` and `env`, cleaned.
std::string GenesisPath(const brandSpec& brand, std::string_view home, std::string_view env);

// Whether `data` is exactly one JSON text, white space around it allowed.
// Strings are not checked for valid UTF-8. Nesting deeper than 10000
// levels is refused.
bool ValidJSON(std::string_view data);

struct loadedSpec {
  std::string brand;
  std::string genesis;  // the file's bytes, unchanged
};

// Reads and checks the genesis file of every row, in order, logging each.
// The error is the fatal message.
Result<std::vector<loadedSpec>> LoadGenesis(const std::vector<brandSpec>& rows,
                                            std::string_view home, std::string_view env);

}  // namespace kiv::cmd

#endif  // KIV_CMD_INPUTS_H_
