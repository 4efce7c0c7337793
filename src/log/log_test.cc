/*
 * Checks the logger by comparing whole output lines, and the JSON encoders and level parser by
 * tables of input and expected text. The fixture points the default logger and a plain logger at
 * one in-memory Capture, freezes the clock and sets the zone to UTC, so that lines are
 * reproducible byte for byte. Tests log something and then call Line, which expects exactly one
 * captured line and removes it. Because the settings under test are process-wide, TearDown puts
 * them back after each fixture test.
 */
#include "log/log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "ids/id.h"
#include "log/internal/json/encoder.h"
#include "log/logger.h"

namespace kiv::log {
namespace {

inline constexpr Sentinel ErrNotLogged{"not logged"};

// Keeps a copy of each write, since the view passed in need not outlive the call. The two vectors
// grow together, but Line empties only the lines, so their indexes do not stay aligned;
// levels.back() is still the level of the latest write.
class Capture final : public LevelWriter {
 public:
  Result<size_t> Write(std::string_view p) override { return WriteLevel(NoLevel, p); }
  Result<size_t> WriteLevel(Level l, std::string_view p) override {
    lines.emplace_back(p);
    levels.push_back(l);
    return p.size();
  }
  std::vector<std::string> lines;
  std::vector<Level> levels;
};

// Both entry points fail with the same text, so WriteFailure does not depend on which one the
// logger calls.
class Failing final : public LevelWriter {
 public:
  Result<size_t> Write(std::string_view) override { return Fail(Error::New("disk full")); }
  Result<size_t> WriteLevel(Level, std::string_view) override { return Fail(Error::New("disk full")); }
};

// 2024-11-25T16:00:00Z
timer::Time FixedNow() { return timer::Unix(1732550400, 123456789); }

class LogTest : public testing::Test {
 protected:
  void SetUp() override {
    // Times are formatted in the local zone, and tzset makes the C library take up the changed
    // variable. Doing this for each test also undoes a zone that an earlier test left behind.
    setenv("TZ", "UTC", 1);
    tzset();
    savedNow_ = TimestampFunc;
    TimestampFunc = FixedNow;
    savedDefault_ = defaultLogger;
    out_ = std::make_shared<Capture>();
    // This logger drops debug lines and adds the time; plain_ below does neither by itself, so its
    // expected lines are shorter.
    defaultLogger = NewStartupLogger(out_);
    // A plain logger over the same capture: level trace, no time member.
    plain_ = New(std::shared_ptr<LevelWriter>(out_));
  }
  void TearDown() override {
    TimestampFunc = savedNow_;
    defaultLogger = savedDefault_;
    // These settings go back to fixed values instead of saved ones, so a test that changes a
    // further global has to restore it itself or add it here.
    gLevel.store(0);
    DurationFieldInteger = false;
    DurationFieldFormat = "float";
    TimeFieldFormat = kTimeFormatRFC3339;
    ErrorHandler = nullptr;
  }

  // The one line written since the last call, without its newline.
  std::string Line() {
    // A fatal assertion cannot be used in a function that returns a value, so an empty capture is
    // reported here and then answered with a placeholder instead of calling back() on an empty
    // vector.
    EXPECT_EQ(out_->lines.size(), 1u);
    if (out_->lines.empty()) return "<none>";
    std::string l = out_->lines.back();
    out_->lines.clear();
    EXPECT_EQ(l.back(), '\n');
    l.pop_back();
    return l;
  }

