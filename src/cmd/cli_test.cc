// Runs the built program for its exit statuses and exact fatal lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cmd/fake_kms.h"
#include "cmd/test_util.h"

namespace kiv::cmd {
namespace {

using testing::ReadAll;
using testing::TempDir;

// Eleven equal words and a twelfth that satisfies the BIP-39 checksum. Tests also search stderr
// for "abandon" to show that the phrase does not reach the log.
constexpr char kValidMnemonic[] =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

// What one run of the program left behind. status stays -1 if the program could not be started or
// did not exit normally, so a crash cannot pass for one of the expected statuses 0, 1 and 2.
struct Outcome {
  int status = -1;
  std::string out, err;
  // stderr split into lines, each log line's "YYYY/MM/DD HH:MM:SS " removed.
  std::vector<std::string> messages;
};

// Checks the shape alone: "9999/99/99 99:99:99 " would pass. The length test comes first so that
// the loop, and the caller's substr(20), stay within the line.
bool HasTimePrefix(std::string_view l) {
  if (l.size() < 20) return false;
  const char* shape = "dddd/dd/dd dd:dd:dd ";
  for (size_t i = 0; i < 20; ++i) {
    bool ok = shape[i] == 'd' ? (l[i] >= '0' && l[i] <= '9') : l[i] == shape[i];
    if (!ok) return false;
  }
  return true;
}

// Runs the program to its end and collects its status and output. Both streams go to files rather
// than pipes, so a long output cannot fill a pipe and block the child while waitpid waits for it.
// The child sees just the given environment plus TZ and the sanitizer settings, nothing else from
// the test's own; HOME, for one, is absent unless a test passes it.
Outcome Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  TempDir dir;
  const std::string out_path = dir.path() + "/out", err_path = dir.path() + "/err";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The program's path is argv[0] as well, and the usage heading that Help expects repeats it.
  std::vector<std::string> full{KIV_CREATE_CHAINS_BIN};
  full.insert(full.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  // argv holds pointers into these strings, so full must not change from here until the spawn. The
  // same goes for env_copy and envp, which is why every variable is added before the first pointer
  // is taken.
  for (auto& a : full) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_copy = env;
  env_copy.push_back("TZ=UTC");
  // The sanitizers' own settings pass through so a report shows up.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = std::getenv(name)) env_copy.push_back(std::string(name) + "=" + v);
  }
  for (auto& e : env_copy) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid;
  Outcome r;
  if (posix_spawn(&pid, KIV_CREATE_CHAINS_BIN, &fa, nullptr, argv.data(), envp.data()) != 0) {
    ADD_FAILURE() << "spawn failed";
    return r;
  }
  posix_spawn_file_actions_destroy(&fa);
  int ws = 0;
  waitpid(pid, &ws, 0);
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
  r.out = ReadAll(out_path);
  r.err = ReadAll(err_path);
  size_t start = 0;
  while (start < r.err.size()) {
    size_t nl = r.err.find('\n', start);
    // A last line without a newline still counts as a line.
    if (nl == std::string::npos) nl = r.err.size();
    std::string line = r.err.substr(start, nl - start);
    // Lines without a time prefix, such as usage text or a sanitizer report, can be found in err
    // but do not enter messages.
    if (HasTimePrefix(line)) r.messages.push_back(line.substr(20));
    start = nl + 1;
  }
  return r;
}

// Asking for help is a success: status 0, with the text on stderr and nothing on stdout. The
// undefined --nope after the help flag must have no effect, so parsing has to stop at the help
// flag.
TEST(ToolProgram, Help) {
  for (const char* flag : {"-h", "-help", "--help"}) {
    Outcome r = Spawn({"--uri", "http://x", flag, "--nope"}, {});
    EXPECT_EQ(r.status, 0) << flag;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("Usage of " KIV_CREATE_CHAINS_BIN ":\n  -apply-aliases string\n"))
        << r.err;
    // Alphabetical, with kinds and the non-empty defaults.
    size_t at = 0;
    // Each search starts where the previous name was found, so a flag listed out of order is not
    // found and fails the assertion. The newline after -force-new shows that a boolean flag is
    // listed without a kind.
    for (const char* name : {"-apply-aliases string", "-brands string", "-env string",
                             "-force-new\n", "-home string", "-hrp string", "-index uint",
                             "-mnemonic-file string", "-output string", "-uri string",
                             "-vm-id string"}) {
      size_t p = r.err.find(std::string("  ") + name, at);
      ASSERT_NE(p, std::string::npos) << name;
      at = p;
    }
    EXPECT_NE(r.err.find("(default 5)\n"), std::string::npos);
    EXPECT_NE(r.err.find("result JSON output path (default \"/dev/stdout\")\n"), std::string::npos);
    EXPECT_NE(r.err.find("(default \"mgj786NP7uDwBCcq6YwThhaN8FLyybkCa4zBWTQbNgmK6k9A6\")\n"),
              std::string::npos);
    // Defaults that are false or empty are left out of the usage text.
    EXPECT_EQ(r.err.find("(default false)"), std::string::npos);
    EXPECT_EQ(r.err.find("(default \"\")"), std::string::npos);
  }
}

