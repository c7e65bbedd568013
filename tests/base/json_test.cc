#include "base/json.h"

#include <gtest/gtest.h>

namespace zelk::base::json {
namespace {

struct Inner {
  std::string Name;
  int64_t N = 0;
  static constexpr auto Fields() {
    using R = Inner;
    return std::tuple{Field("name", &R::Name), Omit("n", &R::N)};
  }
  friend bool operator==(const Inner&, const Inner&) = default;
};

struct Sample {
  std::string Text;
  std::string OptText;
  bool Flag = false;
  bool OptFlag = false;
  int64_t Signed = 0;
  uint64_t Unsigned = 0;
  uint32_t Small = 0;
  int32_t Narrow = 0;
  double Real = 0;
  std::vector<std::string> List;
  std::vector<std::string> OptList;
  std::optional<std::vector<Inner>> MaybeList;
  std::optional<std::vector<Inner>> OptMaybeList;
  std::optional<Inner> Sub;
  std::optional<Inner> OptSub;
  RawJSON Raw;
  RawJSON OptRaw;
  static constexpr auto Fields() {
    using R = Sample;
    return std::tuple{Field("text", &R::Text),         Omit("opt_text", &R::OptText),
                      Field("flag", &R::Flag),         Omit("opt_flag", &R::OptFlag),
                      Field("signed", &R::Signed),     Field("unsigned", &R::Unsigned),
                      Field("small", &R::Small),       Field("narrow", &R::Narrow),
                      Field("real", &R::Real),         Field("list", &R::List),
                      Omit("opt_list", &R::OptList),   Field("maybe_list", &R::MaybeList),
                      Omit("opt_maybe_list", &R::OptMaybeList), Field("sub", &R::Sub),
                      Omit("opt_sub", &R::OptSub),     Field("raw", &R::Raw),
                      Omit("opt_raw", &R::OptRaw)};
  }
};

TEST(JsonEncode, EmptyRecordWritesAlwaysFieldsAndOmitsTheRest) {
  EXPECT_EQ(Encode(Sample{}),
            R"({"text":"","flag":false,"signed":0,"unsigned":0,"small":0,"narrow":0,"real":0,"list":[],)"
            R"("maybe_list":null,"sub":null,"raw":null})");
}

TEST(JsonEncode, FilledRecordInFieldOrder) {
  Sample s;
  s.Text = "a<b>&c\n";
  s.OptText = "x";
  s.Flag = true;
  s.OptFlag = true;
  s.Signed = -9223372036854775807LL - 1;
  s.Unsigned = 18446744073709551615ull;
  s.Small = 4294967295u;
  s.Narrow = -5;
  s.Real = 0.25;
  s.List = {"p", "q"};
  s.OptList = {"r"};
  s.MaybeList = std::vector<Inner>{{"i", 0}, {"j", 2}};
  s.OptMaybeList = std::vector<Inner>{};  // present but empty: still left out
  s.Sub = Inner{"s", 0};
  s.OptSub = Inner{"", 0};  // present: written even though its fields are empty
  s.Raw = *RawJSON::Parse(" { \"k\" : [ 1 , \"a b\" ] } ");
  s.OptRaw = *RawJSON::Parse("7");
  EXPECT_EQ(Encode(s),
            R"({"text":"a\u003cb\u003e\u0026c\n","opt_text":"x","flag":true,"opt_flag":true,)"
            R"("signed":-9223372036854775808,"unsigned":18446744073709551615,"small":4294967295,"narrow":-5,)"
            R"("real":0.25,"list":["p","q"],"opt_list":["r"],"maybe_list":[{"name":"i"},{"name":"j","n":2}],)"
            R"("sub":{"name":"s"},"opt_sub":{"name":""},"raw":{"k":[1,"a b"]},"opt_raw":7})");
}

TEST(JsonEncode, Indented) {
  Inner in{"x", 3};
  EXPECT_EQ(EncodeIndented(in), "{\n  \"name\": \"x\",\n  \"n\": 3\n}");
}

TEST(JsonEncode, RoundTripKeepsEveryValue) {
  Sample s;
  s.Text = "caf\xc3\xa9 \xe2\x80\xa8";
  s.Signed = -1;
  s.Unsigned = 18446744073709551615ull;
  s.Real = -1.5e-9;
  s.MaybeList = std::vector<Inner>{};
  s.OptSub = Inner{"z", -4};
  s.Raw = *RawJSON::Parse(R"({"a":null,"b":[true,false],"c":1.5})");
  Sample back;
  ASSERT_FALSE(Decode(Encode(s), back));
  EXPECT_EQ(Encode(back), Encode(s));
  EXPECT_EQ(back.Unsigned, s.Unsigned);
  EXPECT_EQ(back.Real, s.Real);
  EXPECT_TRUE(back.MaybeList.has_value());
  EXPECT_EQ(back.OptSub, s.OptSub);
}

TEST(JsonRawJSON, ParseValidatesAndCompacts) {
  EXPECT_EQ(RawJSON::Parse(" [ 1 ,\n 2 ] ")->text(), "[1,2]");
  EXPECT_EQ(RawJSON::Parse(R"("a \" b")")->text(), R"("a \" b")");
  EXPECT_FALSE(RawJSON::Parse("{").ok());
  EXPECT_FALSE(RawJSON::Parse("").ok());
  EXPECT_FALSE(RawJSON::Parse("1 2").ok());
}

// The reading rules, one case per row: input, the field it should set (as the
// re-encoded record), or the error text it should give.
TEST(JsonDecode, ReadingRules) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;  // Encode of the result, or the error text
    bool fails = false;
  } cases[] = {
      {"case-insensitive key", R"({"NAME":"a","N":2})", R"({"name":"a","n":2})"},
      {"exact key wins after variant", R"({"Name":"variant","name":"exact"})", R"({"name":"exact"})"},
      {"exact key wins before variant", R"({"name":"exact","NAME":"variant"})", R"({"name":"exact"})"},
      {"last variant wins", R"({"NAME":"one","Name":"two"})", R"({"name":"two"})"},
      {"unknown keys ignored", R"({"other":{"deep":[1,2]},"name":"a","nn":"x"})", R"({"name":"a"})"},
      {"null leaves zero", R"({"name":null,"n":null})", R"({"name":""})"},
      {"top-level null", "null", R"({"name":""})"},
      {"whole double into integer", R"({"n":1e2})", R"({"name":"","n":100})"},
      {"string into integer", R"({"n":"5"})", "json: n: expected integer, got string", true},
      {"number into string", R"({"name":5})", "json: name: expected string, got number", true},
      {"bool into integer", R"({"n":true})", "json: n: expected integer, got boolean", true},
      {"array into record", R"([{"name":"a"}])", "json: expected object, got array", true},
      {"fraction into integer", R"({"n":1.5})", "json: n: number 1.5 is not an integer", true},
      {"above int64", R"({"n":9223372036854775808})",
       "json: n: number 9223372036854775808 out of range [-9223372036854775808, 9223372036854775807]", true},
      {"huge", R"({"n":1e300})", "json: n: number 1e+300 out of range [-9223372036854775808, 9223372036854775807]",
       true},
      {"syntax error", R"({"name":)", "json: incomplete JSON at offset 8", true},
      {"trailing data", R"({"name":"a"} x)", "json: extra data at offset 13", true},
      {"empty text", "", "json: incomplete JSON at offset 0", true},
  };
  for (const auto& c : cases) {
    Inner in;
    Error err = Decode(c.in, in);
    if (c.fails) {
      ASSERT_TRUE(err) << c.name;
      EXPECT_EQ(err.Text(), c.want) << c.name;
    } else {
      ASSERT_FALSE(err) << c.name << ": " << err.Text();
      EXPECT_EQ(Encode(in), c.want) << c.name;
    }
  }
}

TEST(JsonDecode, NumberRanges) {
  struct Case {
    std::string in;
    std::string err;  // empty: accepted
  } cases[] = {
      {R"({"unsigned":18446744073709551615})", ""},
      {R"({"unsigned":18446744073709551616})", "json: unsigned: number 18446744073709551616 out of range [0, 18446744073709551615]"},
      {R"({"unsigned":-1})", "json: unsigned: number -1 out of range [0, 18446744073709551615]"},
      {R"({"small":4294967295})", ""},
      {R"({"small":4294967296})", "json: small: number 4294967296 out of range [0, 4294967295]"},
      {R"({"narrow":-2147483648})", ""},
      {R"({"narrow":-2147483649})", "json: narrow: number -2147483649 out of range [-2147483648, 2147483647]"},
      {R"({"signed":-9223372036854775808})", ""},
      {R"({"real":18446744073709551615})", ""},
      {R"({"real":-3})", ""},
      {R"({"real":"1"})", "json: real: expected number, got string"},
      {R"({"flag":1})", "json: flag: expected boolean, got number"},
      {R"({"list":"a"})", "json: list: expected array, got string"},
      {R"({"list":["a",1]})", "json: list[1]: expected string, got number"},
      {R"({"maybe_list":[{"name":"a"},{"n":"x"}]})", "json: maybe_list[1].n: expected integer, got string"},
      {R"({"sub":[]})", "json: sub: expected object, got array"},
      {R"({"raw":"any kind"})", ""},
  };
  for (const auto& c : cases) {
    Sample s;
    Error err = Decode(c.in, s);
    EXPECT_EQ(err ? err.Text() : "", c.err) << c.in;
  }
}

TEST(JsonDecode, ValuesLandInTheirFields) {
  Sample s;
  ASSERT_FALSE(Decode(R"({"unsigned":18446744073709551615,"signed":-7,"real":2,"list":["a",null],)"
                      R"("maybe_list":[],"sub":{"NAME":"q"},"raw":{ "x" : [ 1, 2.50, "\u003c" ] },"text":"a\u0000b"})",
                      s));
  EXPECT_EQ(s.Unsigned, 18446744073709551615ull);
  EXPECT_EQ(s.Signed, -7);
  EXPECT_EQ(s.Real, 2.0);
  EXPECT_EQ(s.List, (std::vector<std::string>{"a", ""}));
  ASSERT_TRUE(s.MaybeList.has_value());
  EXPECT_TRUE(s.MaybeList->empty());
  ASSERT_TRUE(s.Sub.has_value());
  EXPECT_EQ(s.Sub->Name, "q");
  EXPECT_EQ(s.Raw.text(), R"({"x":[1,2.50,"\u003c"]})");  // as sent, less white space
  EXPECT_EQ(s.Text, std::string("a\0b", 3));
}

TEST(JsonDecode, FractionsAreCorrectlyRounded) {
  // A value that a fast, inexact conversion reads one unit off in the last place.
  Sample s;
  ASSERT_FALSE(Decode(R"({"real":0.11935319286735585})", s));
  EXPECT_EQ(s.Real, 0.11935319286735585);
}

struct Outer {
  std::optional<Sample> In;
  static constexpr auto Fields() { return std::tuple{Field("in", &Outer::In)}; }
};

// Raw values keep their text; where it cannot be taken over (nested deeper than
// the record being read, repeated keys, invalid UTF-8) they are rebuilt from the
// parsed value, which is equivalent JSON.
TEST(JsonDecode, RawValues) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {R"({"raw" : [ 0.11935319286735585 , 1E2 , -0.0 , "a \u0041" ] })", R"([0.11935319286735585,1E2,-0.0,"a \u0041"])"},
      {R"({"raw":{"a":[{}],"b":"}]\""},"text":"x"})", R"({"a":[{}],"b":"}]\""})"},
      {R"({"raw":1,"raw":[ 0.11935319286735585, 1E2 ]})", "[0.11935319286735585,100]"},
      {"{\"raw\":[\"a\xff\"]}", R"(["a\ufffd"])"},
  };
  for (const auto& c : cases) {
    Sample s;
    ASSERT_FALSE(Decode(c.in, s)) << c.in;
    EXPECT_EQ(s.Raw.text(), c.want) << c.in;
  }
  Outer o;
  ASSERT_FALSE(Decode(R"({"in":{"raw":[ 1E2, "\u0041" ]}})", o));
  EXPECT_EQ(o.In->Raw.text(), R"([100,"A"])");
}

