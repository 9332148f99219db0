// The document generator end to end through real browsers, checked with poppler.
#include "pdf/generator.h"

#include <gtest/gtest.h>

#include <mutex>

#include "core/base64.h"
#include "core/request_id.h"
#include "pdf/fixtures/left_out.h"
#include "support/pdf.h"
#include "support/process.h"
#include "support/shared_pool.h"

namespace vell::pdf {
namespace {

using namespace std::chrono_literals;

class GeneratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testpool::pool();
    auto tb = new_template_builder(VELL_SOURCE_DIR "/templates", VELL_SOURCE_DIR "/assets");
    ASSERT_TRUE(tb) << tb.error().what();
    templates_ = std::make_shared<TemplateBuilder>(std::move(*tb));
  }

  std::shared_ptr<Generator> generator(std::shared_ptr<const config::PDFDefaults> defaults = {},
                                       std::shared_ptr<TemplateBuilder> templates = {}) {
    return Generator::new_generator(testpool::slot(), templates ? templates : templates_,
                                    std::move(defaults), nullptr, logger_);
  }
  ContextPtr ctx(std::string source = "10.1.2.3") {
    return with_source(Context::with_timeout(Context::background(), 60s), std::move(source));
  }
  std::string logs() {
    std::lock_guard g(mu_);
    return logs_;
  }

  std::shared_ptr<TemplateBuilder> templates_;
  std::mutex mu_;
  std::string logs_;
  log::Logger logger_{log::Format::Console, [this](std::string_view l) {
                        std::lock_guard g(mu_);
                        logs_ += l;
                      }};
};

std::size_t count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A 2x2 red PNG.
constexpr const char* kPngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP8z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAA"
    "BJ"
    "RU5ErkJggg==";

TEST_F(GeneratorTest, SanitisesRendersAndLogsOneSummary) {
  records::GenerateRequest req;
  req.html = std::string(
                 "<h1>{{.Header.Title}}</h1><p class=\"lead\" style=\"color:red\" "
                 "onclick=\"x()\">Body text</p><script>document.write('SCRIPTED')</script>"
                 "<img src=\"local.png\"><img src=\"data:image/png;base64,") +
             kPngBase64 + "\" width=\"20\" height=\"20\">";
  req.locale = "es-MX";
  req.header.title = "Quarterly &lt;Report&gt;";
  req.footer.show_page_numbers = true;
  auto pdf = generator()->generate(ctx(), req);
  ASSERT_TRUE(pdf) << pdf.error().what();

  auto info = testsupport::pdf_info(*pdf);
  ASSERT_TRUE(info);
  EXPECT_NEAR(info->width_pt, 595, 1);
  EXPECT_NEAR(info->height_pt, 842, 1);
  std::string text = testsupport::pdf_text(*pdf);
  EXPECT_NE(text.find("Quarterly <Report>"), std::string::npos) << text;
  EXPECT_NE(text.find("Body text"), std::string::npos);
  EXPECT_EQ(text.find("SCRIPTED"), std::string::npos);
  EXPECT_NE(text.find("Página 1 de 1"), std::string::npos) << text;
  EXPECT_EQ(testsupport::pdf_image_count(*pdf), 1) << testsupport::pdf_images(*pdf);

  std::string log = logs();
  auto summary = log.find("INF PDF Generation Finished source=10.1.2.3 input_size_bytes=" +
                          std::to_string(req.html.size()) + " output_size_bytes=" +
                          std::to_string(pdf->size()) + " success=true duration=");
  EXPECT_NE(summary, std::string::npos) << log;
  EXPECT_EQ(log.find("PDF Generation Finished", summary + 10), std::string::npos) << "exactly one";
}

