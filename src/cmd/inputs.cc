/*
 * Turns the tool's settings into checked values and loads the genesis documents they select.
 * SelectBrands narrows the brand table, GenesisPath fills a row's template with the home directory
 * and environment, and LoadGenesis reads each file and keeps it only if ValidJSON accepts it. The
 * address prefix, VM ID and home directory are resolved separately, and failures come back as
 * error values. The only shared state is the constant brand table.
 */
#include "cmd/inputs.h"

#include <cstdlib>
#include <set>

#include "cmd/fileio.h"
#include "cmd/log.h"
#include "cmd/text.h"
#include "strconv/quote.h"

namespace kiv::cmd {

// Row order matters: selection and loading keep it. In each template the first %s takes the home
// directory and the second the environment. The table is static, so the returned reference stays
// valid.
const std::vector<brandSpec>& brandSpecs() {
  static const std::vector<brandSpec> table = {
      {"tirva", "%s/work/tirva/meridane/configs/genesis/%s/genesis.json"},
      {"wyt", "%s/work/wyt/meridane/configs/genesis/%s/genesis.json"},
      {"tovra", "%s/work/tovra/genesis/networks/%s/genesis.json"},
      {"yinz", "%s/work/yinz/genesis/networks/%s/genesis.json"},
      {"vimbo", "%s/work/vimbo/genesis/networks/%s/genesis.json"},
  };
  return table;
}

// Blank input selects the whole table. Otherwise names are trimmed, lowercased and gathered in a
// set, so " WYT,tirva,wyt" gives tirva and wyt once each, in table order. A stray comma, as in
// "wyt,", adds an empty name, which is refused as unknown.
Result<std::vector<brandSpec>> SelectBrands(std::string_view value) {
  std::string_view trimmed = TrimSpace(value);
  if (trimmed.empty()) return brandSpecs();
  std::set<std::string, std::less<>> wanted;
  size_t start = 0;
  for (;;) {
    size_t comma = trimmed.find(',', start);
    std::string_view token =
        trimmed.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    wanted.insert(ToLowerASCII(TrimSpace(token)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  std::vector<brandSpec> kept;
  for (const brandSpec& row : brandSpecs()) {
    // Erasing is both the lookup and the tick-off: what remains after the loop matched no row.
    if (wanted.erase(row.brand) > 0) kept.push_back(row);
  }
  // The set is sorted, so for "zed,abc" the error names "abc", not the name typed first.
  if (!wanted.empty()) {
    return Fail(Errorf("--brands: unknown brand {} (known: tirva,wyt,tovra,yinz,vimbo)",
                       strconv::Quote(*wanted.begin())));
  }
  return kept;
}

// Case is ignored but spaces are not trimmed. The error quotes the value as given, not its
// lowercase form.
Result<std::string> hrpForEnv(std::string_view env) {
  std::string name = ToLowerASCII(env);
  if (name == "mainnet") return std::string("kiv");
  if (name == "testnet") return std::string("test");
  if (name == "devnet" || name == "local" || name == "localnet") return std::string("dev");
  return Fail(Errorf("unknown env {} (expected mainnet|testnet|devnet)", strconv::Quote(env)));
}

Result<std::string> ResolveHRP(std::string_view hrp_flag, std::string_view env) {
  // An explicit prefix wins and is taken as it stands, so `env` is not even looked at and may be
  // an unknown name.
  if (!hrp_flag.empty()) return std::string(hrp_flag);
  auto hrp = hrpForEnv(env);
  if (!hrp) return Fail(Errorf("resolve hrp: {}", hrp.error()));
  return hrp;
}

Result<ids::ID> ParseVMID(std::string_view text) {
  auto id = ids::FromString(text);
  if (!id) return Fail(Errorf("invalid --vm-id {}: {}", strconv::Quote(text), id.error()));
  return *id;
}

// The flag wins over the environment variable, and an empty HOME counts the same as an unset one.
Result<std::string> HomeDir(std::string_view home_flag) {
  if (!home_flag.empty()) return std::string(home_flag);
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return Fail(Error::New("user home: $HOME is not defined"));
  return std::string(home);
}

// Works on the text alone, without touching the disk or resolving links: "/a/./b//../c" becomes
// "/a/c".
std::string CleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path[0] == '/';
  std::vector<std::string_view> elems;
  size_t i = 0;
  // The bound includes the size itself, so an empty path or one ending in a slash yields a last
  // empty element, which is skipped, and the loop then ends.
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view e = path.substr(i, slash - i);
    i = slash + 1;
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      // A ".." cancels the element before it. With nothing to cancel it is dropped at the root, so
      // "/../a" gives "/a", but kept in a relative path, so "../../a" is unchanged.
      if (!elems.empty() && elems.back() != "..") {
        elems.pop_back();
      } else if (!rooted) {
        elems.push_back(e);
      }
      continue;
    }
    elems.push_back(e);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < elems.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(elems[k]);
  }
  // Everything cancelled out, as in "a/..", or the path was empty.
  if (out.empty()) return std::string(".");
  return out;
}

std::string GenesisPath(const brandSpec& brand, std::string_view home, std::string_view env) {
  std::string out;
  std::string_view t = brand.pathTemplate;
  const std::string_view args[] = {home, env};
  size_t next = 0;
  while (!t.empty()) {
    size_t p = t.find("%s");
    // Once both values are used, the rest of the template is copied unchanged; this also keeps
    // `next` inside `args`.
    if (p == std::string_view::npos || next == 2) {
      out.append(t);
      break;
    }
    out.append(t.substr(0, p));
    // Only the template is searched for %s, so one inside `home` or `env` is copied as plain text.
    out.append(args[next++]);
    t.remove_prefix(p + 2);
  }
  return CleanPath(out);
}

namespace {

bool IsJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Checks JSON grammar in one pass without building values. Open containers are kept on an explicit
// stack instead of by recursion, so deep nesting does not use up the call stack. Repeated keys and
// invalid UTF-8 are not looked for.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  bool Valid() {
    enum class Frame : char { Object, Array };
    std::vector<Frame> stack;
    constexpr size_t kMaxDepth = 10000;
    SkipSpace();
    for (;;) {
      // A value starts here.
      if (End()) return false;
      char c = s_[pos_];
      if (c == '{' || c == '[') {
        // The check comes before the push, so 10000 open containers are accepted and one more is
        // refused.
        if (stack.size() >= kMaxDepth) return false;
        ++pos_;
        SkipSpace();
        if (c == '{') {
          stack.push_back(Frame::Object);
          // An empty container is a finished value and goes on to the closing loop below.
          // Otherwise the outer loop starts again at the first member's value or the first
          // element.
          if (Peek('}')) {
            ++pos_;
            stack.pop_back();
          } else if (!MemberKey()) {
            return false;
          } else {
            continue;
          }
        } else {
          stack.push_back(Frame::Array);
          if (Peek(']')) {
            ++pos_;
            stack.pop_back();
          } else {
            continue;
          }
        }
      } else if (!Scalar()) {
        return false;
      }
      // After a value: close containers or move to the next element.
      for (;;) {
        SkipSpace();
        // The outermost value is complete, so only the spaces just skipped may follow it: "[1] "
        // passes and "1 2" fails.
        if (stack.empty()) return End();
        if (End()) return false;
        char d = s_[pos_++];
        if (stack.back() == Frame::Object) {
          if (d == '}') {
            stack.pop_back();
            continue;
          }
          if (d != ',') return false;
          SkipSpace();
          // A comma in an object must be followed by a key, so {"a":1,} fails here. In an array
          // the outer loop expects a value after the comma, so [1,] fails there.
          if (!MemberKey()) return false;
          break;
        }
        if (d == ']') {
          stack.pop_back();
          continue;
        }
        if (d != ',') return false;
        SkipSpace();
        break;
      }
    }
  }

