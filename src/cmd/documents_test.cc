/*
 * Pins the documents byte for byte and checks what is left on disk, in the log and in the error
 * text after success and failure. Sample and kSampleJSON are a pair shared by the result tests, so
 * a change to one needs the matching change in the other. Tests that write files work in a
 * TempDir, and those that check file modes clear the umask around the call. The time tests set
 * their own zone, so the expected texts do not depend on the machine's.
 */
#include "cmd/documents.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>

#include "cmd/log.h"
#include "cmd/test_util.h"

namespace kiv::cmd {
namespace {

using testing::LogCapture;
using testing::ReadAll;
using testing::TempDir;

class ScopedTZ {
 public:
  // The member is initialised before the body runs, so tzset reads the zone just set; localtime_r
  // alone is not required to notice a changed TZ.
  explicit ScopedTZ(const char* tz) : env_("TZ", tz) { tzset(); }
  ~ScopedTZ() { tzset(); }

 private:
  testing::ScopedEnv env_;
};

// The rows are added as wyt, then tirva, against the byte order of the map, and the URI holds &, <
// and > to exercise the escaping.
result Sample() {
  result r;
  r.Env = "DevNet";
  r.URI = "http://127.0.0.1:9650/?a=1&b=<2>";
  r.ControlKey = "P-dev1qqqsyqcyq5rqwzqfpg9scrgwpugpzysn7hzdz9";
  r.VMID = "mgj786NP7uDwBCcq6YwThhaN8FLyybkCa4zBWTQbNgmK6k9A6";
  r.GeneratedAt = "2026-12-21T20:05:46Z";
  r.Chains["wyt"] = {"2Wn2", "xT5c", true};
  r.Chains["tirva"] = {"Nk7x", "2fQa", false};
  return r;
}

constexpr char kSampleJSON[] =
    "{\n"
    "  \"env\": \"DevNet\",\n"
    "  \"uri\": \"http://127.0.0.1:9650/?a=1\\u0026b=\\u003c2\\u003e\",\n"
    "  \"controlKey\": \"P-dev1qqqsyqcyq5rqwzqfpg9scrgwpugpzysn7hzdz9\",\n"
    "  \"vmId\": \"mgj786NP7uDwBCcq6YwThhaN8FLyybkCa4zBWTQbNgmK6k9A6\",\n"
    "  \"generatedAt\": \"2026-12-21T20:05:46Z\",\n"
    "  \"chains\": {\n"
    "    \"tirva\": {\n"
    "      \"networkId\": \"Nk7x\",\n"
    "      \"chainId\": \"2fQa\",\n"
    "      \"reused\": false\n"
    "    },\n"
    "    \"wyt\": {\n"
    "      \"networkId\": \"2Wn2\",\n"
    "      \"chainId\": \"xT5c\",\n"
    "      \"reused\": true\n"
    "    }\n"
    "  }\n"
    "}";

TEST(ResultDocument, Golden) {
  EXPECT_EQ(MarshalResult(Sample()), kSampleJSON);

  result empty;
  empty.Env = "e\xff\xe2\x80\xa8";  // invalid UTF-8 and a line separator
  // Empty fields are still written, and a result without chains gives {} on one line rather than a
  // missing key.
  EXPECT_EQ(MarshalResult(empty),
            "{\n"
            "  \"env\": \"e\\ufffd\\u2028\",\n"
            "  \"uri\": \"\",\n"
            "  \"controlKey\": \"\",\n"
            "  \"vmId\": \"\",\n"
            "  \"generatedAt\": \"\",\n"
            "  \"chains\": {}\n"
            "}");
}

TEST(ResultDocument, RFC3339) {
  const std::time_t t = 1798315546;  // 2026-12-26T20:05:46Z
  struct Case {
    const char* tz;
    const char* want;
  };
  // POSIX zone strings count hours west of UTC as positive, so IST-5:30 lies east: 20:05:46 plus
  // 5:30 is 01:35:46 on the next day. EST5 lies west and gives 15:05:46.
  const Case cases[] = {
      {"UTC0", "2026-12-26T20:05:46Z"},
      {"IST-5:30", "2026-12-27T01:35:46+05:30"},
      {"EST5", "2026-12-26T15:05:46-05:00"},
  };
  for (const auto& c : cases) {
    ScopedTZ tz(c.tz);
    EXPECT_EQ(FormatRFC3339(t), c.want) << c.tz;
  }
}

TEST(ToolLog, LineFormat) {
  ScopedTZ tz("UTC0");
  EXPECT_EQ(FormatLogLine(1798315546, "[devnet] hello"), "2026/12/26 20:05:46 [devnet] hello\n");
  // Time 0 in a zone 5:30 ahead of UTC reads 05:30:00, which shows that log lines use local time
  // and carry no offset.
  ScopedTZ east("IST-5:30");
  EXPECT_EQ(FormatLogLine(0, "x"), "1970/01/01 05:30:00 x\n");
}

TEST(WriteResult, StdoutGetsNewlineAndNoLogLine) {
  // Passing a stream of its own keeps the test's real standard output out of the check.
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  LogCapture log;
  ASSERT_TRUE(WriteResult(Sample(), "/dev/stdout", f).has_value());
  // A stream open for update needs a repositioning call between writing and reading, and the
  // reading must start at the first byte.
  std::rewind(f);
  std::string got;
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, f)) got.append(buf, n);
  std::fclose(f);
  EXPECT_EQ(got, std::string(kSampleJSON) + "\n");
  EXPECT_TRUE(log.lines.empty());
}