// Every common script prints in a face that has its letters, never as
// missing-glyph boxes: the face Chromium embeds for a line in each script is
// the one the style sheet names for it, and the text reads back. Chinese,
// Japanese and Korean take the glyph forms of their language.
TEST_F(GeneratorTest, EveryCommonScriptPrintsInAFaceThatHasItsLetters) {
  struct Row {
    const char* script;
    const char* lang;  // of the request and the page
    const char* text;
    const char* face;  // the embedded font's name begins so
    bool reads_back;   // Arabic reads back in presentation forms
  } rows[] = {
      {"Latin", "de-DE", "Zwölf Boxkämpfer jagen Viktor quer über den Sylter Deich",
       "LiberationSans", true},
      {"Greek", "el-GR", "Ξεσκεπάζω την ψυχοφθόρα βδελυγμία", "LiberationSans", true},
      {"Cyrillic", "ru-RU", "Съешь же ещё этих мягких французских булок", "LiberationSans", true},
      {"Hebrew", "he-IL", "דג סקרן שט בים מאוכזב", "LiberationSans", false},
      {"Arabic", "ar-EG", "نص حكيم له سر قاطع", "NotoSansArabic", false},
      {"Devanagari", "hi-IN", "ऋषियों को सताने वाले दुष्ट राक्षसों", "NotoSansDevanagari", true},
      {"Thai", "th-TH", "เป็นมนุษย์สุดประเสริฐเลิศคุณค่า", "NotoSansThai", true},
      {"Simplified Chinese", "zh-CN", "我能吞下玻璃而不伤身体", "NotoSansCJKsc", true},
      {"Traditional Chinese", "zh-TW", "我能吞下玻璃而不傷身體", "NotoSansCJKtc", true},
      {"Japanese", "ja-JP", "いろはにほへと請求書の合計", "NotoSansCJKjp", true},
      {"Korean", "ko-KR", "다람쥐 헌 쳇바퀴에 타고파", "NotoSansCJKkr", true},
      {"Emoji", "en-US", "📦🚚🧾", "NotoColorEmoji", false},
  };
  for (const auto& row : rows) {
    records::GenerateRequest req;
    req.html = std::string("<p>") + row.text + "</p>";
    req.locale = row.lang;
    auto pdf = generator()->generate(ctx(), req);
    ASSERT_TRUE(pdf) << row.script << ": " << pdf.error().what();
    // The script's face, and at most Liberation Sans beside it (for the
    // spaces). A missing glyph would print as the first face's box instead,
    // leaving the script's face out.
    auto fonts = testsupport::pdf_font_names(*pdf);
    bool has_face = false;
    for (const auto& font : fonts) {
      has_face = has_face || font.starts_with(row.face);
      EXPECT_TRUE(font.starts_with(row.face) || font.starts_with("LiberationSans"))
          << row.script << " printed in " << font;
    }
    EXPECT_TRUE(has_face) << row.script << " not printed in " << row.face;
    if (row.reads_back) {
      EXPECT_NE(testsupport::pdf_text(*pdf).find(row.text), std::string::npos) << row.script;
    }
  }
}

// Table cells start where their text starts: at the left edge, or at the
// right edge in a right-to-left cell, head or table. Figures in a
// "text-right" cell stay flush right in either direction: digits run left
// to right in every script, and only flush right do units line up.
TEST_F(GeneratorTest, TableCellsStartWhereTheirTextStarts) {
  struct Row {
    const char* name;
    const char* table;  // the start tag of the row's table
    const char* cell;
    const char* word;  // the cell's text
    bool right;        // flush right, else flush left
  } rows[] = {
      {"LeftToRight", "<table>", "<td>Ltr</td>", "Ltr", false},
      {"RightToLeftCell", "<table>", "<td dir=\"rtl\">Rtl</td>", "Rtl", true},
      {"RightToLeftHead", "<table>", "<th dir=\"rtl\">Head</th>", "Head", true},
      {"RightToLeftTable", "<table dir=\"rtl\">", "<td>Inherited</td>", "Inherited", true},
      {"LeftToRightInRightToLeft", "<table dir=\"rtl\">", "<td dir=\"ltr\">Latin</td>", "Latin",
       false},
      {"Figures", "<table>", "<td class=\"text-right\">1234.50</td>", "1234.50", true},
      {"FiguresRightToLeft", "<table dir=\"rtl\">", "<td class=\"text-right\">98.10</td>", "98.10",
       true},
  };
  // Two tables of the same width give the edges.
  records::GenerateRequest req;
  req.html =
      "<table><tr><td>Left</td></tr></table>"
      "<table><tr><td style=\"text-align: right\">Right</td></tr></table>";
  for (const auto& row : rows) {
    req.html += std::string(row.table) + "<tr>" + row.cell + "</tr></table>";
  }
  auto pdf = generator()->generate(ctx(), req);
  ASSERT_TRUE(pdf) << pdf.error().what();
  auto words = testsupport::pdf_words(*pdf);
  auto left = testsupport::find_word(words, "Left");
  auto right = testsupport::find_word(words, "Right");
  ASSERT_TRUE(left && right);
  for (const auto& row : rows) {
    auto w = testsupport::find_word(words, row.word);
    ASSERT_TRUE(w) << row.name;
    if (row.right) {
      EXPECT_NEAR(w->x_max, right->x_max, 1) << row.name;
    } else {
      EXPECT_NEAR(w->x_min, left->x_min, 1) << row.name;
    }
  }
}

