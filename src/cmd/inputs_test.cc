/*
 * Holds the preparation steps to tables of inputs with exact expected results, from choosing
 * brands to loading genesis files, and ends with the text helpers they share. Error texts are
 * compared as well as values, so a change of wording fails here too. The path and genesis tests
 * pick rows of brandSpecs() by index and therefore depend on the table's order. The environment
 * and the log are process-wide, so tests that touch them do so through helper objects limited to a
 * block.
 */
#include "cmd/inputs.h"

#include <gtest/gtest.h>

#include "cmd/test_util.h"
#include "cmd/text.h"

namespace kiv::cmd {
namespace {

using testing::LogCapture;
using testing::ScopedEnv;
using testing::TempDir;

// Reduces rows to their names, so that one vector comparison checks both which rows came back and
// their order. brandSpec itself has no equality operator.
std::vector<std::string> Names(const std::vector<brandSpec>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.brand);
  return out;
}

TEST(SelectBrands, Subsets) {
  using V = std::vector<std::string>;
  // Spelled out here instead of read from brandSpecs(), so a renamed, added or reordered row makes
  // the test fail.
  const V all{"tirva", "wyt", "tovra", "yinz", "vimbo"};
  struct Case {
    std::string value;
    V want;
  };
  // A value of nothing but blanks selects the whole table. Repeats collapse after lower-casing:
  // "vimbo,VIMBO, vimbo" names one row three times and yields it once.
  const Case cases[] = {
      {"", all},
      {" \t\n ", all},
      {" Tirva , WYT ", {"tirva", "wyt"}},
      {"wyt,tirva", {"tirva", "wyt"}},  // table order, not token order
      {"vimbo,VIMBO, vimbo", {"vimbo"}},
      {"yinz", {"yinz"}},
      {"\xc2\xa0tovra\xe3\x80\x80", {"tovra"}},  // Unicode blanks are trimmed too
  };
  for (const auto& c : cases) {
    auto got = SelectBrands(c.value);
    // ASSERT leaves the test at once, which keeps the next line from dereferencing a result that
    // holds an error.
    ASSERT_TRUE(got.has_value()) << c.value;
    EXPECT_EQ(Names(*got), c.want) << c.value;
  }
}

TEST(SelectBrands, UnknownBrands) {
  const std::string suffix = " (known: tirva,wyt,tovra,yinz,vimbo)";
  struct Case {
    std::string value;
    std::string want;
  };
  // An empty token is an error as soon as there is a comma: "tirva," splits into "tirva" and "",
  // and the second is refused. The message quotes the token after lower-casing, so "Nope" appears
  // as "nope". A blank inside a token does not split it.
  const Case cases[] = {
      {"tirva,", "--brands: unknown brand \"\"" + suffix},
      {",", "--brands: unknown brand \"\"" + suffix},
      {"tirva,,wyt", "--brands: unknown brand \"\"" + suffix},
      {"Nope", "--brands: unknown brand \"nope\"" + suffix},
      {"tirva wyt", "--brands: unknown brand \"tirva wyt\"" + suffix},
  };
  for (const auto& c : cases) {
    auto got = SelectBrands(c.value);
    ASSERT_FALSE(got.has_value()) << c.value;
    EXPECT_EQ(got.error().message(), c.want);
  }
}

TEST(Hrp, EnvTableAndOverride) {
  struct Case {
    std::string hrp_flag, env, want, err;
  };
  // A non-empty flag comes back unchanged and the environment name is then not looked at. Without
  // it the name is matched in any letter case, but the error quotes it as typed, as with
  // "Staging".
  const Case cases[] = {
      {"", "mainnet", "kiv", ""},
      {"", "MainNet", "kiv", ""},
      {"", "testnet", "test", ""},
      {"", "devnet", "dev", ""},
      {"", "LOCAL", "dev", ""},
      {"", "localnet", "dev", ""},
      {"custom", "anything at all", "custom", ""},
      {"Not-Checked!", "", "Not-Checked!", ""},
      {"", "Staging", "", "resolve hrp: unknown env \"Staging\" (expected mainnet|testnet|devnet)"},
      {"", "", "", "resolve hrp: unknown env \"\" (expected mainnet|testnet|devnet)"},
  };
  for (const auto& c : cases) {
    auto got = ResolveHRP(c.hrp_flag, c.env);
    // An empty err marks a row that must succeed; `want` is compared only for those.
    if (c.err.empty()) {
      ASSERT_TRUE(got.has_value()) << c.env;
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.has_value()) << c.env;
      EXPECT_EQ(got.error().message(), c.err);
    }
  }
}