TEST(WriteResult, StdoutFailureIsReported) {
  // On Linux each write to this device fails with ENOSPC. The sample is small enough to be
  // buffered, so the failure may appear only at the flush inside WriteResult.
  std::FILE* full = std::fopen("/dev/full", "w");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  auto w = WriteResult(Sample(), "/dev/stdout", full);
  std::fclose(full);
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().message(), "write output: write /dev/stdout: no space left on device");
}

TEST(WriteResult, FileThroughTmpAndRename) {
  TempDir dir;
  const std::string out = dir.path() + "/result.json";
  // Existing contents make this a replacement, not just a creation.
  dir.Write("result.json", "old contents");
  // Only the exact text "/dev/stdout" is special.
  for (const std::string& path : {out, dir.path() + "/./result.json"}) {
    LogCapture log;
    // With the umask cleared, the mode on disk is exactly the one passed to open. It is restored
    // before the assertions, because a failed ASSERT leaves the test at once.
    mode_t old_mask = ::umask(0);
    auto w = WriteResult(Sample(), path);
    ::umask(old_mask);
    ASSERT_TRUE(w.has_value()) << w.error().message();
    EXPECT_EQ(ReadAll(out), kSampleJSON);  // no trailing newline
    EXPECT_FALSE(std::filesystem::exists(out + ".tmp"));
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // The log repeats the path as the caller wrote it, so the second pass expects the "/./" form
    // although both name the same file.
    EXPECT_EQ(log.lines, std::vector<std::string>{"wrote " + path});
  }
}

// The ".tmp" name is predictable: whatever is found there is removed and
// the file is created afresh, never written through.
TEST(WriteResult, StaleTmpIsReplacedNotFollowed) {
  TempDir dir;
  const std::string out = dir.path() + "/result.json";
  const std::string victim = dir.Write("victim", "keep me");
  struct Stale {
    const char* what;
    std::function<void()> plant;
  };
  const Stale stale[] = {
      {"a file left by an earlier run",
       [&] {
         // The text and the mode both differ from what is expected, so reusing the old file would
         // show as mode 0600 even if its contents were truncated.
         dir.Write("result.json.tmp", "an old, longer text that must not survive");
         ::chmod((out + ".tmp").c_str(), 0600);
       }},
      {"a link to another file", [&] { std::filesystem::create_symlink(victim, out + ".tmp"); }},
      {"a dangling link", [&] { std::filesystem::create_symlink(dir.path() + "/elsewhere", out + ".tmp"); }},
  };
  for (const auto& st : stale) {
    SCOPED_TRACE(st.what);
    st.plant();
    mode_t old_mask = ::umask(0);
    auto w = WriteResult(Sample(), out);
    ::umask(old_mask);
    ASSERT_TRUE(w.has_value()) << w.error().message();
    EXPECT_EQ(ReadAll(out), kSampleJSON);
    struct stat sb {};
    // Unlike stat, lstat reports a link itself, so a link renamed onto the result would fail the
    // regular-file check.
    ASSERT_EQ(::lstat(out.c_str(), &sb), 0);
    EXPECT_TRUE(S_ISREG(sb.st_mode));
    EXPECT_EQ(sb.st_mode & 0777, 0644u);
    // The plain exists check follows links and would miss a dangling one; symlink_status looks at
    // the name itself.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(out + ".tmp")));
    EXPECT_EQ(ReadAll(victim), "keep me");
    // Writing through the dangling link would have created this file.
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/elsewhere"));
  }
}

