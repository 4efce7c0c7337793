// The tool's eleven flags.
#ifndef KIV_CMD_OPTIONS_H_
#define KIV_CMD_OPTIONS_H_

#include <cstdint>
#include <string>

#include "flags/flags.h"

namespace kiv::cmd {

inline constexpr char kDefaultVMID[] = "mgj786NP7uDwBCcq6YwThhaN8FLyybkCa4zBWTQbNgmK6k9A6";

// Pointers into the flag set that defined them.
struct Options {
  std::string* uri;
  std::string* env;
  std::string* hrp;
  std::string* mnemonic_file;
  std::string* vm_id;
  std::string* output;
  std::string* apply_aliases;
  std::string* home;
  bool* force_new;
  uint64_t* index;
  std::string* brands;
};

Options DefineFlags(flags::FlagSet& fs);

}  // namespace kiv::cmd

#endif  // KIV_CMD_OPTIONS_H_
