// Page templates: the document and table pages built from the shipped
// templates and from small ones written here, and the error texts.
#include "pdf/template.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"

namespace vell::pdf {
namespace {

namespace fs = std::filesystem;

// Gives each test a private copy of the shipped templates, so a test may overwrite or delete them
// without touching the source tree or other tests. The assets directory starts empty, which means
// renders run without an icon sheet until a test writes one.
class TemplateDirs : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(templates());
    fs::create_directories(assets());
    for (const char* f : {"base.html", "table-wrapper.html", "styles.css"}) {
      fs::copy_file(fs::path(VELL_SOURCE_DIR) / "templates" / f, templates() / f);
    }
  }
  fs::path templates() const { return root_ / "templates"; }
  fs::path assets() const { return root_ / "assets"; }
  static void write(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }

  // Page templates are parsed at this call, so a test that replaces base.html or
  // table-wrapper.html has to write it first. Style sheets are different and may change
  // afterwards.
  TemplateBuilder builder() {
    auto b = new_template_builder(templates().string(), assets().string());
    EXPECT_TRUE(b.has_value()) << b.error().what();
    return std::move(*b);
  }

  // The title holds an ampersand and tags so that any place that fails to escape it shows. The
  // date flag is left at its default, which the conditions case relies on to reach its else
  // branch.
  static TemplateData document(std::string content) {
    TemplateData d;
    d.locale = "en-US";
    d.content = std::move(content);
    d.header.title = "Q&A <b>report</b>";
    d.footer.username = "ann";
    d.labels = {"Page", "of"};
    return d;
  }

  // Must stay above the reference below: members are initialised in declaration order, and that
  // reference is bound to this object's path.
  testsupport::TempDir dir_;  // removed with the fixture
  const fs::path& root_ = dir_.path();
};

TEST_F(TemplateDirs, ShippedDocumentPage) {
  auto page = builder().build_html(document("<h1>Hello</h1>"));
  ASSERT_TRUE(page.has_value()) << page.error().what();
  EXPECT_TRUE(page->starts_with("<!DOCTYPE html>\n<html lang=\"en-US\">")) << *page;
  // The same title is plain data wherever it lands, so it is escaped, while the content further
  // down goes in as markup.
  EXPECT_NE(page->find("<title>Q&amp;A &lt;b&gt;report&lt;/b&gt;</title>"), std::string::npos)
      << *page;
  EXPECT_NE(page->find("<main class=\"document\">\n<h1>Hello</h1>\n</main>"), std::string::npos)
      << *page;
  // Read from the source tree and compared whole, which shows that the sheet enters the page
  // unchanged, with no escaping or filtering of its CSS.
  std::ifstream css(fs::path(VELL_SOURCE_DIR) / "templates" / "styles.css");
  std::string sheet((std::istreambuf_iterator<char>(css)), std::istreambuf_iterator<char>());
  EXPECT_NE(page->find("<style>" + sheet + "</style>"), std::string::npos);
}

TEST_F(TemplateDirs, ShippedTablePage) {
  TableTemplateData d;
  d.locale = "de-DE";
  // The action inside the cell is a trap: if the table were parsed as a template, it would turn
  // into the locale and the search for the original string at the end would fail.
  d.table_html = "<table class=\"table table-striped\"><tr><td>{{.Locale}}</td></tr></table>";
  d.page_css = "A4 landscape";
  fs::remove(templates() / "styles.css");  // table pages read no style sheet
  auto page = builder().build_table_html(d);
  ASSERT_TRUE(page.has_value()) << page.error().what();
  EXPECT_NE(page->find("@page { size: A4 landscape; }"), std::string::npos) << *page;
  // Striping by nth-of-type counts hidden rows as well. The page cutter depends on that when it
  // puts a hidden row in front of a page starting on an even row, so a change to this selector
  // would break stripes across pages.
  EXPECT_NE(page->find(".table-striped tbody tr:nth-of-type(odd)"), std::string::npos);
  // The trailing spaces matter: ".table " can't be satisfied by ".table-sm" or another longer
  // class name.
  for (const char* cls : {".table ", ".table-sm ", ".table-bordered", ".table-hover "}) {
    EXPECT_NE(page->find(cls), std::string::npos) << cls;
  }
  // The table mark-up is inserted as it is, never executed.
  EXPECT_NE(page->find(d.table_html), std::string::npos);
}

// The semicolon and brace would end the @page rule and start one of their own. The value is
// replaced as a whole by ZgotmplZ, the marker Go's html/template uses for filtered values, and the
// render still succeeds.
TEST_F(TemplateDirs, TablePageSizeWordsAreFiltered) {
  TableTemplateData d;
  d.page_css = "A4; } body { display: none";
  auto page = builder().build_table_html(d);
  ASSERT_TRUE(page.has_value()) << page.error().what();
  EXPECT_NE(page->find("@page { size: ZgotmplZ; }"), std::string::npos) << *page;
}