TEST(JsonDecode, InvalidUTF8BecomesReplacementCharacter) {
  Inner in;
  ASSERT_FALSE(Decode("{\"name\":\"a\xff" "b\"}", in));
  EXPECT_EQ(in.Name, "a\xef\xbf\xbd" "b");
}

TEST(JsonDecode, LoneSurrogateEscapesBecomeReplacementCharacter) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {R"({"name":"a\ud800b"})", "a\xef\xbf\xbd" "b"},
      {R"({"name":"\udc00\ud83d"})", "\xef\xbf\xbd\xef\xbf\xbd"},
      {R"({"name":"\ud83d\ude00"})", "\xf0\x9f\x98\x80"},  // a proper pair
      {R"({"name":"\\ud800"})", "\\ud800"},                 // an escaped backslash, then text
  };
  for (const auto& c : cases) {
    Inner in;
    ASSERT_FALSE(Decode(c.in, in)) << c.in;
    EXPECT_EQ(in.Name, c.want) << c.in;
  }
  Sample s;
  ASSERT_FALSE(Decode(R"({"raw":["\ud800"]})", s));
  EXPECT_EQ(s.Raw.text(), R"(["\ufffd"])");
}

struct Stamped {
  WallTime At;
  WallTime OptAt;
  static constexpr auto Fields() { return std::tuple{Field("at", &Stamped::At), Omit("opt_at", &Stamped::OptAt)}; }
};