TEST(VMID, DefaultIsEvmPadded) {
  auto id = ParseVMID("mgj786NP7uDwBCcq6YwThhaN8FLyybkCa4zBWTQbNgmK6k9A6");
  ASSERT_TRUE(id.has_value());
  // The braces set the first three bytes and the language zero-fills the other 29, which gives the
  // padded ID.
  std::array<uint8_t, 32> bytes{'e', 'v', 'm'};
  EXPECT_EQ(id->array(), bytes);
  auto bad = ParseVMID("not-cb58");
  ASSERT_FALSE(bad.has_value());
  // Only the start is compared, because the text after the colon is the ID parser's own reason.
  EXPECT_TRUE(bad.error().message().starts_with("invalid --vm-id \"not-cb58\": ")) << bad.error().message();
}

TEST(HomeDir, FlagThenHome) {
  {
    ScopedEnv home("HOME", "/home/op");
    EXPECT_EQ(*HomeDir(""), "/home/op");
    EXPECT_EQ(*HomeDir("/other"), "/other");
  }
  {
    ScopedEnv home("HOME", std::nullopt);
    auto got = HomeDir("");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), "user home: $HOME is not defined");
    // $HOME is needed only when the flag is empty, so its absence does no harm here.
    EXPECT_EQ(*HomeDir("/x"), "/x");
  }
}

TEST(CleanPath, Lexical) {
  struct Case {
    const char* in;
    const char* want;
  };
  // In a relative path a ".." with nothing left to remove is kept: in "a/../.." the first one
  // removes "a" and the second stays, giving "..". In a rooted path it is dropped:
  // "/a/b/c/../../../.." has three names and four "..", and ends as "/".
  const Case cases[] = {
      {"", "."},
      {"/", "/"},
      {"//a//b/", "/a/b"},
      {"a/./b/.", "a/b"},
      {"/a/b/../c", "/a/c"},
      {"/../a", "/a"},
      {"/..", "/"},
      {"a/../..", ".."},
      {"../../a", "../../a"},
      {"a/b/../../..", ".."},
      {"./", "."},
      {"/a/b/c/../../../..", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

TEST(GenesisPath, TemplatesAndTrailingSlash) {
  const auto& t = brandSpecs();
  // The environment name enters the path in the letter case given, unlike in the prefix lookup.
  EXPECT_EQ(GenesisPath(t[0], "/home/op", "MainNet"),
            "/home/op/work/tirva/meridane/configs/genesis/MainNet/genesis.json");
  EXPECT_EQ(GenesisPath(t[0], "/home/op/", "MainNet"), GenesisPath(t[0], "/home/op", "MainNet"));
  EXPECT_EQ(GenesisPath(t[2], "/home/op//", "devnet"), "/home/op/work/tovra/genesis/networks/devnet/genesis.json");
  // An environment text is substituted once, even when it looks like a template.
  EXPECT_EQ(GenesisPath(t[4], "/h", "%s"), "/h/work/vimbo/genesis/networks/%s/genesis.json");
  // Clean-up runs after the substitution, so the ".." from the environment text removes the
  // template element before it and "x" follows "genesis" directly.
  EXPECT_EQ(GenesisPath(t[3], "/h", "../x"), "/h/work/yinz/genesis/x/genesis.json");
}

TEST(ValidJSON, OneTextOnly) {
  struct Case {
    std::string in;
    bool want;
  };
  // The number rows follow the JSON grammar: no leading zero or plus sign, and at least one digit
  // before the point, after it and in the exponent. A raw tab inside a string is refused because
  // control characters must be escaped there.
  const Case cases[] = {
      {"", false},
      {" \n\t\r", false},
      {"{}", true},
      {"  {\"a\": [1, -2.5e+3, true, false, null, \"x\\u00e9\\n\"]}\n", true},
      {"{} {}", false},
      {"1 2", false},
      {"[]]", false},
      {"{\"a\":1,}", false},
      {"[1,]", false},
      {"{\"a\" 1}", false},
      {"{1:2}", false},
      {"01", false},
      {"-", false},
      {"1.", false},
      {"1e", false},
      {".5", false},
      {"+1", false},
      {"\"\\x\"", false},
      {"\"\\u12G4\"", false},
      {"\"tab\there\"", false},
      {"\"\xff\"", true},  // bytes of strings are not checked
      {"tru", false},
      {"nulls", false},
      {"\xef\xbb\xbf{}", false},  // no byte-order mark
      {"\"unterminated", false},
      {"[\"a\",{\"b\":{}},[[]]]", true},
      {"0", true},
      {"-0.0E-0", true},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidJSON(c.in), c.want) << c.in;
}

TEST(ValidJSON, Depth) {
  // This is the deepest nesting accepted. One more level is refused below although its brackets
  // balance, so the refusal comes from the depth alone.
  std::string ok = std::string(10000, '[') + std::string(10000, ']');
  EXPECT_TRUE(ValidJSON(ok));
  std::string deep = std::string(10001, '[') + std::string(10001, ']');
  EXPECT_FALSE(ValidJSON(deep));
  // Far deeper input is refused without exhausting the stack.
  EXPECT_FALSE(ValidJSON(std::string(5'000'000, '[')));
}

TEST(LoadGenesis, ReadsChecksAndKeepsBytes) {
  TempDir home;
  const auto& t = brandSpecs();
  // Two rows that are not neighbours in the table, so the results must follow the rows passed in.
  std::vector<brandSpec> rows{t[0], t[2]};
  // White space at both ends must survive loading. The log line below counts it too: 1 + 2 + 13 +
  // 2 + 1 = 19 bytes.
  const std::string tirva = "\n  {\"alloc\": {}}  \n";
  home.Write("work/tirva/meridane/configs/genesis/DevNet/genesis.json", tirva);
  home.Write("work/tovra/genesis/networks/DevNet/genesis.json", "[]");
  LogCapture log;
  // The trailing slash on the home directory must not show up as a double slash in the logged
  // path.
  auto got = LoadGenesis(rows, home.path() + "/", "DevNet");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].brand, "tirva");
  EXPECT_EQ((*got)[0].genesis, tirva);
  EXPECT_EQ((*got)[1].genesis, "[]");
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[0], "[DevNet] tirva genesis loaded (19 bytes) from " + home.path() +
                              "/work/tirva/meridane/configs/genesis/DevNet/genesis.json");
}