// Errors in the flags themselves end with status 2 and put the usage text after the message,
// whereas the fatal errors in the later tests end with status 1 and a log line. Note that messages
// name a flag with one dash even when it was typed with two.
TEST(ToolProgram, BadCommandLine) {
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  const Case cases[] = {
      {{"--nope"}, "flag provided but not defined: -nope"},
      {{"--index=x"}, "invalid value \"x\" for flag -index: parse error"},
      {{"--force-new=maybe"}, "invalid boolean value \"maybe\" for -force-new: parse error"},
      {{"--uri"}, "flag needs an argument: -uri"},
  };
  for (const auto& c : cases) {
    Outcome r = Spawn(c.args, {});
    EXPECT_EQ(r.status, 2) << c.first_line;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(c.first_line + "\nUsage of ")) << r.err;
  }
}

TEST(ToolProgram, FatalLines) {
  TempDir dir;
  std::string bad_mnemonic = dir.Write("bad.txt", "one two three");
  const std::vector<std::string> base{"--uri", "http://127.0.0.1:1", "--env", "devnet"};
  // Appends a case's own arguments to the two required flags, so that the run gets past the first
  // check.
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> a = base;
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string fatal;
  };
  // The cases also fix the order of precedence. An empty --uri= counts as not given. The trailing
  // comma in "tirva," makes a second, empty brand name, which is refused. A bad mnemonic file is
  // fatal even though KIV_MNEMONIC holds a valid phrase, and a bad KIV_MNEMONIC is fatal even
  // though a key service is configured: a source that fails is not skipped in favour of the next.
  const Case cases[] = {
      {{}, {}, "--uri and --env are required (try --help)"},
      {{"--uri", "http://x"}, {}, "--uri and --env are required (try --help)"},
      {{"--env", "devnet", "--uri="}, {}, "--uri and --env are required (try --help)"},
      // Arguments after the first non-flag are ignored.
      {{"--uri", "u", "stop", "--env", "devnet"}, {}, "--uri and --env are required (try --help)"},
      {with({"--brands", "tirva,"}), {},
       "--brands: unknown brand \"\" (known: tirva,wyt,tovra,yinz,vimbo)"},
      {{"--uri", "u", "--env", "Staging"}, {},
       "resolve hrp: unknown env \"Staging\" (expected mainnet|testnet|devnet)"},
      {with({"--vm-id", "xyz"}), {}, ""},  // checked by prefix below
      {with({}), {},
       "load mnemonic: no mnemonic source: set --mnemonic-file, KIV_MNEMONIC env, or "
       "KMS_ENDPOINT+KMS_TOKEN env"},
      {with({"--mnemonic-file", bad_mnemonic}), {"KIV_MNEMONIC=" + std::string(kValidMnemonic)},
       "load mnemonic: file " + bad_mnemonic + ": invalid BIP-39 mnemonic"},
      {with({}), {"KIV_MNEMONIC=bad", "KMS_ENDPOINT=http://127.0.0.1:1", "KMS_TOKEN=t"},
       "load mnemonic: env KIV_MNEMONIC: invalid BIP-39 mnemonic"},
  };
  for (const auto& c : cases) {
    Outcome r = Spawn(c.args, c.env);
    std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 1) << label << r.err;
    EXPECT_EQ(r.out, "");
    // Has to be an ASSERT, because back() on an empty vector is undefined.
    ASSERT_FALSE(r.messages.empty()) << label << r.err;
    if (c.fatal.empty()) {
      // Just the start is compared here; the reason that follows the colon is left open.
      EXPECT_TRUE(r.messages.back().starts_with("invalid --vm-id \"xyz\": ")) << r.err;
    } else {
      EXPECT_EQ(r.messages.back(), c.fatal) << label;
    }
    // The fatal line is the last thing written.
    EXPECT_TRUE(r.err.ends_with(r.messages.back() + "\n")) << r.err;
  }
}