 private:
  bool End() const { return pos_ >= s_.size(); }
  bool Peek(char c) const { return !End() && s_[pos_] == c; }
  void SkipSpace() {
    while (!End() && IsJSONSpace(s_[pos_])) ++pos_;
  }

  // `"key"` then `:`, leaving the position at the value.
  bool MemberKey() {
    if (!Peek('"') || !String()) return false;
    SkipSpace();
    if (!Peek(':')) return false;
    ++pos_;
    SkipSpace();
    return true;
  }

  bool String() {
    ++pos_;  // opening quote
    while (!End()) {
      // Unsigned, so that bytes from 0x80 up pass the control-character test below; as a signed
      // char they would be negative and be refused.
      auto c = static_cast<unsigned char>(s_[pos_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') continue;
      if (End()) return false;
      char e = s_[pos_++];
      if (e == 'u') {
        for (int k = 0; k < 4; ++k) {
          if (End() || !IsHex(s_[pos_])) return false;
          ++pos_;
        }
      } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' &&
                 e != 'r' && e != 't') {
        return false;
      }
    }
    return false;
  }

  bool Literal(std::string_view word) {
    // Near the end substr returns fewer characters, so a cut-off word such as "tru" compares
    // unequal.
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  bool Digits() {
    if (End() || !IsDigit(s_[pos_])) return false;
    while (!End() && IsDigit(s_[pos_])) ++pos_;
    return true;
  }

  bool Number() {
    if (Peek('-')) ++pos_;
    // A leading zero stands alone: for "01" the number ends after the 0, and the caller then
    // refuses the leftover 1.
    if (Peek('0')) {
      ++pos_;
    } else if (!Digits()) {
      return false;
    }
    if (Peek('.')) {
      ++pos_;
      if (!Digits()) return false;
    }
    if (Peek('e') || Peek('E')) {
      ++pos_;
      if (Peek('+') || Peek('-')) ++pos_;
      if (!Digits()) return false;
    }
    return true;
  }

  // The caller has checked that a character is left. One that starts no string or literal goes to
  // Number, which refuses it unless it is a digit or a minus sign.
  bool Scalar() {
    switch (s_[pos_]) {
      case '"': return String();
      case 't': return Literal("true");
      case 'f': return Literal("false");
      case 'n': return Literal("null");
      default: return Number();
    }
  }

  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace

bool ValidJSON(std::string_view data) { return Scanner(data).Valid(); }

// Loads in row order and stops at the first file that cannot be read or is not JSON, so the caller
// gets all the documents or an error naming the brand. The text is kept as read, without
// reformatting.
Result<std::vector<loadedSpec>> LoadGenesis(const std::vector<brandSpec>& rows,
                                            std::string_view home, std::string_view env) {
  std::vector<loadedSpec> out;
  out.reserve(rows.size());
  for (const brandSpec& row : rows) {
    std::string path = GenesisPath(row, home, env);
    auto data = ReadFile(path);
    if (!data) return Fail(Errorf("[{}] read genesis {}: {}", row.brand, path, data.error()));
    if (!ValidJSON(*data)) return Fail(Errorf("[{}] genesis {}: invalid JSON", row.brand, path));
    Logf("[{}] {} genesis loaded ({} bytes) from {}", env, row.brand, data->size(), path);
    // The move comes after the log line, which still needs the size of the data.
    out.push_back(loadedSpec{row.brand, std::move(*data)});
  }
  return out;
}

}  // namespace kiv::cmd
