#include "base/json_writer.h"

#include <gtest/gtest.h>

namespace zelk::base {
namespace {

std::string Str(std::string_view s) {
  std::string out;
  AppendJSONString(out, s);
  return out;
}

TEST(JsonString, Escapes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", R"("plain")"},
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"line\nbreak\ttab\rcr", R"("line\nbreak\ttab\rcr")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\x1f\x7f", "\"\\u001f\x7f\""},
      {"back\\slash", R"("back\\slash")"},
      {"\xe2\x80\xa8 \xe2\x80\xa9", R"("\u2028 \u2029")"},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
      {"bad\xff\xfe", R"("bad\ufffd\ufffd")"},
      {"cut\xe2\x82", R"("cut\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // an encoded surrogate is not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(Str(c.in), c.want) << c.in;
}

TEST(JsonWriter, CompactObjectsAndExactIntegers) {
  JsonWriter w;
  w.BeginObject();
  w.Key("u");
  w.Uint(18446744073709551615ull);
  w.Key("i");
  w.Int(-9223372036854775807LL - 1);
  w.Key("l");
  w.BeginArray();
  w.Bool(true);
  w.Null();
  w.Double(0.5);
  w.BeginObject();
  w.EndObject();
  w.EndArray();
  w.Key("r");
  w.Raw(R"({"a":1})");
  w.EndObject();
  EXPECT_EQ(w.str(), R"({"u":18446744073709551615,"i":-9223372036854775808,"l":[true,null,0.5,{}],"r":{"a":1}})");
}

TEST(JsonWriter, Doubles) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {{0, "0"}, {1, "1"}, {0.1, "0.1"}, {-2.5, "-2.5"}, {1e21, "1e+21"}, {1e-7, "1e-7"}, {123456789, "123456789"}};
  for (const auto& c : cases) {
    JsonWriter w;
    w.Double(c.v);
    EXPECT_EQ(w.str(), c.want);
  }
}

TEST(JsonWriter, Indented) {
  JsonWriter w("  ");
  w.BeginObject();
  w.Key("a");
  w.Int(1);
  w.Key("b");
  w.BeginArray();
  w.String("x");
  w.EndArray();
  w.Key("c");
  w.BeginArray();
  w.EndArray();
  w.EndObject();
  EXPECT_EQ(w.str(), "{\n  \"a\": 1,\n  \"b\": [\n    \"x\"\n  ],\n  \"c\": []\n}");
}

TEST(CompactJSON, RemovesOnlyInsignificantSpace) {
  EXPECT_EQ(CompactJSON(" { \"a b\" : [ 1 , \"x \\\" y\" ]\n}\t"), R"({"a b":[1,"x \" y"]})");
}

}  // namespace
}  // namespace zelk::base