TEST_F(GeneratorTest, PageDefaultsFillFormatAndMargins) {
  auto defaults = std::make_shared<config::PDFDefaults>();
  defaults->default_format = "Letter";
  defaults->landscape = true;  // never applied to documents
  defaults->margins = {0.5, 0.5, 0.5, 0.5};
  records::GenerateRequest req;
  req.html = "<p>defaults</p>";
  auto pdf = generator(defaults)->generate(ctx(), req);
  ASSERT_TRUE(pdf) << pdf.error().what();
  auto info = testsupport::pdf_info(*pdf);
  ASSERT_TRUE(info);
  EXPECT_NEAR(info->width_pt, 612, 1) << "Letter, portrait";
  EXPECT_NEAR(info->height_pt, 792, 1);
}

// The content runs as a template after it is sanitised; what the template
// prints must not bring back what the sanitiser took out.
TEST_F(GeneratorTest, TemplateCannotSmuggleMarkupPastTheSanitiser) {
  testsupport::TempDir dir;
  struct Row {
    const char* name;
    const char* html;
  } rows[] = {
      {"comment from text into an attribute",
       R"x({{/*<p title="*/}}<b>live</b><img src=x onerror=document.body.append(1)>">)x"},
      {"comment hiding a script", R"x({{/*<p title="*/}}<script>document.write(1)</script>">)x"},
      {"comment hiding an iframe",
       R"x(<p>{{/*<a title="*/}}<iframe src=javascript:alert(1)></iframe>">x</a></p>)x"},
  };
  for (const auto& row : rows) {
    records::GenerateRequest req;
    req.html = row.html;
    req.output_html = (dir / "page.html").string();
    auto pdf = generator()->generate(ctx(), req);
    ASSERT_TRUE(pdf) << row.name << ": " << pdf.error().what();
    std::string page = testsupport::read_file(req.output_html);
    for (const char* banned : {"onerror", "<script", "<iframe", "javascript:"}) {
      EXPECT_EQ(page.find(banned), std::string::npos) << row.name << ": " << banned << "\n" << page;
    }
    EXPECT_EQ(testsupport::pdf_text(*pdf).find("RAN"), std::string::npos) << row.name;
  }
}

// A few bytes of template may not expand into a page beyond the budget.
TEST_F(GeneratorTest, ContentStaysWithinThePageBudget) {
  auto small = Generator::new_generator(testpool::slot(), templates_, nullptr, nullptr, logger_,
                                        std::size_t{1} << 20);
  records::GenerateRequest req;
  req.html = "<p>{{range 50000}}{{$.Content}}{{end}}</p>";
  auto pdf = small->generate(ctx(), req);
  ASSERT_FALSE(pdf);
  EXPECT_EQ(pdf.error().kind(), ErrorKind::TooLarge) << pdf.error().what();
  EXPECT_NE(pdf.error().what().find("output exceeds 1 MiB"), std::string::npos)
      << pdf.error().what();
  EXPECT_EQ(page_budget_for(5 << 20), std::size_t{40} << 20);
  EXPECT_EQ(page_budget_for(2000), kMinPageBudget);
}

