// The JSON reading rules as request records see them.
#include <gtest/gtest.h>

#include "records/document_request.h"
#include "records/table_request.h"

namespace vell {
namespace {

// Reading stops at the end of the first complete value, so the text after it is not checked and
// cannot cause an error.
TEST(JSONRules, OnlyTheFirstValueOfABodyIsRead) {
  struct Case {
    const char* name;
    const char* body;
    const char* html;
  };
  const Case cases[] = {
      {"trailing garbage", R"({"html":"a"} garbage)", "a"},
      {"second object", R"({"html":"a"}{"html":"b"})", "a"},
      {"trailing comma and brace", R"({"html":"a"},})", "a"},
      {"leading white space", " \n\t{\"html\":\"a\"}\n", "a"},
  };
  for (const auto& c : cases) {
    auto req = json::decode_first<records::GenerateRequest>(c.body);
    ASSERT_TRUE(req) << c.name << ": " << req.error().what();
    EXPECT_EQ(req->html, c.html) << c.name;
  }
}

// Keys that differ only in case are the same field, and position in the document decides. An exact
// spelling gets no preference over a folded one.
TEST(JSONRules, ARepeatedKeyTakesTheLaterValue) {
  struct Case {
    const char* name;
    const char* body;
    const char* html;
  };
  const Case cases[] = {
      {"same spelling", R"({"html":"a","html":"b"})", "b"},
      {"exact then folded", R"({"html":"a","HTML":"b"})", "b"},
      {"folded then exact", R"({"HTML":"a","html":"b"})", "b"},
  };
  for (const auto& c : cases) {
    auto req = json::decode_first<records::GenerateRequest>(c.body);
    ASSERT_TRUE(req) << c.name << ": " << req.error().what();
    EXPECT_EQ(req->html, c.html) << c.name;
  }
}

// Only scale, from the later object, is checked. The test leaves open whether landscape from the
// earlier one survives.
TEST(JSONRules, RepeatedNestedObjectsAndRowKeys) {
  auto req = json::decode_first<records::GenerateRequest>(
      R"({"options":{"landscape":true},"options":{"scale":2}})");
  ASSERT_TRUE(req);
  EXPECT_EQ(req->options.scale, 2.0);

  // The later value may be of another kind: the text "x" replaces the number 1.
  auto data = json::decode_first<records::TableDataRequest>(R"({"rows":[{"a":1,"a":"x"}]})");
  ASSERT_TRUE(data);
  EXPECT_EQ(data->rows[0].at("a").get_string(), "x");
}

// 1e400 is beyond the largest double, about 1.8e308, yet causes no error because its key is
// unknown. Unknown keys inside a known object, such as "paper", are passed over too.
TEST(JSONRules, UnknownKeysAreIgnoredWhateverTheirKind) {
  auto req = json::decode_first<records::GenerateRequest>(
      R"({"html":"x","extra":{"deep":[1,2,{"z":null}]},"n":1e400,"options":{"paper":"A4"}})");
  ASSERT_TRUE(req) << req.error().what();
  EXPECT_EQ(req->html, "x");
}

TEST(JSONRules, WrongKindNamesTheKeyPath) {
  auto req = json::decode_first<records::GenerateRequest>(
      R"({"html":"x","options":{"landscape":"true"}})");
  ASSERT_FALSE(req);
  EXPECT_EQ(req.error().what(), R"(json: "options.landscape": expected boolean, got string)");
}

// The good html and locale do not yield a partly filled record: the result holds only the error.
TEST(JSONRules, AWrongKindAfterGoodFieldsFailsTheWholeDocument) {
  auto req = json::decode_first<records::GenerateRequest>(
      R"({"html":"x","locale":"de-DE","footer":{"date":1}})");
  ASSERT_FALSE(req);
  EXPECT_EQ(req.error().what(), R"(json: "footer.date": expected string, got number)");
}

}  // namespace
}  // namespace vell
