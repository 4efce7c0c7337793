/*
 * Pins the number grammar, the argument syntax, the exact error texts and the usage layout of the
 * flag parser. The larger tests are tables walked in a loop: a row gives an argument list or
 * number text and what must come of it. Flags are defined first, then Parse runs, and the results
 * are read back through the pointers that the definitions returned. Assertions carry the row's
 * input or expected text, so a failing row can be told from its neighbours.
 */
#include "flags/flags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kiv::flags {
namespace {

// The whole text must form a number: signs, spaces and stray letters are parse errors, while a
// well-formed number that does not fit is a range error. 18446744073709551615 is 2^64 - 1 and
// passes; one more gives errRange.
TEST(ParseUint64, Forms) {
  struct Case {
    const char* in;
    uint64_t want;
    // Null means the parse must succeed and want is compared; otherwise want is not looked at.
    const Sentinel* err;
  };
  // A leading 0 selects octal, so 017 is 1 * 8 + 7 = 15 and 08 fails on its second digit. An
  // underscore may follow a base prefix, as in 0x_1f, but may not lead, trail or be doubled.
  const Case cases[] = {
      {"0", 0, nullptr},
      {"5", 5, nullptr},
      {"4294967301", 4294967301u, nullptr},
      {"18446744073709551615", 18446744073709551615u, nullptr},
      {"18446744073709551616", 0, &errRange},
      {"0x1F", 31, nullptr},
      {"0XfF", 255, nullptr},
      {"0o17", 15, nullptr},
      {"017", 15, nullptr},
      {"0b101", 5, nullptr},
      {"0xffffffffffffffff", 18446744073709551615u, nullptr},
      {"0x10000000000000000", 0, &errRange},
      {"1_000", 1000, nullptr},
      {"0x_1f", 31, nullptr},
      {"1__0", 0, &errParse},
      {"_1", 0, &errParse},
      {"1_", 0, &errParse},
      {"", 0, &errParse},
      {"-1", 0, &errParse},
      {"+1", 0, &errParse},
      {"08", 0, &errParse},
      {"0b2", 0, &errParse},
      {"0x", 0, &errParse},
      {"0xg", 0, &errParse},
      {"12a", 0, &errParse},
      {" 1", 0, &errParse},
  };
  for (const auto& c : cases) {
    auto got = ParseUint64(c.in);
    if (c.err) {
      ASSERT_FALSE(got.has_value()) << c.in;
      EXPECT_TRUE(Is(got.error(), *c.err)) << c.in << ": " << got.error().message();
    } else {
      // ASSERT leaves the test here, before the next line would dereference a failed result.
      ASSERT_TRUE(got.has_value()) << c.in;
      EXPECT_EQ(*got, c.want) << c.in;
    }
  }
}

// The pointers are filled by initialisers that call into fs, and members are initialised in
// declaration order, so fs must stay the first member.
struct Fixture {
  FlagSet fs{"prog"};
  std::string* uri = fs.String("uri", "", "node URI");
  std::string* out = fs.String("output", "/dev/stdout", "result path");
  bool* force = fs.Bool("force-new", false, "always create");
  uint64_t* index = fs.Uint64("index", 5, "leaf index");
};

TEST(FlagSet, Syntax) {
  struct Case {
    std::vector<std::string> args;
    std::string uri, out;
    bool force;
    uint64_t index;
    std::vector<std::string> rest;
  };
  // A boolean does not take the next argument, so the x after --force-new is the first non-flag
  // and lands in Args. The name ends at the first equals sign, which makes -uri=a=b the value a=b.
  // A lone dash counts as a plain argument and is kept, while the double dash is dropped.
  const Case cases[] = {
      {{}, "", "/dev/stdout", false, 5, {}},
      {{"-uri", "http://a"}, "http://a", "/dev/stdout", false, 5, {}},
      {{"--uri=http://a", "--index=0x10"}, "http://a", "/dev/stdout", false, 16, {}},
      {{"--uri", "-index"}, "-index", "/dev/stdout", false, 5, {}},  // value taken as is
      {{"-uri="}, "", "/dev/stdout", false, 5, {}},
      {{"-uri=a=b"}, "a=b", "/dev/stdout", false, 5, {}},
      {{"--force-new", "x"}, "", "/dev/stdout", true, 5, {"x"}},
      {{"--force-new=false"}, "", "/dev/stdout", false, 5, {}},
      {{"-force-new=T", "--force-new=0"}, "", "/dev/stdout", false, 5, {}},
      {{"-index", "1", "-index", "2"}, "", "/dev/stdout", false, 2, {}},  // last wins
      {{"-index", "0"}, "", "/dev/stdout", false, 0, {}},
      {{"pos", "-uri", "a"}, "", "/dev/stdout", false, 5, {"pos", "-uri", "a"}},
      {{"-uri", "a", "--", "-index", "9"}, "a", "/dev/stdout", false, 5, {"-index", "9"}},
      {{"-", "-uri", "a"}, "", "/dev/stdout", false, 5, {"-", "-uri", "a"}},
      {{"--output", "f.json", "rest"}, "", "f.json", false, 5, {"rest"}},
  };
  for (const auto& c : cases) {
    // A new set for each row, so values set by one row cannot show up in the next.
    Fixture f;
    std::string label = ::testing::PrintToString(c.args);
    ASSERT_TRUE(f.fs.Parse(c.args).has_value()) << label;
    EXPECT_EQ(*f.uri, c.uri) << label;
    EXPECT_EQ(*f.out, c.out) << label;
    EXPECT_EQ(*f.force, c.force) << label;
    EXPECT_EQ(*f.index, c.index) << label;
    EXPECT_EQ(f.fs.Args(), c.rest) << label;
  }
}

TEST(FlagSet, Errors) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  // Unknown flags are named with one dash however they were typed, so --nope=1 reports -nope, but
  // a syntax error repeats the argument unchanged. Booleans have a wording of their own.
  const Case cases[] = {
      {{"-nope"}, "flag provided but not defined: -nope"},
      {{"--nope=1"}, "flag provided but not defined: -nope"},
      {{"---uri"}, "bad flag syntax: ---uri"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"-uri"}, "flag needs an argument: -uri"},
      {{"--index"}, "flag needs an argument: -index"},
      {{"--index=abc"}, "invalid value \"abc\" for flag -index: parse error"},
      {{"--index", "-1"}, "invalid value \"-1\" for flag -index: parse error"},
      {{"--index=99999999999999999999"}, "invalid value \"99999999999999999999\" for flag -index: value out of range"},
      {{"--force-new=yes"}, "invalid boolean value \"yes\" for -force-new: parse error"},
      {{"--force-new="}, "invalid boolean value \"\" for -force-new: parse error"},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto r = f.fs.Parse(c.args);
    ASSERT_FALSE(r.has_value()) << c.want;
    EXPECT_EQ(r.error().message(), c.want);
    // Ordinary failures must not match ErrHelp, or a caller could not tell a request for help from
    // a mistake.
    EXPECT_FALSE(Is(r.error(), ErrHelp));
  }
}

