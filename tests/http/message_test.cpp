/*
 * Checks the message types directly, with no server or socket: query lookup on a Request, the
 * Headers collection, the status, body and done hooks of a Response, and the reason phrases. The
 * query rules run from a table, one lookup for each row. The other tests call an object in a fixed
 * order and check it afterwards, because much of what they pin down depends on which call came
 * first.
 */
#include "http/message.h"

#include <gtest/gtest.h>

#include "http/status.h"

namespace vell::http {
namespace {

struct QueryCase {
  const char* name;
  const char* raw_query;
  const char* key;
  const char* want;
};

class Query : public ::testing::TestWithParam<QueryCase> {};

// Only raw_query is filled in, so the lookup has to split and decode the raw text by itself.
TEST_P(Query, FirstDecodedValue) {
  Request r;
  r.raw_query = GetParam().raw_query;
  EXPECT_EQ(r.query(GetParam().key), GetParam().want);
}

// Pairs are split at "&" before decoding, and a bad pair is passed over without ending the search:
// "data=a;b&data=c" gives "data=a;b", skipped for its semicolon, then "data=c", so the answer is
// "c". An absent key and a key without "=" both read as an empty string.
INSTANTIATE_TEST_SUITE_P(
    Rules, Query,
    ::testing::Values(QueryCase{"Plain", "data=ABC&type=qr", "type", "qr"},
                      QueryCase{"PercentAndPlus", "data=A%20B+C%2B", "data", "A B C+"},
                      QueryCase{"FirstValueWins", "w=1&w=2", "w", "1"},
                      QueryCase{"Absent", "data=x", "width", ""},
                      QueryCase{"NoEqualsIsEmpty", "text&data=x", "text", ""},
                      QueryCase{"EncodedKey", "d%61ta=y", "data", "y"},
                      QueryCase{"SemicolonPairSkipped", "data=a;b&data=c", "data", "c"},
                      QueryCase{"BadEscapeSkipped", "data=%zz&data=ok", "data", "ok"},
                      QueryCase{"Utf8", "data=%C3%A9", "data", "\xC3\xA9"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Headers, CaseInsensitiveOrderedMultiValued) {
  Headers h;
  h.add("Allow", "GET");
  h.add("content-type", "text/plain");
  h.add("ALLOW", "POST");
  EXPECT_EQ(h.get("allow"), "GET");
  EXPECT_EQ(h.values("Allow"), (std::vector<std::string_view>{"GET", "POST"}));
  h.set("Content-Type", "application/json");
  EXPECT_EQ(h.get("CONTENT-TYPE"), "application/json");
  h.set("allow", "PUT");  // replaces every value, keeping the first place
  ASSERT_EQ(h.size(), 2u);
  // The field keeps the spelling "Allow" although set() was called with "allow".
  EXPECT_EQ(h.fields()[0].name, "Allow");
  EXPECT_EQ(h.fields()[0].value, "PUT");
  h.del("Allow");
  EXPECT_FALSE(h.has("allow"));
  EXPECT_EQ(h.get("missing"), "");
}

TEST(Headers, CanonicalKey) {
  EXPECT_EQ(canonical_header_key("x-csrf-token"), "X-Csrf-Token");
  EXPECT_EQ(canonical_header_key("CONTENT-TYPE"), "Content-Type");
  // A name with a space in it is no valid field name and comes back unchanged.
  EXPECT_EQ(canonical_header_key("bad header"), "bad header");
}

// The status is 0 until something is written. The first write fixes it at 200, so the later 500 is
// dropped while the body goes on growing.
TEST(Response, FirstStatusHoldsAndWriteImplies200) {
  Response w;
  EXPECT_EQ(w.status(), 0);
  w.write("a");
  w.write_header(500);
  w.write(std::string("b"));
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.body(), "ab");
}

TEST(Response, PlainTextErrorKeepsWrittenHeaders) {
  Response fresh;
  error(fresh, "404 page not found", 404);
  EXPECT_EQ(fresh.body(), "404 page not found\n");
  EXPECT_EQ(fresh.headers().get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(fresh.headers().get("X-Content-Type-Options"), "nosniff");

  Response started;
  started.headers().set("Content-Type", "application/pdf");
  started.write("%PDF");
  // Once the reply has begun, error() can only append its text and a newline: the status and the
  // PDF content type stay as they were.
  error(started, "Internal Server Error", 500);
  EXPECT_EQ(started.status(), 200);
  EXPECT_EQ(started.headers().get("Content-Type"), "application/pdf");
  EXPECT_EQ(started.body(), "%PDFInternal Server Error\n");
}

TEST(Response, DoneHooksRunOnce) {
  std::vector<int> seen;
  {
    Response sent;
    sent.on_done([&](int delivered) { seen.push_back(delivered); });
    sent.on_done([&](int delivered) { seen.push_back(delivered + 1); });
    sent.write_header(201);
    // The hooks get the delivered status, 0, and not the 201 that was written, so they record 0
    // and 0 + 1. Neither the second done() nor the end of the block may run them again.
    sent.done(0);  // as a server that could not deliver it
    sent.done(201);
  }
  EXPECT_EQ(seen, (std::vector<int>{0, 1}));
  seen.clear();
  {
    // Never handed to a server: it counts as given.
    Response direct;
    // The hook runs when the Response is destroyed at the end of the block, with the written
    // status. It holds a reference to seen, which is therefore declared outside.
    direct.on_done([&](int delivered) { seen.push_back(delivered); });
    direct.write_header(404);
  }
  EXPECT_EQ(seen, std::vector<int>{404});
}

TEST(Status, ReasonPhrases) {
  EXPECT_EQ(status_text(400), "Bad Request");
  EXPECT_EQ(status_text(413), "Request Entity Too Large");
  EXPECT_EQ(status_text(500), "Internal Server Error");
  EXPECT_EQ(status_text(299), "");
}

}  // namespace
}  // namespace vell::http