  std::shared_ptr<Capture> out_;
  // Held as the concrete class, not as LoggerPtr, so that the tests get at its full set of
  // methods.
  std::shared_ptr<logger> plain_;
  LoggerPtr savedDefault_;
  timer::Time (*savedNow_)() = nullptr;
};

// Fixes the member order: level first, then the arguments, then the time, then the message. The
// time follows the arguments because a hook adds it when the event is finished.
TEST_F(LogTest, StartupLoggerShape) {
  Info("hello");
  EXPECT_EQ(Line(), R"({"level":"info","time":"2024-11-25T16:00:00Z","message":"hello"})");
  Warn("w", "k", 1);
  EXPECT_EQ(Line(), R"({"level":"warn","k":1,"time":"2024-11-25T16:00:00Z","message":"w"})");
  Error("e");
  EXPECT_EQ(Line(), R"({"level":"error","time":"2024-11-25T16:00:00Z","message":"e"})");
  // Line has emptied the captured lines by now, but the recorded levels are still there.
  EXPECT_EQ(out_->levels.back(), ErrorLevel);
  // An empty message adds no member.
  Info("");
  EXPECT_EQ(Line(), R"({"level":"info","time":"2024-11-25T16:00:00Z"})");
}

TEST_F(LogTest, DisabledDebugWritesNothing) {
  Debug("quiet", "a", 1, "b", "two");
  EXPECT_TRUE(out_->lines.empty());
  // A dropped event converts to false, which is what the logging templates test before they look
  // at an argument.
  EXPECT_FALSE(defaultLogger->DebugEvent());
}

// 16:00 UTC is 21:30 at +05:30 and 08:00 at -08:00, the winter offset of the second zone. This
// covers a half-hour offset and a negative one.
TEST_F(LogTest, TimeZoneOffset) {
  setenv("TZ", "Asia/Kolkata", 1);
  tzset();
  Info("m");
  EXPECT_EQ(Line(), R"({"level":"info","time":"2024-11-25T21:30:00+05:30","message":"m"})");
  setenv("TZ", "America/Los_Angeles", 1);
  tzset();
  Info("m");
  EXPECT_EQ(Line(), R"({"level":"info","time":"2024-11-25T08:00:00-08:00","message":"m"})");
}

// Has a String method and is no error or object, so it is logged by its text.
struct Stringy {
  std::string String() const { return "str!"; }
};

class Obj final : public LogObjectMarshaler {
 public:
  // With false the object writes no members, which must give {} and not null.
  explicit Obj(bool members) : members_(members) {}
  void MarshalLogObject(Event& e) const override {
    if (members_) e.Str("a", "b").Int("n", -3);
  }

