/*
 * Checks the default logger's line format, level filter, handling of bad formats and output to
 * standard error. All but the last test log into a Capture, whose fixed clock and time zone let
 * whole lines be compared; the last uses the real clock and so matches a pattern.
 */
#include "qebdb/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <string>
#include <vector>

namespace kiv::qebdb {
namespace {

// A line logger that keeps its lines, at a fixed time in UTC.
struct Capture {
  // The sink holds this object's address, so a Capture must not be copied or moved while its
  // logger is in use. The time zone is set for the whole process and stays set after the test. The
  // fixed time is 2009/11/10 23:00:00 in UTC.
  Capture() {
    setenv("TZ", "UTC", 1);
    tzset();
    out = std::make_shared<lineLogger>(
        "vedada ", [this](std::string_view l) { lines.emplace_back(l); }, [] { return std::time_t{1257894000}; });
  }
  std::shared_ptr<lineLogger> out;
  std::vector<std::string> lines;
};

TEST(DefaultLog, LineFormat) {
  Capture c;
  defaultLog log(INFO, c.out);
  log.Infof("Set nextTxnTs to {}", fmt::make_format_args(7));
  log.Errorf("ends in a line feed\n", fmt::make_format_args());
  log.Warningf("", fmt::make_format_args());
  EXPECT_EQ(c.lines, (std::vector<std::string>{
                         "vedada 2009/11/10 23:00:00 INFO: Set nextTxnTs to 7\n",
                         "vedada 2009/11/10 23:00:00 ERROR: ends in a line feed\n",
                         "vedada 2009/11/10 23:00:00 WARNING: \n",
                     }));
}

TEST(DefaultLog, LevelFiltering) {
  struct Row {
    loggingLevel level;
    std::vector<std::string> words;  // what gets written, of Debugf, Infof, Warningf, Errorf
  };
  // Each row drops one more level from the front.
  const std::vector<Row> rows = {
      {DEBUG, {"DEBUG", "INFO", "WARNING", "ERROR"}},
      {INFO, {"INFO", "WARNING", "ERROR"}},
      {WARNING, {"WARNING", "ERROR"}},
      {ERROR, {"ERROR"}},
  };
  for (const Row& row : rows) {
    Capture c;
    defaultLog log(row.level, c.out);
    log.Debugf("m", fmt::make_format_args());
    log.Infof("m", fmt::make_format_args());
    log.Warningf("m", fmt::make_format_args());
    log.Errorf("m", fmt::make_format_args());
    std::vector<std::string> want;
    for (const auto& w : row.words) want.push_back("vedada 2009/11/10 23:00:00 " + w + ": m\n");
    EXPECT_EQ(c.lines, want) << "level " << row.level;
  }
}

TEST(DefaultLog, BadFormatIsLoggedNotThrown) {
  Capture c;
  defaultLog log(DEBUG, c.out);
  // Two placeholders but one argument, so formatting throws inside the logger.
  log.Infof("{} {}", fmt::make_format_args(1));
  ASSERT_EQ(c.lines.size(), 1u);
  EXPECT_THAT(c.lines[0], testing::StartsWith("vedada 2009/11/10 23:00:00 INFO: {} {} (bad log format"));
}

TEST(DefaultLog, WritesToStandardError) {
  testing::internal::CaptureStderr();
  defaultLogger(INFO)->Infof("hello {}", fmt::make_format_args("store"));
  // Below the level, so it must add nothing: the pattern has to match the entire output.
  defaultLogger(INFO)->Debugf("dropped", fmt::make_format_args());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(
      err, testing::MatchesRegex("vedada [0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} INFO: hello store\n"));
}

}  // namespace
}  // namespace kiv::qebdb