TEST(FlagSet, Help) {
  for (const char* arg : {"-h", "-help", "--help", "--h", "-help=1"}) {
    Fixture f;
    // The undefined -nope comes after the help flag: if parsing went on past help, its error would
    // replace ErrHelp.
    std::vector<std::string> args{"-uri", "a", arg, "-nope"};
    auto r = f.fs.Parse(args);
    ASSERT_FALSE(r.has_value()) << arg;
    EXPECT_TRUE(Is(r.error(), ErrHelp)) << arg;
  }
  // A defined flag named help is an ordinary flag.
  FlagSet fs("prog");
  bool* help = fs.Bool("help", false, "show help");
  std::vector<std::string> args{"--help"};
  ASSERT_TRUE(fs.Parse(args).has_value());
  EXPECT_TRUE(*help);
}

// The flags are defined out of order so that the expected text proves the sorting. The one-letter
// boolean has its help on the same line after a tab, and a line break inside a help text is
// followed by the same indent.
TEST(FlagSet, UsageSortedWithKindsAndDefaults) {
  FlagSet fs("kiv-create-chains");
  fs.String("zeta", "", "no default shown");
  fs.String("alpha", "a \"b\"", "quoted default");
  fs.Bool("x", false, "short bool");
  fs.Bool("on", true, "bool on\nsecond line");
  fs.Uint64("n", 0, "zero uint");
  fs.Uint64("count", 5, "uint with default");
  EXPECT_EQ(fs.Usage(),
            "Usage of kiv-create-chains:\n"
            "  -alpha string\n"
            "    \tquoted default (default \"a \\\"b\\\"\")\n"
            "  -count uint\n"
            "    \tuint with default (default 5)\n"
            "  -n uint\n"
            "    \tzero uint\n"
            "  -on\n"
            "    \tbool on\n"
            "    \tsecond line (default true)\n"
            "  -x\tshort bool\n"
            "  -zeta string\n"
            "    \tno default shown\n");
}

TEST(FlagSetDeathTest, Redefinition) {
  // The statement runs in a child process because it ends the process. The two definitions differ
  // in kind, which shows that the name alone decides the clash.
  EXPECT_DEATH(
      {
        FlagSet fs("p");
        fs.String("a", "", "");
        fs.Bool("a", false, "");
      },
      "flag redefined: a");
}

}  // namespace
}  // namespace kiv::flags