TEST(ToolProgram, FrontEndRunsUpToTheNode) {
  TempDir home;
  // The directory is spelled DevNet, as in --env, so the environment name must reach the path with
  // its case unchanged. The content is 10 bytes with its leading space and final newline, and the
  // log line below expects that raw size.
  const std::string tirva =
      home.Write("work/tirva/meridane/configs/genesis/DevNet/genesis.json", " {\"a\": 1}\n");
  const std::string wyt = home.Write("work/wyt/meridane/configs/genesis/DevNet/genesis.json", "[]");
  // Blank lines, spaces and a tab around the phrase must not keep it from being read as 12 words.
  const std::string mfile =
      home.Write("m.txt", std::string("\n\n  ") + kValidMnemonic + "\t\n\n");
  // Nothing listens on port 1: the node check fails silently, the balance query fatally.
  const std::string stop =
      "getBalance: failed to issue request after 3 retries: Post \"http://127.0.0.1:1/v1/P\": "
      "dial tcp 127.0.0.1:1: connect: connection refused";
  const std::string key5 = "P-dev165p98ssvpl46pw2j4j5l0k64aegt6wg3n59w9f";

  Outcome r = Spawn({"--uri", "http://127.0.0.1:1", "--env", "DevNet", "--home", home.path() + "/",
                     "--brands", " Tirva , WYT ", "--index", "4294967301"},
                    {"KIV_MNEMONIC=" + std::string(kValidMnemonic), "HOME=/nonexistent"});
  // The index given above is 4294967301, or 2^32 + 5, and the expected path ends in 5: just the
  // low 32 bits count. The brand names match despite their case and spaces, while the log repeats
  // the list with its outer spaces trimmed. HOME points to a directory that does not exist, so the
  // genesis files can load just through --home.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  const std::vector<std::string> front{
      "brand subset: Tirva , WYT",
      "[DevNet] loaded mnemonic from env KIV_MNEMONIC (12 words)",
      "[DevNet] funding key m/44'/9000'/0'/0/5 -> " + key5,
      "[DevNet] tirva genesis loaded (10 bytes) from " + tirva,
      "[DevNet] wyt genesis loaded (2 bytes) from " + wyt,
  };
  // More than six messages means the five front lines, at least one line from the RPC client and
  // the fatal line. Without this check the loop below could pass without looking at anything.
  ASSERT_GT(r.messages.size(), front.size() + 1) << r.err;
  EXPECT_EQ(std::vector<std::string>(r.messages.begin(), r.messages.begin() + 5), front);
  // Between the inputs and the fatal line only the JSON-RPC client speaks.
  for (size_t i = front.size(); i + 1 < r.messages.size(); ++i) {
    EXPECT_EQ(r.messages[i].rfind("[RPC", 0), 0u) << r.messages[i];
  }
  EXPECT_EQ(r.messages.back(), stop);
  EXPECT_EQ(r.err.find("abandon"), std::string::npos);

  // The file wins over the variable; --hrp replaces the environment table.
  r = Spawn({"--uri", "http://127.0.0.1:1", "--env", "DevNet", "--hrp", "kiv", "--mnemonic-file",
             mfile, "-brands=wyt", "--home=" + home.path()},
            {"KIV_MNEMONIC=not valid"});
  EXPECT_EQ(r.status, 1);
  ASSERT_GE(r.messages.size(), 3u) << r.err;
  // KIV_MNEMONIC holds an invalid phrase in this run, so reading it at all would have been fatal.
  // The first message, at index 0, is the brand subset line.
  EXPECT_EQ(r.messages[1], "[DevNet] loaded mnemonic from file " + mfile + " (12 words)");
  // No --index was given, so this is the default of 5 and the same key as in the first run. The
  // address differs from key5 in its prefix and in the last six characters, the bech32 checksum,
  // which covers the prefix too.
  EXPECT_EQ(r.messages[2],
            "[DevNet] funding key m/44'/9000'/0'/0/5 -> P-kiv165p98ssvpl46pw2j4j5l0k64aegt6wg33yly4v");
  EXPECT_EQ(r.messages.back(), stop);
}