// Points in time are written in local time (the zone is the machine's, so the
// expected text comes from the clock's own formatter, tested on its own) and
// read back with any offset, to the nanosecond.
TEST(JsonTime, WrittenLocalReadWithAnyOffset) {
  const WallTime t = WallTime(std::chrono::seconds(1709629621)) + std::chrono::nanoseconds(250000100);
  EXPECT_EQ(Encode(Stamped{}), R"({"at":")" + FormatRFC3339Local(WallTime{}) + R"("})");
  EXPECT_EQ(Encode(Stamped{t, t}),
            R"({"at":")" + FormatRFC3339Local(t) + R"(","opt_at":")" + FormatRFC3339Local(t) + R"("})");
  Stamped back;
  ASSERT_FALSE(Decode(Encode(Stamped{t, t}), back));
  EXPECT_EQ(back.At, t);
  EXPECT_EQ(back.OptAt, t);

  ASSERT_FALSE(Decode(R"({"at":"2024-03-05T10:07:01.2500001+01:00","opt_at":null})", back));
  EXPECT_EQ(back.At, t);
  EXPECT_EQ(back.OptAt, t);  // null leaves the field as it was
}

TEST(JsonTime, WrongKindOrTextFails) {
  struct Case {
    const char* in;
    const char* err;
  } cases[] = {
      {R"({"at":1709629621})", "json: at: expected string, got number"},
      {R"({"at":"yesterday"})", R"(json: at: cannot parse "yesterday" as RFC 3339 time)"},
      {R"({"at":"2024-03-05T09:07:01"})", R"(json: at: cannot parse "2024-03-05T09:07:01" as RFC 3339 time)"},
  };
  for (const auto& c : cases) {
    Stamped s;
    Error err = Decode(c.in, s);
    ASSERT_TRUE(err) << c.in;
    EXPECT_EQ(err.Text(), c.err);
  }
}

// Texts and lists of every size, small ones between large ones, read back whole
// (the parsed tree lives in blocks of its own memory, large values in blocks of their own).
TEST(JsonDecode, LargeAndManyValuesRoundTrip) {
  Sample s;
  for (size_t n : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{300000}, size_t{7}}) {
    s.List.push_back(std::string(n, static_cast<char>('a' + n % 26)));
  }
  for (int i = 0; i < 20000; i++) s.List.push_back(std::to_string(i));
  s.MaybeList.emplace(3000, Inner{"inner", 5});
  std::string text = Encode(s);
  Sample back;
  ASSERT_FALSE(Decode(text, back));
  EXPECT_TRUE(back.List == s.List);
  EXPECT_TRUE(back.MaybeList == s.MaybeList);
  EXPECT_EQ(Encode(back), text);
}

TEST(JsonDecode, DeepNestingFailsCleanly) {
  std::string deep(100000, '[');
  Sample s;
  Error err = Decode(R"({"raw":)" + deep, s);
  ASSERT_TRUE(err);
}

}  // namespace
}  // namespace zelk::base::json
