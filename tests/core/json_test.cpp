/*
 * Tests JSON reading into structs and generic values, and writing back to text. A struct takes
 * part through a json_fields overload that passes each key with a reference to its member; the
 * decoder uses it to match keys and to build the path shown in errors. Two strictness levels run
 * through the tests: decode_first and parse_first stop after one value and ignore what follows,
 * while decode_document and parse reject trailing text. Number tests go in both directions, since
 * written values must read back unchanged.
 */
#include "core/json.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstring>

using namespace vell;

namespace {

struct Inner {
  bool landscape = false;
  double scale = 0;
  int copies = 0;
};
// Found by argument-dependent lookup, so it has to be in the same namespace as the struct. A
// member not listed here is never filled.
template <class F>
void json_fields(Inner& r, F&& field) {
  field("landscape", r.landscape);
  field("scale", r.scale);
  field("copies", r.copies);
}

struct Outer {
  std::string html;
  Inner options;
  std::vector<std::string> tags;
  std::map<std::string, std::string> names;
  // Optional, so that an absent key can be told from an explicit false.
  std::optional<bool> show;
  json::Value any;
};
template <class F>
void json_fields(Outer& r, F&& field) {
  field("html", r.html);
  field("options", r.options);
  field("tags", r.tags);
  field("names", r.names);
  field("show", r.show);
  field("any", r.any);
}

}  // namespace

// Decoding fills the struct in place: null and missing keys leave a member as it was, and a
// repeated key overwrites the earlier value. Key case is ignored at each level, as Options and
// LANDSCAPE show.
TEST(JsonRead, Rules) {
  struct Case {
    const char* name;
    const char* body;
    const char* html;
    bool landscape;
  };
  const Case cases[] = {
      {"exact key", R"({"html":"a"})", "a", false},
      {"case-insensitive key", R"({"HTML":"b","Options":{"LANDSCAPE":true}})", "b", true},
      {"unknown keys ignored", R"({"x":1,"html":"c","y":{"z":[]}})", "c", false},
      {"null leaves empty", R"({"html":null,"options":null})", "", false},
      {"trailing text ignored", R"({"html":"d"} garbage {)", "d", false},
      {"later duplicate wins", R"({"html":"e","html":"f"})", "f", false},
      {"top-level null", "null", "", false},
  };
  for (const auto& c : cases) {
    // A new object per case, because a value left from the previous row would hide a key that was
    // not read.
    Outer out;
    auto r = json::decode_first(c.body, out);
    ASSERT_TRUE(r) << c.name << ": " << r.error().what();
    EXPECT_EQ(out.html, c.html) << c.name;
    EXPECT_EQ(out.options.landscape, c.landscape) << c.name;
  }
}

// Two keys that differ only in case, to show which one wins when folding matches both.
struct Folded {
  std::string lower, upper;
};
template <class F>
void json_fields(Folded& r, F&& field) {
  field("key", r.lower);
  field("KEY", r.upper);
}

TEST(JsonRead, ExactMatchBeatsFoldedMatch) {
  Folded f;
  // "KEY" and "key" go to their exact fields first. "Key" matches neither exactly, so it folds to
  // the first listed field and replaces "low" with "folded".
  ASSERT_TRUE(json::decode_first(R"({"KEY":"up","key":"low","Key":"folded"})", f));
  EXPECT_EQ(f.upper, "up");
  EXPECT_EQ(f.lower, "folded") << "a folded key goes to the first field it matches";
}

// The path joins member names with dots and adds zero-based indexes, so the 2 in ["a",2] is
// tags[1]. A mismatch at the top level has no path to name. An integer member rejects 1.5 instead
// of cutting it to 1.
TEST(JsonRead, WrongKindsNameThePath) {
  struct Case {
    const char* name;
    const char* body;
    const char* error;
  };
  const Case cases[] = {
      {"bool as string", R"({"options":{"landscape":"yes"}})",
       R"(json: "options.landscape": expected boolean, got string)"},
      {"string as number", R"({"html":5})", R"(json: "html": expected string, got number)"},
      {"float into integer", R"({"options":{"copies":1.5}})",
       R"(json: "options.copies": expected integer, got number)"},
      {"array element", R"({"tags":["a",2]})", R"(json: "tags[1]": expected string, got number)"},
      {"top level", R"([1])", "json: expected object, got array"},
      {"empty body", "", "json: unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    Outer out;
    auto r = json::decode_first(c.body, out);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().what(), c.error) << c.name;
  }
  Outer out;
  // Ignoring trailing text does not excuse an unfinished first value.
  EXPECT_FALSE(json::decode_first(R"({"html":"x")", out)) << "truncated";
  EXPECT_FALSE(json::decode_document(R"({"html":"x"} x)", out)) << "files allow no trailing text";
}