 private:
  bool members_;
};

TEST_F(LogTest, KeyValueArguments) {
  // The typed null pointers differ in effect: a null error or a null Stringy drops its key as
  // well, whereas a null Obj is written as null, like a bare nullptr.
  const kiv::Error* nullErr = nullptr;
  const Stringy* nullStringy = nullptr;
  kiv::Error err = kiv::Error::New("boom");
  kiv::Error empty = kiv::Error::New("");
  Stringy st;
  Obj full(true), none(false);
  const Obj* nullObj = nullptr;
  std::vector<uint8_t> bytes = {'h', 'i', 0x01};
  std::vector<int> ints = {1, 2};

  // The calls are stored and run later in the loop. They capture the locals above by reference, so
  // those must be declared before the table and live as long as it does.
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* want;
  };
  std::vector<Case> cases = {
      {"trailing value dropped", [&] { plain_->Info("m", "k", 1, "lone"); },
       R"({"level":"info","k":1,"message":"m"})"},
      {"non-key skipped", [&] { plain_->Info("m", 42, "k", "v"); },
       R"({"level":"info","k":"v","message":"m"})"},
      {"field replaces key", [&] { plain_->Info("m", "key", Field("x", 2)); },
       R"({"level":"info","x":2,"message":"m"})"},
      {"null error adds nothing", [&] { plain_->Info("m", "err", nullErr, "k", 1); },
       R"({"level":"info","k":1,"message":"m"})"},
      {"missing value is null", [&] { plain_->Info("m", "k", nullptr); },
       R"({"level":"info","k":null,"message":"m"})"},
      {"error text", [&] { plain_->Info("m", "err", err); },
       R"({"level":"info","err":"boom","message":"m"})"},
      {"empty error text", [&] { plain_->Info("m", "err", empty); },
       R"({"level":"info","err":"","message":"m"})"},
      {"text form", [&] { plain_->Info("m", "s", st, "n", nullStringy, "id", ids::PChainID); },
       R"({"level":"info","s":"str!","id":"11111111111111111111111111111111P","message":"m"})"},
      {"scalars",
       [&] {
         // The largest uint64_t would lose digits if integers passed through a double; the
         // expected line shows all twenty.
         plain_->Info("m", "b", true, "i8", int8_t{-8}, "u16", uint16_t{16}, "i64", int64_t{-1},
                      "u64", std::numeric_limits<uint64_t>::max());
       },
       R"({"level":"info","b":true,"i8":-8,"u16":16,"i64":-1,"u64":18446744073709551615,"message":"m"})"},
      {"bytes", [&] { plain_->Info("m", "raw", bytes); },
       R"({"level":"info","raw":"hi\u0001","message":"m"})"},
      {"duration and time",
       [&] { plain_->Info("m", "d", std::chrono::microseconds(250), "t", timer::Unix(0)); },
       R"({"level":"info","d":0.25,"t":"1970-01-01T00:00:00Z","message":"m"})"},
      {"other values via JSON", [&] { plain_->Info("m", "v", ints); },
       R"({"level":"info","v":[1,2],"message":"m"})"},
      {"objects",
       [&] { plain_->Info("m", "o", full, "e", none, "z", nullObj); },
       R"({"level":"info","o":{"a":"b","n":-3},"e":{},"z":null,"message":"m"})"},
      {"repeated key", [&] { plain_->Info("m", "k", 1, "k", 2); },
       R"({"level":"info","k":1,"k":2,"message":"m"})"},
      {"float32 in a field goes through the JSON writer",
       [&] { plain_->Info("m", Field("f", 0.1f), Field("nan", std::nanf(""))); },
       R"({"level":"info","f":0.1,"nan":"marshaling error: json: unsupported value: NaN","message":"m"})"},
      {"float32 argument", [&] { plain_->Info("m", "f", std::nanf("")); },
       R"({"level":"info","f":"NaN","message":"m"})"},
      {"sentinel", [&] { plain_->Info("m", "err", ErrNotLogged); },
       R"({"level":"info","err":"not logged","message":"m"})"},
  };
  for (const auto& c : cases) {
    // Drops whatever a failed case left behind, so that one failure does not spread to the next
    // case.
    out_->lines.clear();
    c.call();
    EXPECT_EQ(Line(), c.want) << c.name;
  }
}

TEST_F(LogTest, Escapes) {
  // Each invalid byte gets its own replacement: ED A0 80 encodes a surrogate, which UTF-8 forbids,
  // and gives three. EF BF BD is the valid encoding of U+FFFD itself and is copied raw, not
  // escaped. Some literals are split in two because a hex escape would otherwise take in the
  // letter after it, as in \x01 followed by d.
  const struct {
    std::string in;
    const char* want;
  } cases[] = {
      {"plain <&> text", R"("plain <&> text")"},
      {"q\"b\\t\tc\x01" "d\x7f", R"("q\"b\\t\tc\u0001d\u007f")"},
      {"\b\f\n\r", R"("\b\f\n\r")"},
      {"\xff", R"("\ufffd")"},
      {"a\xff" "b\xc3", R"("a\ufffdb\ufffd")"},
      {"\xc3\xa9", "\"\xc3\xa9\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
      {"\xe2\x80\xa8", "\"\xe2\x80\xa8\""},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"", R"("")"},
  };
  for (const auto& c : cases) {
    std::string got;
    internal::json::Encoder::AppendString(got, c.in);
    EXPECT_EQ(got, c.want);
  }
  // Keys are escaped the same way.
  plain_->InfoEvent().Str("k\"\t", "v").Msg("");
  EXPECT_EQ(Line(), R"({"level":"info","k\"\t":"v"})");
}