// The name becomes the test's suffix, so it may hold only letters, digits and underscores and must
// be unique in its table.
struct ContentCase {
  const char* name;
  const char* content;
  const char* want;  // the executed body between the main tags
};

class Content : public TemplateDirs, public ::testing::WithParamInterface<ContentCase> {};

TEST_P(Content, Body) {
  const ContentCase& c = GetParam();
  auto page = builder().build_html(document(c.content));
  ASSERT_TRUE(page.has_value()) << page.error().what();
  std::string open = "<main class=\"document\">\n", close = "\n</main>";
  // Takes the first opening tag and the last closing one, so everything the content produced lies
  // between them. The newlines belong to the base template and are part of the markers, which
  // keeps them out of the compared text.
  auto b = page->find(open), e = page->rfind(close);
  ASSERT_NE(b, std::string::npos);
  EXPECT_EQ(page->substr(b + open.size(), e - b - open.size()), c.want);
}

// Content is a template run against the page data, which includes its own source:
// own_source_unescaped prints that source raw and doesn't run it again, or it would recurse. The
// style sheets are already loaded when content runs, since the condition on EmbeddedCSS is true.
// Labels range in key order, so Of comes before Page although it was given second.
const ContentCase kContent[] = {
    {"header_title_escaped", "<h1>{{.Header.Title}}</h1>",
     "<h1>Q&amp;A &lt;b&gt;report&lt;/b&gt;</h1>"},
    {"own_source_unescaped", "<p>x</p>{{.Content}}", "<p>x</p><p>x</p>{{.Content}}"},
    {"labels_and_footer", "{{.Labels.Page}} 1 {{.Labels.Of}} 2 ({{.Footer.Username}})",
     "Page 1 of 2 (ann)"},
    {"locale_in_attribute", "<p lang=\"{{.Locale}}\">x</p>", "<p lang=\"en-US\">x</p>"},
    {"sees_embedded_css", "{{if .EmbeddedCSS}}styled{{end}}", "styled"},
    {"conditions_and_ranges",
     "{{if .Header.ShowDate}}d{{else}}{{range $k, $v := .Labels}}{{$k}}={{$v}};{{end}}{{end}}",
     "Of=of;Page=Page;"},
    {"comments_dropped", "a<!-- note -->b", "ab"},
};

INSTANTIATE_TEST_SUITE_P(Page, Content, ::testing::ValuesIn(kContent),
                         [](const auto& info) { return std::string(info.param.name); });

// Just the start of the message is compared, so whatever follows the prefix is left open.
struct FailCase {
  const char* name;
  const char* content;
  const char* want_prefix;
};

class ContentFails : public TemplateDirs, public ::testing::WithParamInterface<FailCase> {};

TEST_P(ContentFails, Message) {
  const FailCase& c = GetParam();
  auto page = builder().build_html(document(c.content));
  ASSERT_FALSE(page.has_value());
  EXPECT_TRUE(page.error().what().starts_with(c.want_prefix)) << page.error().what();
}

// Line numbers count within the content, not the page: the newline after "price" puts the bad
// action on content:2. An unfinished attribute parses but fails at execution, where the context at
// the end of the output is checked; here the text stops inside a URL. The base template can't be
// called because content doesn't share its set of templates.
const FailCase kFails[] = {
    {"broken_action", "<p>price\n{{ 5 ) }}</p>",
     "failed to parse content template: template: content:2: unexpected right paren"},
    {"unknown_function", "<p>use {{ braces }}</p>",
     "failed to parse content template: template: content:1: function \"braces\" not defined"},
    {"unclosed_action", "<p>a {{ .Header.Title",
     "failed to parse content template: template: content:1: unclosed action"},
    {"missing_field", "{{.Nope}}",
     "failed to execute content template: template: content:1: executing \"content\" at <.Nope>: "
     "can't evaluate field "
     "Nope"},
    {"unfinished_attribute", "<a href=\"{{.Locale}}",
     "failed to execute content template: template: content: ends in a non-text context: "
     "{stateURL"},
    {"cannot_call_base", "{{template \"base.html\" .}}",
     "failed to execute content template: template: content:1: no such template \"base.html\""},
};

INSTANTIATE_TEST_SUITE_P(Page, ContentFails, ::testing::ValuesIn(kFails),
                         [](const auto& info) { return std::string(info.param.name); });