// A generic value keeps whatever structure it finds, and even a whole number such as 3 is stored
// as a double, so code reading it needs only one number type.
TEST(JsonRead, GenericValuesAndOptionals) {
  Outer out;
  ASSERT_TRUE(json::decode_first(R"({"any":{"n":3,"l":[1,"x",true,null]},"show":false,
                                    "names":{"a":"1","b":"2"}})",
                                 out));
  ASSERT_TRUE(out.any.is_object());
  EXPECT_TRUE(out.any.at("n").is_double()) << "numbers in generic values are doubles";
  EXPECT_TRUE(out.any.at("l").at(0).is_double());
  EXPECT_TRUE(out.any.at("l").at(1).is_string());
  ASSERT_TRUE(out.show.has_value());
  EXPECT_FALSE(*out.show);
  EXPECT_EQ(out.names.size(), 2u);
  Outer absent;
  ASSERT_TRUE(json::decode_first("{}", absent));
  EXPECT_FALSE(absent.show.has_value());
}

TEST(JsonWrite, EscapesHtmlSignificantCharacters) {
  EXPECT_EQ(json::quote("<a href=\"x\">&</a>"),
            R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")");
  EXPECT_EQ(json::quote("tab\tnl\nctl\x01"), R"("tab\tnl\nctl\u0001")");
  EXPECT_EQ(json::quote("\xe2\x80\xa8"), R"("\u2028")");
  EXPECT_EQ(json::quote("bad\xff"), R"("bad\ufffd")");
  EXPECT_EQ(json::quote("µs"), "\"µs\"");
  json::Object o;
  // The keys are added out of alphabetical order to show that output follows insertion order.
  o["status"] = "healthy";
  o["b"] = true;
  o["a"] = 1;
  EXPECT_EQ(json::serialize(o), R"({"status":"healthy","b":true,"a":1})");
}

// Whole numbers have no fraction part, so 3.0 becomes 3. Exponents appear from 1e21 upwards and
// below 1e-6: 0.000001 is still written out, 1e-7 is not.
TEST(JsonWrite, Numbers) {
  const std::pair<double, const char*> cases[] = {
      {0, "0"},          {3, "3"},           {2.5, "2.5"},  {1e6, "1000000"}, {1e21, "1e+21"},
      {1e-7, "1e-7"},   {0.000001, "0.000001"}, {-1.25, "-1.25"}, {123456789.125, "123456789.125"},
  };
  for (auto [v, want] : cases) {
    std::string out;
    json::append_number(out, v);
    EXPECT_EQ(out, want) << v;
  }
}

// Numbers read as the nearest double, as std::from_chars reads them, so
// that every number the system writes reads back as itself. (The wire
// library alone is a unit in the last place off for some of these.)
TEST(JsonRead, NumbersReadAsTheNearestDouble) {
  // Includes the largest finite double, the smallest positive one, and 18446744073709551616, which
  // is 2 to the power 64 and one more than a 64-bit unsigned integer can hold.
  const char* texts[] = {
      "6.666666666666668e+108",
      "0.12500000000000000001",
      "12345678.123456789",
      "1.7976931348623157e308",
      "4.9406564584124654e-324",
      "18446744073709551616",
      "0.1",
  };
  for (const char* text : texts) {
    double want = 0;
    std::from_chars(text, text + std::strlen(text), want);
    // Each text is read twice, as a whole document and as an array element, because both the top
    // level and nested numbers must be exact.
    for (auto v : {json::parse(text), json::parse_first(std::string("[") + text + "]")}) {
      ASSERT_TRUE(v) << text;
      const json::Value& n = v->is_array() ? v->get_array()[0] : *v;
      ASSERT_TRUE(n.is_double()) << text;
      EXPECT_EQ(n.get_double(), want) << text;
      std::string written;
      json::append_number(written, n.get_double());
      auto back = json::parse(written);
      ASSERT_TRUE(back) << written;
      // Compares values, not text: 0.12500000000000000001 reads as 0.125, so the written form may
      // differ from the source.
      EXPECT_EQ(back->to_number<double>(), want) << written;
    }
  }
  // Trailing text: an error for a whole document, ignored after the first value.
  EXPECT_FALSE(json::parse("1.5 x"));
  EXPECT_TRUE(json::parse_first("1.5 x"));
  EXPECT_TRUE(json::parse(" 2.5e1 \n"));
}