// Follows the search for genesis files from no home directory at all, through HOME, to --home.
// Every run stops before the node is contacted, so "u" will do as the URI.
TEST(ToolProgram, HomeAndGenesisFatalLines) {
  TempDir home;
  const std::string env_m = "KIV_MNEMONIC=" + std::string(kValidMnemonic);
  const std::string tirva = home.path() + "/work/tirva/meridane/configs/genesis/devnet/genesis.json";
  const std::string wyt = home.path() + "/work/wyt/meridane/configs/genesis/devnet/genesis.json";
  // wyt is named first on purpose: the expected messages show that brands load in the program's
  // own order, not in that of the flag.
  const std::vector<std::string> base{"--uri", "u", "--env", "devnet", "--brands", "wyt,tirva"};
  auto with_home = base;
  with_home.insert(with_home.end(), {"--home", home.path()});

  Outcome r = Spawn(base, {env_m});  // no HOME at all
  EXPECT_EQ(r.status, 1);
  ASSERT_FALSE(r.messages.empty());
  EXPECT_EQ(r.messages.back(), "user home: $HOME is not defined");

  r = Spawn(base, {env_m, "HOME=" + home.path()});
  EXPECT_EQ(r.status, 1);
  ASSERT_FALSE(r.messages.empty());
  // Neither genesis file exists yet, and the error names tirva, the first one tried.
  EXPECT_EQ(r.messages.back(),
            "[tirva] read genesis " + tirva + ": open " + tirva + ": no such file or directory");

  home.Write("work/tirva/meridane/configs/genesis/devnet/genesis.json", "{}");
  // Two JSON values in a row: the first is valid alone, but the file must hold exactly one.
  home.Write("work/wyt/meridane/configs/genesis/devnet/genesis.json", "{} {}");
  // HOME is not set in this run, so --home alone has to be enough.
  r = Spawn(with_home, {env_m});
  EXPECT_EQ(r.status, 1);
  ASSERT_FALSE(r.messages.empty());
  EXPECT_EQ(r.messages.back(), "[wyt] genesis " + wyt + ": invalid JSON");
  // tirva comes first in the table and was loaded before wyt failed.
  EXPECT_EQ(r.messages[r.messages.size() - 2],
            "[devnet] tirva genesis loaded (2 bytes) from " + tirva);
}