TEST_F(LogTest, Floats) {
  // The rows sit on both sides of the notation limits: 0.000001 and 1e20 stay in fixed form, 1e-7
  // and 1e21 switch to an exponent, which has no padding zero. The extremes of double are
  // included, and the largest float must come out as 3.4028235e+38 when asked for at 32 bits.
  const struct {
    double v;
    int bits;
    const char* want;
  } cases[] = {
      {std::nan(""), 64, "\"NaN\""},
      {std::numeric_limits<double>::infinity(), 64, "\"+Inf\""},
      {-std::numeric_limits<double>::infinity(), 64, "\"-Inf\""},
      {0.0000001, 64, "1e-7"},
      {1e21, 64, "1e+21"},
      {1.5e21, 64, "1.5e+21"},
      {123.5, 64, "123.5"},
      {0, 64, "0"},
      {-0.5, 64, "-0.5"},
      {0.000001, 64, "0.000001"},
      {1.2345678901234567e20, 64, "123456789012345670000"},
      {1e20, 64, "100000000000000000000"},
      {1.7976931348623157e308, 64, "1.7976931348623157e+308"},
      {5e-324, 64, "5e-324"},
      {1.5e-10, 64, "1.5e-10"},
      {0.1f, 32, "0.1"},
      {1e-7f, 32, "1e-7"},
      {16777216.0f, 32, "16777216"},
      {3.4028234663852886e38, 32, "3.4028235e+38"},
      {1e20f, 32, "100000000000000000000"},
  };
  for (const auto& c : cases) {
    std::string got;
    internal::json::Encoder::AppendFloat(got, c.v, c.bits, -1);
    EXPECT_EQ(got, c.want) << c.v << "/" << c.bits;
  }
  // The same float goes in twice. Float32 finds the shortest digits that identify a float, 0.1;
  // Float64 sees the widened value and needs 0.10000000149011612 to identify it.
  plain_->InfoEvent().Float32("f", 0.1f).Float64("d", 0.1f).Msg("");
  EXPECT_EQ(Line(), R"({"level":"info","f":0.1,"d":0.10000000149011612})");
  std::string fixed;
  // A precision other than -1 sets the number of digits after the point.
  internal::json::Encoder::AppendFloat(fixed, 1.0 / 3, 64, 3);
  EXPECT_EQ(fixed, "0.333");
}