// A number too large for a double is an error, not infinity, and it is reported with its path even
// inside a generic value. An invalid UTF-8 byte is milder: it is replaced by U+FFFD, the bytes EF
// BF BD, and decoding succeeds.
TEST(JsonRead, OutOfRangeNumbersAndInvalidUtf8) {
  Outer out;
  auto r = json::decode_first(R"({"options":{"scale":1e400}})", out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().what(), R"(json: "options.scale": number out of range)");
  r = json::decode_first(R"({"any":[1,-1e400]})", out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().what(), R"(json: "any[1]": number out of range)");
  ASSERT_TRUE(json::decode_first("{\"html\":\"a\xff\"}", out));
  EXPECT_EQ(out.html, "a\xEF\xBF\xBD");
}

TEST(JsonRead, UnpairedSurrogateEscapesReadAsReplacementCharacter) {
  const std::string fffd = "\xEF\xBF\xBD";
  const std::string grin = "\xF0\x9F\x98\x80";  // U+1F600
  struct Case {
    const char* name;
    std::string escaped;  // the JSON string's content
    std::string text;
  };
  const Case cases[] = {
      {"lone high", R"(a\ud83d)", "a" + fffd},
      {"lone high, upper-case hex", R"(\uD83Db)", fffd + "b"},
      {"lone low", R"(\ude00b)", fffd + "b"},
      {"low before high", R"(\ude00\ud83d)", fffd + fffd},
      {"pair", R"(\ud83d\ude00)", grin},
      {"high before a pair", R"(\ud83d\ud83d\ude00)", fffd + grin},
      {"high before another escape", R"(\ud83d\u0041\n)", fffd + "A\n"},
      {"escaped backslash is no escape", R"(\\ud800)", R"(\ud800)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outer out;
    auto r = json::decode_first(R"({"html":")" + c.escaped + R"("} \ud800 trailing)", out);
    ASSERT_TRUE(r) << r.error().what();
    EXPECT_EQ(out.html, c.text);
  }

  // In keys, across array items, and in whole documents too.
  Outer out;
  // The two tags hold a high and a low half in neighbouring strings. They must not be paired
  // across the boundary, so each becomes its own U+FFFD.
  auto r = json::decode_document(R"({"names":{"k\udc01":"v"},"tags":["\ud83d","\ude00"]})", out);
  ASSERT_TRUE(r) << r.error().what();
  EXPECT_EQ(out.names.count("k" + fffd), 1u);
  EXPECT_EQ(out.tags, (std::vector<std::string>{fffd, fffd}));
  // A malformed escape stays an error.
  EXPECT_FALSE(json::decode_first(R"({"html":"\ud8"})", out));
}

namespace vell {
namespace {

// A body that is no JSON says where the parser stopped.
TEST(JsonRead, SyntaxErrorsSayWhere) {
  struct Case {
    const char* name;
    const char* body;
    const char* where;
  };
  // Lines and columns count from 1, and columns count characters, not bytes: in the third row x is
  // the 15th character but the 17th byte, as ä and ö take two bytes each. Truncated input is
  // reported one past its end, column 13 after 12 characters.
  const Case cases[] = {
      {"not json", "<p>", " at line 1, column 1"},
      {"missing comma", "{\"html\": \"x\"\n \"locale\": 1}", " at line 2, column 2"},
      {"after non-ASCII text", "{\"html\": \"äö\" x}", " at line 1, column 15"},
      {"truncated", "{\"html\": \"x\"", " at line 1, column 13"},
  };
  for (const auto& c : cases) {
    auto r = json::parse_first(c.body);
    ASSERT_FALSE(r) << c.name;
    // Only the start and the end are compared, which leaves the parser's wording in between free
    // to change.
    EXPECT_TRUE(r.error().what().starts_with("json: ")) << r.error().what();
    EXPECT_TRUE(r.error().what().ends_with(c.where)) << c.name << ": " << r.error().what();
  }
}

}  // namespace
}  // namespace vell