// Header and footer values print their mark-up: bold prints in the bold
// face, an entity as its character. The logo prints from any form an image
// may take, a web address from its replacement; one that cannot print is
// left out with a warning saying why.
TEST_F(GeneratorTest, HeaderAndFooterValuesPrintAsMarkup) {
  testsupport::TempDir dir;
  testsupport::write_file(
      dir / "image_replacements.json",
      std::string(R"({"https://cdn.example.com/logo.png": "data:;base64,)") + kPngBase64 + "\"}");
  auto store = config::ImageStore::new_image_store((dir / "image_replacements.json").string());
  ASSERT_TRUE(store) << store.error().what();
  auto gen = Generator::new_generator(testpool::slot(), templates_, nullptr, *store, logger_);

  auto print = [&](const std::string& text, const std::string& logo) {
    records::GenerateRequest req;
    req.html = "<p>Body</p>";
    req.header.text = text;
    req.header.logo_base64 = logo;
    req.footer.custom_text = "J&amp;J <i onmouseover=\"x()\">und</i> T&T";
    auto pdf = gen->generate(ctx(), req);
    EXPECT_TRUE(pdf) << pdf.error().what();
    return pdf ? *pdf : std::string();
  };
  const std::string plain = print("Quarterly Report", "");
  const std::string bold = print("<b>Quarterly</b> Report", "");
  for (const std::string* pdf : {&plain, &bold}) {
    std::string text = testsupport::pdf_text(*pdf);
    EXPECT_NE(text.find("Quarterly Report"), std::string::npos) << text;
    EXPECT_NE(text.find("J&J und T&T"), std::string::npos) << text;
    EXPECT_EQ(text.find("&amp;"), std::string::npos) << text;
    EXPECT_EQ(text.find("<"), std::string::npos) << text;
  }
  EXPECT_EQ(testsupport::pdf_font_names(plain).count("LiberationSans-Bold"), 0u);
  EXPECT_EQ(testsupport::pdf_font_names(bold).count("LiberationSans-Bold"), 1u);

  struct Logo {
    const char* name;
    std::string src;
    bool printed;
  } logos[] = {
      {"no media type", std::string("data:;base64,") + kPngBase64, true},
      {"generic media type", std::string("data:application/octet-stream;base64,") + kPngBase64,
       true},
      {"space around", std::string(" data:image/png;base64,") + kPngBase64 + "\n", true},
      {"web address with a replacement", "https://cdn.example.com/logo.png", true},
      {"web address without one", "https://cdn.example.com/none.png", false},
  };
  for (const auto& logo : logos) {
    const std::size_t warnings_before = count(logs(), "Header logo left out");
    std::string pdf = print("Quarterly", logo.src);
    EXPECT_EQ(testsupport::pdf_image_count(pdf), logo.printed ? 1 : 0)
        << logo.name << "\n"
        << testsupport::pdf_images(pdf);
    EXPECT_EQ(count(logs(), "Header logo left out"), warnings_before + (logo.printed ? 0 : 1))
        << logo.name << "\n"
        << logs();
  }
  EXPECT_NE(logs().find("no replacement image for the logo's address"), std::string::npos);
}

TEST_F(GeneratorTest, FailuresStillWriteOneSummary) {
  testsupport::TempDir dir;
  std::filesystem::copy(VELL_SOURCE_DIR "/templates", dir.path(),
                        std::filesystem::copy_options::recursive);
  auto tb = new_template_builder(dir.path().string(), (dir / "assets").string());
  ASSERT_TRUE(tb);
  std::filesystem::remove(dir / "styles.css");
  auto broken = generator(nullptr, std::make_shared<TemplateBuilder>(std::move(*tb)));

  records::GenerateRequest req;
  req.html = "<p>x</p>";
  auto r = broken->generate(Context::background(), req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().what().rfind("template build failed: ", 0), 0u) << r.error().what();
  EXPECT_NE(logs().find("ERR PDF Generation Finished error="), std::string::npos) << logs();
  EXPECT_NE(logs().find("source=unknown input_size_bytes=8 output_size_bytes=0 success=false"),
            std::string::npos)
      << logs();
}

// One warning record per render, naming the request, when its page left
// something out: the loads the interception refused (counted, the first few
// named) and the codes that could not be drawn (they stay as text). Table
// pages: table_documents_test.
TEST_F(GeneratorTest, OneWarningPerRenderSaysWhatThePageLeftOut) {
  std::string five_images;
  for (int i = 1; i <= 5; ++i) {
    five_images += "<img src=\"https://cdn" + std::to_string(i) + ".example.com/logo.png\">";
  }
  struct Case {
    const char* name;
    std::string html;
    std::size_t records;
    int blocked;
    int undrawn;
    std::vector<std::string> reasons;  // each in the record's "undrawn"
  } cases[] = {
      {"refused loads and codes that cannot be drawn",
       five_images +
           "<bar-code type=\"ean13\">123</bar-code><qr-code> </qr-code><qr-code>drawn</qr-code>",
       1,
       5,
       2,
       {"bar-code ean13: ", "qr-code: no data"}},
      {"only a refused load", "<p><img src=\"http://intranet.example/x.png\"></p>", 1, 1, 0, {}},
      {"nothing left out", "<p>plain</p><qr-code>drawn</qr-code>", 0, 0, 0, {}},
  };
  auto gen = generator();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "left-out-" + std::to_string(++n);
    records::GenerateRequest req;
    req.html = c.html;
    auto pdf = gen->generate(Context::with_value(ctx(), kRequestIdKey, id), req);
    ASSERT_TRUE(pdf) << pdf.error().what();
    auto records = testlog::left_out_records(logs(), id);
    ASSERT_EQ(records.size(), c.records) << logs();
    if (records.empty()) continue;
    const auto& r = records.front();
    EXPECT_EQ(r.blocked, c.blocked);
    // The first three refused URLs are named, each one of the page's.
    const auto named = std::count(r.urls.begin(), r.urls.end(), ' ') + (r.urls.empty() ? 0 : 1);
    EXPECT_EQ(named, std::min(c.blocked, 3)) << r.urls;
    EXPECT_EQ(r.undrawn, c.undrawn);
    for (const auto& reason : c.reasons) {
      EXPECT_NE(r.codes.find(reason), std::string::npos) << r.codes;
    }
  }
}

TEST_F(GeneratorTest, IntermediateFileFailureDoesNotStopTheRender) {
  testsupport::TempDir dir;
  records::GenerateRequest req;
  req.html = "<p>saved</p>";
  req.output_html = (dir / "missing" / "page.html").string();
  auto pdf = generator()->generate(ctx(), req);
  ASSERT_TRUE(pdf) << pdf.error().what();
  EXPECT_NE(logs().find("ERR Failed to save intermediate HTML"), std::string::npos) << logs();
  EXPECT_NE(logs().find("path=" + req.output_html), std::string::npos);

  req.output_html = (dir / "page.html").string();
  ASSERT_TRUE(generator()->generate(ctx(), req));
  std::string page = testsupport::read_file(req.output_html);
  EXPECT_NE(page.find("<p>saved</p>"), std::string::npos);
  EXPECT_EQ(std::filesystem::status(req.output_html).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0644));
}

