/*
 * Turns command-line arguments into typed values and prints a usage text. Flags are defined first,
 * and each definition returns a pointer into the set; Parse later writes to that same place, so
 * callers read their results through it. Each flag has its own allocation, which keeps the
 * pointers valid while more flags are added, for as long as the set holds them.
 */
#include "flags/flags.h"

#include <fmt/format.h>

#include <limits>

#include "errors/panic.h"
#include "strconv/quote.h"

namespace kiv::flags {
namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// "_" only between digits, or right after a base prefix.
bool UnderscoresOK(std::string_view s) {
  // The kind of the last character: ^ at the start, 0 for a digit or base prefix, _ for an
  // underscore, ! for anything else. So 0x_ff passes, while _1, 1__0 and 1_ fail.
  char saw = '^';
  size_t i = 0;
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = Lower(s[i]);
    if ((c >= '0' && c <= '9') || (hex && c >= 'a' && c <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

}  // namespace

Result<uint64_t> ParseUint64(std::string_view text) {
  std::string_view s = text;
  if (s.empty()) return Fail(errParse);
  unsigned base = 10;
  if (s[0] == '0') {
    // A prefix counts only with something after it. A bare 0x falls to the octal case, where x is
    // no digit and fails.
    if (s.size() >= 3 && Lower(s[1]) == 'b') {
      base = 2, s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
      base = 8, s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
      base = 16, s.remove_prefix(2);
    } else {
      // A leading zero means octal: 017 is 15 and 08 fails. For a lone 0 nothing remains and the
      // result is 0.
      base = 8, s.remove_prefix(1);
    }
  }
  bool underscores = false;
  uint64_t n = 0;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  for (char c : s) {
    unsigned d;
    char l = Lower(c);
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (l >= 'a' && l <= 'z') {
      // Letters up to z get a value, so the one comparison with the base rejects them too: g is
      // 16, too large even for hex.
      d = static_cast<unsigned>(l - 'a' + 10);
    } else {
      return Fail(errParse);
    }
    if (d >= base) return Fail(errParse);
    // Tested before multiplying, as the product would wrap. In base 10 with n =
    // 1844674407370955161, the digit 5 gives exactly the maximum and passes; for 6 the bound drops
    // to 1844674407370955160 and the range error is returned.
    if (n > (kMax - d) / base) return Fail(errRange);
    n = n * base + d;
  }
  // Needs the whole text, since an underscore right after the prefix is allowed. It also catches
  // input such as 0b_, which has no digits.
  if (underscores && !UnderscoresOK(text)) return Fail(errParse);
  return n;
}

Result<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return Fail(errParse);
}

FlagSet::Flag& FlagSet::Define(std::string_view name, Kind kind, std::string_view usage,
                               std::string def_text) {
  // Parse could never match such names: it refuses a third dash and cuts the name at the first
  // equals sign.
  if (name.empty() || name[0] == '-' || name.find('=') != std::string_view::npos) {
    Panic(fmt::format("flag {} has a bad name", strconv::Quote(name)));
  }
  if (flags_.contains(name)) Panic(fmt::format("flag redefined: {}", name));
  auto f = std::make_unique<Flag>();
  f->name = std::string(name);
  f->usage = std::string(usage);
  f->kind = kind;
  // Kept apart from the value, so Usage still shows the default after Parse has changed the flag.
  f->def_text = std::move(def_text);
  // Taken before the pointer is moved into the map; the flag itself stays where it is.
  Flag& ref = *f;
  flags_.emplace(ref.name, std::move(f));
  return ref;
}

std::string* FlagSet::String(std::string_view name, std::string_view def, std::string_view usage) {
  Flag& f = Define(name, Kind::String, usage, std::string(def));
  f.s = std::string(def);
  return &f.s;
}

bool* FlagSet::Bool(std::string_view name, bool def, std::string_view usage) {
  Flag& f = Define(name, Kind::Bool, usage, def ? "true" : "false");
  f.b = def;
  return &f.b;
}

uint64_t* FlagSet::Uint64(std::string_view name, uint64_t def, std::string_view usage) {
  Flag& f = Define(name, Kind::Uint64, usage, fmt::format("{}", def));
  f.u = def;
  return &f.u;
}

// Stops at the first error: flags read before it keep their new values and the remaining arguments
// stay empty. Flags not named keep what they had, and a repeated flag takes its last value.
Result<void> FlagSet::Parse(std::span<const std::string> args) {
  size_t i = 0;
  rest_.clear();
  while (i < args.size()) {
    const std::string& arg = args[i];
    // A lone dash or a word without one ends the flags and is left among the remaining arguments.
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the flags and is consumed
        ++i;
        break;
      }
    }
    std::string_view name = std::string_view(arg).substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return Fail(Errorf("bad flag syntax: {}", arg));
    }
    ++i;
    bool has_value = false;
    std::string_view value;
    // Cuts at the first equals sign, so -o=a=b gives o the value a=b, and -o= gives an empty value
    // that still counts as given.
    if (size_t eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    auto it = flags_.find(name);
    if (it == flags_.end()) {
      // Help is asked for only if no flag of that name was defined.
      if (name == "help" || name == "h") return Fail(ErrHelp);
      return Fail(Errorf("flag provided but not defined: -{}", name));
    }
    Flag& f = *it->second;
    if (f.kind == Kind::Bool) {
      // A boolean never takes the next argument: in "-v false" v becomes true and false ends the
      // flags.
      if (!has_value) {
        f.b = true;
        continue;
      }
      auto v = ParseBool(value);
      if (!v) {
        return Fail(Errorf("invalid boolean value {} for -{}: {}", strconv::Quote(value), name,
                           v.error()));
      }
      f.b = *v;
      continue;
    }
    if (!has_value && i < args.size()) {
      value = args[i++];  // the next argument, whatever it looks like
      has_value = true;
    }
    if (!has_value) return Fail(Errorf("flag needs an argument: -{}", name));
    if (f.kind == Kind::String) {
      f.s = std::string(value);
      continue;
    }
    auto v = ParseUint64(value);
    if (!v) {
      return Fail(Errorf("invalid value {} for flag -{}: {}", strconv::Quote(value), name, v.error()));
    }
    f.u = *v;
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return {};
}

std::string FlagSet::Usage() const {
  std::string out = program_.empty() ? "Usage:\n" : fmt::format("Usage of {}:\n", program_);
  for (const auto& [name, fp] : flags_) {
    const Flag& f = *fp;
    std::string line = fmt::format("  -{}", name);
    if (f.kind == Kind::String) line += " string";
    if (f.kind == Kind::Uint64) line += " uint";
    // Only a one-letter boolean such as "  -v" fits in 4 characters and keeps its usage on the
    // same line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    for (char c : f.usage) {
      if (c == '\n') {
        line += "\n    \t";
      } else {
        line.push_back(c);
      }
    }
    // A default of empty, false or 0 is not printed.
    bool zero = (f.kind == Kind::String && f.def_text.empty()) ||
                (f.kind == Kind::Bool && f.def_text == "false") ||
                (f.kind == Kind::Uint64 && f.def_text == "0");
    if (!zero) {
      line += f.kind == Kind::String ? fmt::format(" (default {})", strconv::Quote(f.def_text))
                                     : fmt::format(" (default {})", f.def_text);
    }
    out += line;
    out.push_back('\n');
  }
  return out;
}

}  // namespace kiv::flags