TEST_F(LogTest, Durations) {
  // The unit is one millisecond, so 250,000 ns is 0.25. The integer form truncates toward zero:
  // 1,500,999 gives 1 and -1,500,999 gives -1, not -2. An unknown format behaves like "float".
  const struct {
    int64_t ns;
    const char* format;
    bool useInt;
    const char* want;
  } cases[] = {
      {1'500'000'000, "float", false, "1500"},
      {250'000, "float", false, "0.25"},
      {1'500'000'000, "float", true, "1500"},
      {1'500'999, "int", false, "1"},
      {-1'500'999, "int", false, "-1"},
      {1'500'000'000, "string", false, R"("1.5s")"},
      {1'500'000'000, "other", false, "1500"},
  };
  for (const auto& c : cases) {
    std::string got;
    internal::json::Encoder::AppendDuration(got, c.ns, 1'000'000, c.format, c.useInt, -1);
    EXPECT_EQ(got, c.want) << c.ns << " " << c.format;
  }
  // The lowest int64_t is the delicate row, since its magnitude does not fit in an int64_t and a
  // plain negation would overflow. 3,723.5 seconds splits into 3,600 + 120 + 3.5, hence 1h2m3.5s.
  const struct {
    int64_t ns;
    const char* want;
  } texts[] = {
      {0, "0s"},
      {1, "1ns"},
      {1'500, "1.5\xC2\xB5s"},
      {1'500'000, "1.5ms"},
      {120'000'000'000, "2m0s"},
      {3'723'500'000'000, "1h2m3.5s"},
      {-1'500'000'000, "-1.5s"},
      {std::numeric_limits<int64_t>::min(), "-2562047h47m16.854775808s"},
  };
  for (const auto& t : texts) EXPECT_EQ(internal::json::DurationString(t.ns), t.want) << t.ns;
}

TEST_F(LogTest, Times) {
  // The fraction is chosen so that rounding would show: 987,654,321 ns must give 987 milliseconds
  // and 987654 microseconds, both cut off.
  timer::Time t = timer::Unix(1732550400, 987654321);
  const struct {
    const char* format;
    const char* want;
  } cases[] = {
      {"", "1732550400"},
      {"UNIXMS", "1732550400987"},
      {"UNIXMICRO", "1732550400987654"},
      {"UNIXNANO", "1732550400987654321"},
      {"2006-01-02T15:04:05Z07:00", R"("2024-11-25T16:00:00Z")"},
      {"2006-01-02T15:04:05.000Z07:00", R"("2024-11-25T16:00:00.987Z")"},
      {"Mon Jan _2 15:04:05 2006", R"("Mon Nov 25 16:00:00 2024")"},
  };
  for (const auto& c : cases) {
    std::string got;
    internal::json::Encoder::AppendTime(got, t, c.format);
    EXPECT_EQ(got, c.want) << c.format;
  }
  // The event's Time method takes its format from this setting, unlike the direct encoder calls
  // above; TearDown restores it.
  TimeFieldFormat = "UNIXMS";
  plain_->InfoEvent().Time("t", t).Msg("");
  EXPECT_EQ(Line(), R"({"level":"info","t":1732550400987})");
}

TEST_F(LogTest, ObjectsAndErrors) {
  // A null object still writes its key with null, but a null error leaves out the key too.
  plain_->InfoEvent().Object("o", nullptr).AnErr("e", nullptr).Msg("m");
  EXPECT_EQ(Line(), R"({"level":"info","o":null,"message":"m"})");
}

// A line has to pass the logger's own level and the global one. The plain logger accepts trace
// (-1), yet the global level 0 drops it until it is lowered to -1. Raising it to 3 then drops warn
// (2).
TEST_F(LogTest, GlobalLevelDropsTrace) {
  ASSERT_EQ(plain_->GetLevel(), TraceLevel);
  plain_->Trace("t");
  EXPECT_TRUE(out_->lines.empty());
  gLevel.store(-1);
  plain_->Trace("t");
  EXPECT_EQ(Line(), R"({"level":"trace","message":"t"})");
  gLevel.store(3);
  plain_->Warn("w");
  EXPECT_TRUE(out_->lines.empty());
}

// The returned count includes the newline that is trimmed from the message, so a caller that
// checks for short writes sees a full one: 6 for "hello" and its newline. A lone newline leaves an
// empty message and therefore an empty object.
TEST_F(LogTest, WriteLogsWithoutLevel) {
  auto n = plain_->Write("hello\n");
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 6u);
  EXPECT_EQ(Line(), R"({"message":"hello"})");
  EXPECT_EQ(*defaultLogger->Write("x"), 1u);
  EXPECT_EQ(Line(), R"({"time":"2024-11-25T16:00:00Z","message":"x"})");
  EXPECT_EQ(*plain_->Write("\n"), 1u);
  EXPECT_EQ(Line(), "{}");
}

TEST_F(LogTest, Enabled) {
  // The default logger's limit is info, so the answer flips between -4, which maps to debug, and
  // -3, which maps to info.
  const struct {
    int s;
    bool onDefault;
  } cases[] = {{-8, false}, {-5, false}, {-4, false}, {-3, true}, {0, true},
               {4, true},   {8, true},   {12, true}};
  for (const auto& c : cases) EXPECT_EQ(defaultLogger->Enabled(nullptr, c.s), c.onDefault) << c.s;
  auto warn = plain_->Level(WarnLevel);
  EXPECT_FALSE(warn->Enabled(nullptr, 0));
  EXPECT_TRUE(warn->Enabled(nullptr, 4));
}

TEST_F(LogTest, NoopLogger) {
  // The pointer is null until the logger's Init has run, so this stops the test before the calls
  // below go through it.
  ASSERT_NE(noopSingleton, nullptr);
  EXPECT_EQ(disabledLogger, noopSingleton);
  EXPECT_TRUE(noopSingleton->IsZero());
  EXPECT_FALSE(noopSingleton->InfoEvent());
  EXPECT_FALSE(noopSingleton->Enabled(nullptr, 12));
  // The count is that of the input although nothing is written, so callers do not take the discard
  // for an error.
  EXPECT_EQ(*noopSingleton->Write("abc"), 3u);
  noopSingleton->Info("x", "k", 1);
  EXPECT_FALSE(plain_->IsZero());
  // The explicit pointer type picks the LevelWriter overload; a logger without a writer counts as
  // zero.
  EXPECT_TRUE(New(std::shared_ptr<LevelWriter>())->IsZero());
}

// Deriving must leave the parent as it was, which the last line of the test checks on plain_ after
// two loggers have been made from it.
TEST_F(LogTest, DerivedLoggers) {
  const Arg args[] = {MakeArg("svc"), MakeArg("db"), MakeArg("n"), MakeArg(2)};
  auto l = plain_->New(args);
  l->Info("m", "k", "v");
  EXPECT_EQ(Line(), R"({"level":"info","svc":"db","n":2,"k":"v","message":"m"})");
  // The context comes first even without a level member.
  l->LogEvent().Msg("x");
  EXPECT_EQ(Line(), R"({"svc":"db","n":2,"message":"x"})");
  // The time comes after the context member because Timestamp adds a hook and no encoded text.
  auto c = plain_->With().Str("a", "b").Timestamp().Logger();
  c->Info("m");
  EXPECT_EQ(Line(), R"({"level":"info","a":"b","time":"2024-11-25T16:00:00Z","message":"m"})");
  plain_->Info("unchanged");
  EXPECT_EQ(Line(), R"({"level":"info","message":"unchanged"})");
}

// Adds a member of its own, so a test can see in the output that the hook ran, and before the
// message was appended.
class CountingHook final : public Hook {
 public:
  void Run(Event& e, Level, std::string_view msg) override {
    ++runs;
    last = std::string(msg);
    e.Str("hooked", "yes");
  }
  int runs = 0;
  std::string last;
};

TEST_F(LogTest, DisabledLevelEventRunsHooksAndCallback) {
  auto hook = std::make_shared<CountingHook>();
  std::shared_ptr<Hook> hooks[] = {hook};
  // Hook returns the interface pointer, and newEvent is called on the concrete class.
  auto l = std::static_pointer_cast<logger>(plain_->Hook(hooks));
  std::string done;
  // Disabled is 7, higher than both limits, so the level test lets the event through. It must then
  // run the hook and the callback with the message but write no line.
  Event e = l->newEvent(Disabled, [&](std::string_view m) { done = std::string(m); });
  ASSERT_TRUE(e);
  e.Msg("bye");
  EXPECT_TRUE(out_->lines.empty());
  EXPECT_EQ(hook->runs, 1);
  EXPECT_EQ(done, "bye");
  l->Info("m");
  EXPECT_EQ(Line(), R"({"level":"info","hooked":"yes","message":"m"})");
}

TEST_F(LogTest, LargeBuffersAreNotPooled) {
  // Leaves at least one recycled event in the pool, so the drop by one below can be observed.
  plain_->Info("warm");
  out_->lines.clear();
  size_t before = detail::PooledEvents();
  ASSERT_GE(before, 1u);
  plain_->Info("big", "v", std::string(70'000, 'x'));
  // The 40 bytes are everything around the value: 16 up to the comma after the level, 7 for the
  // key, its quotes and comma, 16 for the message and closing brace, and the newline.
  EXPECT_EQ(out_->lines.back().size(), 70'000u + 40u);
  // The oversized event was taken out of the pool and not handed back.
  EXPECT_EQ(detail::PooledEvents(), before - 1);
  // A fresh event takes its place and is kept.
  plain_->Info("small");
  EXPECT_EQ(detail::PooledEvents(), before);
}

TEST_F(LogTest, WriteFailure) {
  auto l = New(std::shared_ptr<LevelWriter>(std::make_shared<Failing>()));
  testing::internal::CaptureStderr();
  l->Info("m");
  // Without a handler the failure is reported on standard error; once one is set, it gets the
  // error and standard error stays empty.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "logger: could not write event: disk full\n");
  std::string handled;
  // The handler refers to a local of this test, so it must not be called after the test body;
  // TearDown clears it.
  ErrorHandler = [&](const kiv::Error& e) { handled = std::string(e.message()); };
  testing::internal::CaptureStderr();
  l->Info("m");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(handled, "disk full");
}

TEST_F(LogTest, PrintAndPrintf) {
  const Arg values[] = {MakeArg("a"), MakeArg(1), MakeArg(2.5), MakeArg(nullptr)};
  plain_->Print(values);
  EXPECT_EQ(Line(), R"({"level":"debug","message":"a 1 2.5 <nil>"})");
  // Passing just the first two values leaves the third placeholder without one.
  plain_->Printf("x={} y={} z={}", std::span<const Arg>(values, 2));
  // The raw string needs its own delimiter because the text contains a closing parenthesis
  // followed by a quote, which would end it early.
  EXPECT_EQ(Line(), R"j({"level":"debug","message":"x=a y=1 z=%!(MISSING)"})j");
}

// The exception must arrive with its original type after the panic-level line has been written.
TEST_F(LogTest, RecoverAndPanicLogsAndRethrows) {
  EXPECT_THROW(plain_->RecoverAndPanic([] { throw std::runtime_error("bad"); }), std::runtime_error);
  EXPECT_EQ(Line(), R"({"level":"panic","message":"bad"})");
}

// The statements run in a child process, so exiting does not end the test run. In the second one,
// the no-op logger's fatal event must not exit: control reaches the explicit exit, and status 3
// proves it.
TEST(LogDeathTest, FatalExitsWithStatusOne) {
  auto l = New(std::shared_ptr<LevelWriter>(std::make_shared<Capture>()));
  EXPECT_EXIT(l->Fatal("bye"), testing::ExitedWithCode(1), "");
  EXPECT_EXIT(noopSingleton->FatalEvent().Msg("x"); std::exit(3), testing::ExitedWithCode(3), "");
}

TEST(Level, ParseLevel) {
  // The expected level also applies to failures, where it is 6, NoLevel. Leading blanks are not
  // skipped, and a number too long for 64 bits counts as unknown and not as out of bounds.
  const struct {
    const char* in;
    int want;
    const char* err;
  } cases[] = {
      {"WARN", 2, nullptr},
      {"trace", -1, nullptr},
      {"Disabled", 7, nullptr},
      {"", 6, nullptr},
      {"-5", -5, nullptr},
      {"+12", 12, nullptr},
      {"127", 127, nullptr},
      {"-128", -128, nullptr},
      {"300", 6, "Out-Of-Bounds Level: '300', defaulting to NoLevel"},
      {"-129", 6, "Out-Of-Bounds Level: '-129', defaulting to NoLevel"},
      {"loud", 6, "Unknown Level String: 'loud', defaulting to NoLevel"},
      {" 1", 6, "Unknown Level String: ' 1', defaulting to NoLevel"},
      {"99999999999999999999", 6, "Unknown Level String: '99999999999999999999', defaulting to NoLevel"},
  };
  for (const auto& c : cases) {
    auto r = ParseLevel(c.in);
    if (c.err == nullptr) {
      ASSERT_TRUE(r.has_value()) << c.in;
      EXPECT_EQ(r->value(), c.want) << c.in;
    } else {
      ASSERT_FALSE(r.has_value()) << c.in;
      EXPECT_EQ(r.error().message(), c.err);
    }
    // No row expects info, so an UnmarshalText that failed to store its result would be caught in
    // each case.
    Level l = InfoLevel;
    auto u = l.UnmarshalText(c.in);
    EXPECT_EQ(u.has_value(), c.err == nullptr);
    EXPECT_EQ(l.value(), c.want) << c.in;
  }
  EXPECT_EQ(UnmarshalText(nullptr, "info").error().message(), "can't unmarshal a nil *Level");
}

TEST(Level, Texts) {
  // Levels without a name print as their number, on either side of the named range.
  EXPECT_EQ(Level(9).String(), "9");
  EXPECT_EQ(Level(-5).String(), "-5");
  EXPECT_EQ(NoLevel.String(), "");
  EXPECT_EQ(Disabled.String(), "disabled");
  EXPECT_EQ(InfoLevel.MarshalText(), "info");
  EXPECT_EQ(LevelCrit, FatalLevel);
}

}  // namespace
}  // namespace kiv::log