TEST(WriteResult, Failures) {
  TempDir dir;
  LogCapture log;
  // The target is a non-empty directory: the rename fails and the .tmp stays.
  const std::string out = dir.path() + "/taken";
  dir.Write("taken/inside", "x");
  auto r = WriteResult(Sample(), out);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "rename output: rename " + out + ".tmp " + out + ": is a directory");
  // The document was complete before the rename was tried, so the full text is still there under
  // the temporary name.
  EXPECT_EQ(ReadAll(out + ".tmp"), kSampleJSON);

  const std::string missing = dir.path() + "/no/such/dir/r.json";
  // Removing the old .tmp also meets a missing directory here, but ENOENT is accepted at that
  // step, so the error comes from the open that follows.
  auto w = WriteResult(Sample(), missing);
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().message(),
            "write output: open " + missing + ".tmp: no such file or directory");
  EXPECT_TRUE(log.lines.empty());
}

TEST(AliasesPatch, Golden) {
  std::map<std::string, chainRow> chains;
  // The IDs sort against the brands: aChain belongs to wyt and zChain to tirva, so the output
  // shows that chain IDs decide the order.
  chains["tirva"] = {"n1", "zChain", true};
  chains["wyt"] = {"n2", "aChain", false};
  EXPECT_EQ(AliasesPatch(brandSpecs(), chains),
            "{\n"
            "  \"data\": {\n"
            "    \"aliases.json\": \"{\\n      \\\"aChain\\\": [\\n        \\\"wyt\\\"\\n      ],\\n"
            "      \\\"zChain\\\": [\\n        \\\"tirva\\\"\\n      ]\\n    }\\n\"\n"
            "  }\n"
            "}\n");
}

TEST(AliasesPatch, SelectionRules) {
  std::map<std::string, chainRow> chains;
  chains["tirva"] = {"n1", "same", false};
  chains["tovra"] = {"n2", "same", false};  // a later brand replaces an earlier one
  chains["wyt"] = {"n3", "", false};        // no chain ID: left out
  chains["yinz"] = {"n4", "<&>", true};     // escaped inside, then escaped again
  auto patch = AliasesPatch(brandSpecs(), chains);
  EXPECT_EQ(patch,
            "{\n"
            "  \"data\": {\n"
            "    \"aliases.json\": \"{\\n      \\\"\\\\u003c\\\\u0026\\\\u003e\\\": [\\n        \\\"yinz\\\"\\n"
            "      ],\\n      \\\"same\\\": [\\n        \\\"tovra\\\"\\n      ]\\n    }\\n\"\n"
            "  }\n"
            "}\n");
  // Only brands of the (reduced) table count.
  std::vector<brandSpec> only{brandSpecs()[0]};
  // The first table row is tirva, so yinz must be absent although `chains` has a row for it.
  EXPECT_NE(AliasesPatch(only, chains).find("tirva"), std::string::npos);
  EXPECT_EQ(AliasesPatch(only, chains).find("yinz"), std::string::npos);
  // Without chains the inner document is {} and its newline, and the patch still carries the key.
  EXPECT_EQ(AliasesPatch(only, {}),
            "{\n  \"data\": {\n    \"aliases.json\": \"{}\\n\"\n  }\n}\n");
}

TEST(AliasesPatch, WriteAndApplyLine) {
  TempDir dir;
  const std::string path = dir.path() + "/patch.json";
  std::map<std::string, chainRow> chains{{"vimbo", {"n", "c", false}}};
  LogCapture log;
  ASSERT_TRUE(writeAliasesPatch(path, "TestNet", brandSpecs(), chains).has_value());
  EXPECT_EQ(ReadAll(path), AliasesPatch(brandSpecs(), chains));
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  // The environment goes into the namespace with its case unchanged, so TestNet gives kiv-TestNet.
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{
                "wrote aliases patch " + path,
                "APPLY: kubectl --context kiv-prod-k8s -n kiv-TestNet patch cm chain-aliases "
                "--type merge --patch-file " + path}));

  // The parent directory does not exist, so the open fails before either log line is reached.
  auto bad = writeAliasesPatch(dir.path() + "/none/p.json", "x", brandSpecs(), chains);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(),
            "write aliases patch: open " + dir.path() + "/none/p.json: no such file or directory");
  EXPECT_EQ(log.lines.size(), 2u);  // nothing logged for the failed write
}

}  // namespace
}  // namespace kiv::cmd
