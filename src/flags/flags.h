// Command-line flags: each written with one or two leading dashes, as
// name=value or as name followed by its value; a boolean alone means true.
// Parsing stops at the first argument that is not a flag, or after "--".
#ifndef KIV_FLAGS_FLAGS_H_
#define KIV_FLAGS_FLAGS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"

namespace kiv::flags {

// Returned by Parse for -h, -help and --help when no such flag is defined.
inline constexpr Sentinel ErrHelp{"flag: help requested"};

// Value errors, wrapped into the "invalid value" texts.
inline constexpr Sentinel errParse{"parse error"};
inline constexpr Sentinel errRange{"value out of range"};

// Unsigned 64-bit text in decimal, or after 0x / 0o / 0b in hexadecimal,
// octal or binary, or after a leading 0 in octal; "_" may separate digits.
Result<uint64_t> ParseUint64(std::string_view s);
// 1, t, T, TRUE, true, True; 0, f, F, FALSE, false, False.
Result<bool> ParseBool(std::string_view s);

class FlagSet {
 public:
  explicit FlagSet(std::string program) : program_(std::move(program)) {}
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Define a flag; the returned pointer stays valid for the set's lifetime.
  // A second definition of a name is a programming error and stops the
  // process.
  std::string* String(std::string_view name, std::string_view def, std::string_view usage);
  bool* Bool(std::string_view name, bool def, std::string_view usage);
  uint64_t* Uint64(std::string_view name, uint64_t def, std::string_view usage);

  // Parses `args` (without the program name). On error the values parsed so
  // far stay set; the error text is what the operator should see.
  Result<void> Parse(std::span<const std::string> args);

  // The arguments left after the flags.
  const std::vector<std::string>& Args() const { return rest_; }

  // "Usage of <program>:" and every flag in name order, with its kind, help
  // text and its default unless that is empty, zero or false.
  std::string Usage() const;

 private:
  enum class Kind { String, Bool, Uint64 };
  struct Flag {
    std::string name;
    std::string usage;
    Kind kind;
    std::string def_text;
    std::string s;
    bool b = false;
    uint64_t u = 0;
  };
  Flag& Define(std::string_view name, Kind kind, std::string_view usage, std::string def_text);

  std::string program_;
  std::map<std::string, std::unique_ptr<Flag>, std::less<>> flags_;
  std::vector<std::string> rest_;
};

}  // namespace kiv::flags

#endif  // KIV_FLAGS_FLAGS_H_