// The builder is made after base.html is replaced, yet the icon sheet written later still appears
// in the next render, directly behind the main sheet. Without that file the render succeeds with
// the main sheet alone.
TEST_F(TemplateDirs, EmbeddedCSSJoinsSheetsWithoutSeparator) {
  write(templates() / "base.html", "<style>{{.EmbeddedCSS}}</style>{{.Content}}");
  write(templates() / "styles.css", "p { margin: 0 }");
  auto b = builder();
  auto alone = b.build_html(document("x"));
  ASSERT_TRUE(alone.has_value()) << alone.error().what();
  EXPECT_EQ(*alone, "<style>p { margin: 0 }</style>x");

  write(assets() / "bootstrap-icons.css", ".bi { display: inline }");
  auto joined = b.build_html(document("x"));
  ASSERT_TRUE(joined.has_value()) << joined.error().what();
  EXPECT_EQ(*joined, "<style>p { margin: 0 }.bi { display: inline }</style>x");
}

// Unlike the icon sheet, styles.css is required for document pages: removing it fails the next
// render with the path in the message. The same builder recovers once the file is back, so a
// failed render leaves no lasting state.
TEST_F(TemplateDirs, StyleSheetIsReadOnEveryRender) {
  auto b = builder();
  ASSERT_TRUE(b.build_html(document("x")).has_value());
  fs::remove(templates() / "styles.css");
  auto missing = b.build_html(document("x"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().what(), "failed to read css: open " +
                                        (templates() / "styles.css").string() +
                                        ": no such file or directory");
  EXPECT_TRUE(b.build_table_html(TableTemplateData{}).has_value());

  write(templates() / "styles.css", "h1 { color: teal }");
  auto restored = b.build_html(document("x"));
  ASSERT_TRUE(restored.has_value()) << restored.error().what();
  EXPECT_NE(restored->find("h1 { color: teal }"), std::string::npos);
}

TEST_F(TemplateDirs, PageTemplatesAreParsedOnce) {
  auto b = builder();
  write(templates() / "base.html", "changed {{.Content}}");
  auto page = b.build_html(document("x"));
  ASSERT_TRUE(page.has_value());
  EXPECT_TRUE(page->starts_with("<!DOCTYPE html>"));
}

// Also pins the order of parsing. In the last step table-wrapper.html is still missing, but the
// error is about the broken base.html, so the base is parsed first and its failure ends
// construction.
TEST_F(TemplateDirs, BuilderErrors) {
  auto no_dir = new_template_builder((root_ / "nowhere").string(), assets().string());
  ASSERT_FALSE(no_dir.has_value());
  EXPECT_EQ(no_dir.error().what(), "failed to parse base template: open " +
                                       (root_ / "nowhere" / "base.html").string() +
                                       ": no such file or directory");

  fs::remove(templates() / "table-wrapper.html");
  auto no_table = new_template_builder(templates().string(), assets().string());
  ASSERT_FALSE(no_table.has_value());
  EXPECT_TRUE(no_table.error().what().starts_with("failed to parse table template: open "))
      << no_table.error().what();

  write(templates() / "base.html", "<p>\n{{if .Content}}</p>");
  auto broken = new_template_builder(templates().string(), assets().string());
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().what(),
            "failed to parse base template: template: base.html:2: unexpected EOF");
}

// Both templates parse, so the builder is created; an unknown field and an attribute left open
// come to light at the first render. The errors name the page template, to tell them from faults
// in the content.
TEST_F(TemplateDirs, PageTemplateExecutionErrors) {
  write(templates() / "base.html", "{{.Nope}}");
  write(templates() / "table-wrapper.html", "<p title=\"{{.Locale}}");
  auto b = builder();
  auto doc = b.build_html(document("x"));
  ASSERT_FALSE(doc.has_value());
  EXPECT_TRUE(
      doc.error().what().starts_with("failed to execute base template: template: base.html:1: "))
      << doc.error().what();
  auto table = b.build_table_html(TableTemplateData{});
  ASSERT_FALSE(table.has_value());
  EXPECT_TRUE(table.error().what().starts_with(
      "failed to execute table template: template: table-wrapper.html: ends in"))
      << table.error().what();
}

// One builder is shared by eight threads without a lock, so rendering must not alter shared state.
// The result vector is sized beforehand and each thread writes its own element; i is captured by
// value because the loop goes on changing it. An error text is stored in place of a page and so
// shows up in the comparison after the joins.
TEST_F(TemplateDirs, ConcurrentRenders) {
  auto b = builder();
  auto want = b.build_html(document("<p>{{.Header.Title}}</p>"));
  ASSERT_TRUE(want.has_value());
  std::vector<std::string> got(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&, i] {
      auto page = b.build_html(document("<p>{{.Header.Title}}</p>"));
      got[i] = page ? *page : page.error().what();
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, *want);
}

}  // namespace
}  // namespace vell::pdf