// Outputs that could not be written end the run among the input checks,
// before the node hears of it: no chain is paid for in vain.
TEST(ToolProgram, OutputsCheckedBeforeTheNode) {
  TempDir home;
  const std::string wyt = home.Write("work/wyt/meridane/configs/genesis/devnet/genesis.json", "{}");
  const std::vector<std::string> base{"--uri", "http://127.0.0.1:1", "--env", "devnet", "--brands", "wyt",
                                      "--home", home.path()};
  const std::string env_m = "KIV_MNEMONIC=" + std::string(kValidMnemonic);
  struct Case {
    std::vector<std::string> extra;
    std::string fatal;
  };
  // The null device accepts writes and the directory exists, yet both are refused because an
  // output has to be a regular file. The aliases path fails on its parent directory, which the
  // program is expected to report rather than create.
  const Case cases[] = {
      {{"--output", "/dev/null"}, R"(invalid --output "/dev/null": not a regular file (a device))"},
      {{"--output", home.path()}, "invalid --output \"" + home.path() + "\": not a regular file (a directory)"},
      {{"--apply-aliases", home.path() + "/none/p.json"},
       "invalid --apply-aliases \"" + home.path() + "/none/p.json\": directory " + home.path() +
           "/none: no such file or directory"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = base;
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    Outcome r = Spawn(args, {env_m});
    EXPECT_EQ(r.status, 1) << r.err;
    ASSERT_GE(r.messages.size(), 2u) << r.err;
    EXPECT_EQ(r.messages.back(), c.fatal);
    // The message just before the fatal one is the genesis line, which places the output check
    // after the inputs have loaded.
    EXPECT_EQ(r.messages[r.messages.size() - 2], "[devnet] wyt genesis loaded (2 bytes) from " + wyt);
    // The client's log lines start with "[RPC", so finding none shows that no request was logged.
    EXPECT_EQ(r.err.find("[RPC"), std::string::npos) << r.err;
  }
}

// With neither a mnemonic file nor KIV_MNEMONIC, the phrase comes from the key service, played
// here by a local fake. The first run gets a refusal and the second a valid secret.
TEST(ToolProgram, KeyServiceSource) {
  testing::FakeKMS kms;
  TempDir home;
  // This brand keeps its genesis under genesis/networks, unlike tirva and wyt, whose files lie
  // under meridane/configs/genesis.
  home.Write("work/vimbo/genesis/networks/testnet/genesis.json", "{}");
  const std::vector<std::string> args{"--uri", "http://127.0.0.1:1", "--env", "testnet",
                                      "--brands", "vimbo", "--home", home.path()};
  // The log line expected below shows the endpoint without these two extra slashes, so they have
  // to be trimmed.
  const std::vector<std::string> env{"KMS_ENDPOINT=" + kms.url() + "//", "KMS_TOKEN=tok-123"};

  kms.Reply(403, "access denied\n");
  Outcome r = Spawn(args, env);
  EXPECT_EQ(r.status, 1);
  ASSERT_FALSE(r.messages.empty());
  // The body of the refusal becomes part of the message, without its final newline.
  EXPECT_EQ(r.messages.back(), "load mnemonic: kms fetch: kms http 403: access denied");

  // The phrase sits in the nested field secret.value of the reply.
  kms.Reply(200, std::string(R"({"secret":{"value":")") + kValidMnemonic + "\"}}");
  r = Spawn(args, env);
  EXPECT_EQ(r.status, 1);
  ASSERT_GE(r.messages.size(), 4u) << r.err;
  EXPECT_EQ(r.messages[0], "brand subset: vimbo");
  EXPECT_EQ(r.messages[1],
            "[testnet] loaded mnemonic from KMS " + kms.url() + " kiv/testnet/staking[mnemonic] (12 words)");
  // The same key as in the earlier tests, now with the testnet prefix and so another checksum.
  EXPECT_EQ(r.messages[2],
            "[testnet] funding key m/44'/9000'/0'/0/5 -> P-test165p98ssvpl46pw2j4j5l0k64aegt6wg3z5tkep");
  EXPECT_EQ(kms.auth(), "Bearer tok-123");
  // The token was sent in the request header, as the line above confirms, but neither it nor the
  // phrase may show up in the log.
  EXPECT_EQ(r.err.find("tok-123"), std::string::npos);
  EXPECT_EQ(r.err.find("abandon"), std::string::npos);
}

}  // namespace
}  // namespace kiv::cmd
