#include "base/json_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "base/utf8.h"

namespace zelk::base {
namespace {

std::string Str(std::string_view s) {
  JsonWriter w;
  w.String(s);
  return w.Take();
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

// The writer's rules one byte at a time, as plainly as they can be put: what the
// block-wise writer must match for every input.
std::string Reference(std::string_view s) {
  std::string out = "\"";
  char u[8];
  for (size_t i = 0; i < s.size();) {
    uint8_t c = static_cast<uint8_t>(s[i]);
    if (c < 0x80) {
      const char* e = c == '"' ? "\\\"" : c == '\\' ? "\\\\" : c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t"
                    : c == '\b' ? "\\b" : c == '\f' ? "\\f" : nullptr;
      if (e) {
        out += e;
      } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
        std::snprintf(u, sizeof u, "\\u%04x", c);
        out += u;
      } else {
        out.push_back(static_cast<char>(c));
      }
      i++;
      continue;
    }
    auto d = DecodeRune(s.substr(i));
    if (d.rune == kReplacementChar && d.size == 1) {
      out += "\\ufffd";
    } else if (d.rune == 0x2028 || d.rune == 0x2029) {
      std::snprintf(u, sizeof u, "\\u%04x", static_cast<unsigned>(d.rune));
      out += u;
    } else {
      out.append(s.substr(i, d.size));
    }
    i += d.size;
  }
  return out + "\"";
}

// Every piece at every offset around the block and tail boundaries, inside runs
// that need no escaping.
TEST(JsonString, AnyPieceAtAnyOffset) {
  const std::string_view pieces[] = {
      "\"", "\\", "\n", std::string_view("\0", 1), "\x1f", "\x7f", "<", "&", "\xc3\xa9", "\xe2\x82\xac",
      "\xf0\x9f\x98\x80", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xff", "\xe2\x82", "\xed\xa0\x80", "\xf4\x90\x80\x80",
      "\xc0\xaf"};
  for (auto piece : pieces) {
    for (size_t len : {0, 1, 15, 16, 17, 31, 32, 33, 47, 48, 70}) {
      for (size_t at = 0; at <= len; at++) {
        std::string s = std::string(at, 'a') + std::string(piece) + std::string(len - at, 'b');
        ASSERT_EQ(Str(s), Reference(s)) << "piece " << testing::PrintToString(std::string(piece)) << " at " << at;
        // Cut short at every length: sequences broken by the end of the text.
        std::string cut = s.substr(0, at + piece.size() - 1);
        ASSERT_EQ(Str(cut), Reference(cut));
      }
    }
  }
}

// Long texts of random pieces, escapes dense and sparse.
TEST(JsonString, RandomTextsMatchTheReference) {
  const std::string_view pieces[] = {"a", "bcdefghijklmnopqrstuvwxyz0123456789", " ", "\"", "\\", "\t", "\r\n", "<ok>",
                                     "\x01", "\xc3\xa9", "\xe2\x80\xa8", "\xf0\x9f\x98\x80", "\x80", "\xe2\x82", "\xf5"};
  std::mt19937 rng(18);
  for (int round = 0; round < 300; round++) {
    std::string s;
    size_t n = rng() % 3000;
    bool sparse = round % 2 == 0;
    while (s.size() < n) {
      size_t pick = rng() % std::size(pieces);
      if (sparse && rng() % 8 != 0) pick = 1;
      s += pieces[pick];
    }
    ASSERT_EQ(Str(s), Reference(s)) << "round " << round;
  }
  std::string big(100000, 'x');  // more than one piece of output
  for (size_t i = 0; i < big.size(); i += 97) big[i] = '\n';
  EXPECT_EQ(Str(big), Reference(big));
}

// One writer through many values of every length: the text grows under strings,
// numbers and punctuation alike, and reads as each value written alone.
TEST(JsonWriter, ManyValuesInOneTextAsEachAlone) {
  const std::string_view pieces[] = {"a", "bcdefghijklmnopqrstuvwxyz0123456789", "\"", "\t", "<", "\xc3\xa9", "\xe2\x80\xa8",
                                     "\xf0\x9f\x98\x80", "\x80"};
  std::mt19937 rng(7);
  JsonWriter w;
  w.BeginArray();
  std::string want = "[";
  for (int i = 0; i < 3000; i++) {
    if (i > 0) want += ',';
    if (i % 3 == 0) {
      int64_t v = static_cast<int64_t>(rng()) - (1ll << 31);
      w.Int(v);
      want += std::to_string(v);
      continue;
    }
    std::string s;
    size_t n = rng() % (i % 50 == 1 ? 9000 : 60);
    while (s.size() < n) s += pieces[rng() % std::size(pieces)];
    w.String(s);
    want += Reference(s);
  }
  w.EndArray();
  want += ']';
  EXPECT_EQ(w.str(), want);
  EXPECT_EQ(w.Take(), want);
}

// Keys take the escapes of any text, whether short, long, plain or not.
TEST(JsonWriter, KeysEscapedAsTexts) {
  for (std::string key : {std::string("type"), std::string(""), std::string("a<b"), std::string("qu\"ote"),
                          std::string("caf\xc3\xa9"), std::string("bad\xff"), std::string(64, 'k'),
                          std::string(63, 'k') + "\n", std::string(65, 'k'), std::string(70, 'k') + "&"}) {
    JsonWriter w;
    w.BeginObject();
    w.Key(key);
    w.Int(1);
    w.EndObject();
    EXPECT_EQ(w.Take(), "{" + Reference(key) + ":1}") << testing::PrintToString(key);
  }
  JsonWriter indented("  ");
  indented.BeginObject();
  indented.Key("a");
  indented.Int(1);
  indented.EndObject();
  EXPECT_EQ(indented.Take(), "{\n  \"a\": 1\n}");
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