TEST_F(GeneratorTest, WaitingForABrowserEndsWithTheDeadline) {
  auto& pool = testpool::pool();
  auto a = pool.get(Context::background());
  auto b = pool.get(Context::background());
  ASSERT_TRUE(a && b);
  records::GenerateRequest req;
  req.html = "<p>late</p>";
  auto r = generator()->generate(Context::with_timeout(Context::background(), 300ms), req);
  pool.put(std::move(*a));
  pool.put(std::move(*b));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().what(), "failed to get browser: context deadline exceeded");
  EXPECT_NE(logs().find("success=false"), std::string::npos);
}

// 100,000 nested divs once kept the parser busy for a minute with no
// deadline; now they are refused before any browser is asked for.
TEST_F(GeneratorTest, DeeplyNestedContentIsRefusedQuickly) {
  records::GenerateRequest req;
  for (int i = 0; i < 100000; ++i) req.html += "<div>";
  auto r = generator()->generate(ctx(), req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().what(), "failed to sanitise content: html nests deeper than 512 elements");
  EXPECT_TRUE(html::is_too_complex(r.error()));
  EXPECT_NE(logs().find("success=false"), std::string::npos);
}

}  // namespace
}  // namespace vell::pdf

// Closes the shared pool at the end and checks that no browser outlives it.
const auto* const kNoBrowserSurvives =
    ::testing::AddGlobalTestEnvironment(new vell::testpool::NoBrowserSurvives);