TEST(LoadGenesis, Failures) {
  TempDir home;
  const auto& t = brandSpecs();
  const std::string p0 = home.path() + "/work/tirva/meridane/configs/genesis/devnet/genesis.json";
  struct Case {
    std::optional<std::string> content;  // nullopt: no file
    std::string want;
  };
  const Case cases[] = {
      {std::nullopt, "[tirva] read genesis " + p0 + ": open " + p0 + ": no such file or directory"},
      {"", "[tirva] genesis " + p0 + ": invalid JSON"},
      {"{} []", "[tirva] genesis " + p0 + ": invalid JSON"},
      {"{\"a\":", "[tirva] genesis " + p0 + ": invalid JSON"},
  };
  for (const auto& c : cases) {
    // Clears the file of the case before, so that nullopt really means no file. Removing a path
    // that does not exist returns false and does not throw.
    std::filesystem::remove(p0);
    if (c.content) home.Write("work/tirva/meridane/configs/genesis/devnet/genesis.json", *c.content);
    LogCapture log;
    // The second row has no file in any case, so the expected message, which names the first row,
    // also shows that loading stops at the first failure.
    auto got = LoadGenesis({t[0], t[1]}, home.path(), "devnet");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.want);
    EXPECT_TRUE(log.lines.empty());
  }
  // A directory in place of the file fails on reading.
  std::filesystem::remove(p0);
  // A directory can be opened for reading but not read, so the message says "read" where a missing
  // file gives "open".
  std::filesystem::create_directories(p0);
  auto got = LoadGenesis({t[0]}, home.path(), "devnet");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "[tirva] read genesis " + p0 + ": read " + p0 + ": is a directory");
}

TEST(ToolText, TrimAndCountWords) {
  EXPECT_EQ(TrimSpace("\u3000 a b \n"), "a b");
  // A byte that is not valid UTF-8 does not count as a blank: it stays, and only the space after
  // it goes.
  EXPECT_EQ(TrimSpace("\xff "), "\xff");
  EXPECT_EQ(countWords(""), 0u);
  EXPECT_EQ(countWords("  \n "), 0u);
  EXPECT_EQ(countWords("\n\n  one two\t\tthree  \n four\n\n"), 4u);
  // The no-break space and the ideographic space separate words as well. The literal is split
  // because "b" and "c" are hex digits and would otherwise be read as part of the escape before
  // them.
  EXPECT_EQ(countWords("a\xc2\xa0" "b\xe3\x80\x80" "c"), 3u);
  std::string s = " \t secret words \n";
  TrimSpaceInPlace(s);
  EXPECT_EQ(s, "secret words");
}

}  // namespace
}  // namespace kiv::cmd
