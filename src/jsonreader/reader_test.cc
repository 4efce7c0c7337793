#include "rpc/json_reader.h"

#include <gtest/gtest.h>

namespace kiv::rpc {
namespace {

using nlohmann::json;

// Every input is read both here and by the library's own reader (in its
// lenient mode, which also stops after the first value); the two agree.
TEST(ReadJSONValueTest, AgreesWithTheLibraryReader) {
  const char* inputs[] = {
      "0", "-0", "12", "-12", "18446744073709551615", "18446744073709551616",
      "-9223372036854775808", "-9223372036854775809", "1.5", "-1.25e-3", "1E+2", "1e-400",
      "true", "false", "null", R"("")", R"("abc")", R"("a\"b\\c\/d\b\f\n\r\t")",
      R"("\u00e9\u20ac\ud83d\ude00")", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"",
      R"({"a":1,"b":[true,null,{"c":"d"}],"a":2})", "[]", "{}", " [1 , 2 ] trailing",
      R"({"result":{"utxos":["0x00","0x01"]}}{"x")", "01",
  };
  for (const char* in : inputs) {
    auto got = ReadJSONValue(in);
    ASSERT_TRUE(got) << in << ": " << got.error().message();
    json want;
    std::istringstream ss(in);
    ss >> want;
    EXPECT_EQ(*got, want) << in;
  }
}

TEST(ReadJSONValueTest, Refuses) {
  const char* inputs[] = {
      "", " ", "{", "[1,", "[1 2]", R"({"a" 1})", R"({a:1})", "1.", ".5", "-", "1e",
      "+1", "tru", "nul", "NaN", "1e400", R"("abc)", "\"a\x01\"", R"("\x")", R"("\u12")",
      R"("\ud800")", R"("\udc00")", R"("\ud800\u0041")", "\"\xff\"", "\"\xc0\xaf\"",
      "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"", "\"\xe2\x82\"", "[1,]", R"({"a":1,})",
  };
  for (const char* in : inputs) {
    auto got = ReadJSONValue(in);
    EXPECT_FALSE(got) << in;
    bool library_ok = true;
    try {
      std::istringstream ss(in);
      json j;
      ss >> j;
    } catch (const json::exception&) {
      library_ok = false;
    }
    EXPECT_FALSE(library_ok) << "the library reader accepts " << in;
  }
}

TEST(ReadJSONValueTest, NestingLimit) {
  std::string ok = std::string(10, '[') + std::string(10, ']');
  EXPECT_TRUE(ReadJSONValue(ok, 10));
  std::string deep = std::string(11, '[') + std::string(11, ']');
  auto r = ReadJSONValue(deep, 10);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid JSON: nested too deeply at offset 10");
  std::string huge(1 << 20, '[');
  EXPECT_FALSE(ReadJSONValue(huge));
}

}  // namespace
}  // namespace kiv::rpc
