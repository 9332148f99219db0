/*
 * Checks how running heads are cleaned, built and printed, from single values up to finished PDF
 * pages. Most tests walk a table of named rows, so a failure names its case, and compare a built
 * template with a golden file or look for one fragment in it. The date and zone tests also collect
 * log lines, because a wrong warning counts as a failure just as a wrong text does. The last test
 * borrows a browser from the shared pool, prints real templates and measures words and ink in
 * points.
 */
#include "pdf/header_footer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <regex>

#include "engine/render.h"
#include "support/log_lines.h"
#include "support/pdf.h"
#include "support/process.h"
#include "support/shared_pool.h"

namespace vell::pdf {
namespace {

using namespace std::chrono_literals;

// The path starts at the source directory compiled into the test, so the result does not depend on
// the directory the test is started from.
std::string golden(const std::string& name) {
  return testsupport::read_file(std::string(VELL_SOURCE_DIR) + "/tests/pdf/fixtures/" + name);
}

using Warnings = testlog::LogLines;

// The fallback margins of an unconfigured page, in a German document.
const HeadPlacement kPlacement{{0.8, 0.8, 0.4, 0.4}, "de-DE"};

TEST(HeaderTemplate, Golden) {
  records::HeaderConfig full;
  full.logo_base64 = "data:image/png;base64,iVBORw0KGgo=";
  full.title = "<b>Quarterly</b> report";
  full.text = "Draft 100%";
  full.subtitle = "not shown";
  full.author = "A. Writer";
  full.show_date = true;
  full.date = "09.03.2024";
  // The two date records are opposites. Here a date is wanted but no text is given, which has a
  // golden file of its own. In the next one a text is given but not wanted, and the row expects
  // the same file as an empty header.
  records::HeaderConfig print_date;
  print_date.show_date = true;
  records::HeaderConfig date_hidden;
  date_hidden.date = "09.03.2024";
  struct Row {
    const char* name;
    records::HeaderConfig header;
    const char* file;
  };
  const Row rows[] = {
      {"everything empty", {}, "header_empty.golden"},
      {"every piece", full, "header_full.golden"},
      {"date filled by the browser", print_date, "header_print_date.golden"},
      {"date not shown", date_hidden, "header_empty.golden"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(build_header_template(row.header, kPlacement), golden(row.file)) << row.name;
  }
}

// Values are mark-up: the document sanitiser keeps what it allows, every
// value alike, and removes scripts, event handlers and unsafe URLs.
TEST(HeaderFooterValues, CleanedByTheDocumentSanitiser) {
  // Rows whose value equals its clean form guard against escaping too much: "J&amp;J" must not be
  // escaped a second time, while the bare "J&J" gains its entity.
  struct Row {
    const char* name;
    const char* value;
    const char* clean;
  } rows[] = {
      {"bold", "<b>Quarterly</b> Report", "<b>Quarterly</b> Report"},
      {"entity stays an entity", "J&amp;J", "J&amp;J"},
      {"bare ampersand", "J&J", "J&amp;J"},
      {"allowed mark-up", R"(a<br>b<sup>2</sup> <span style="color:red">c</span>)",
       R"(a<br/>b<sup>2</sup> <span style="color:red">c</span>)"},
      {"event handler", R"(x"><img src=x onerror=alert(1)>y)", R"(x"&gt;y)"},
      {"script URL", R"x(<a href="javascript:alert(1)">link</a>)x", "link"},
      {"script", "<script>alert(1)</script>ok", "ok"},
  };
  html::Sanitizer sanitizer;
  for (const auto& row : rows) {
    records::HeaderConfig h;
    // One value goes into every field under test, so a field that the cleaning passes over shows
    // up in the rows where value and clean form differ.
    h.title = h.text = h.author = h.date = row.value;
    records::FooterConfig f;
    f.username = f.custom_text = f.date = row.value;
    // The records are cleaned in place, which is why the loop below reads the same fields again
    // through pointers. ASSERT stops here on failure, since the fields would say nothing useful
    // after that.
    ASSERT_TRUE(clean_head_values(h, f, sanitizer, Context::background())) << row.name;
    for (const std::string* v :
         {&h.title, &h.text, &h.author, &h.date, &f.username, &f.custom_text, &f.date}) {
      EXPECT_EQ(*v, row.clean) << row.name;
    }
  }
  // The language lands in an attribute of our own: escaped.
  const std::string hostile = R"(x"><img src=x onerror=alert(1)>)";
  // This header has no logo, so an image tag in the result could only come from the language, by
  // its quote closing the attribute.
  records::HeaderConfig h;
  h.text = "x";
  std::string t = build_header_template(h, {{1, 1, 1, 1}, hostile});
  EXPECT_EQ(t.find("<img"), std::string::npos) << t;
}

// The logo prints as an inline image of an allowed type, whatever form the
// caller gave it in; a web address prints its replacement image, as the
// page's own images do. Anything else is left out, and says why.
TEST(HeaderLogo, EveryFormAnImageCanTake) {
  // A 2x2 red PNG.
  const std::string b64 =
      "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP8z8DAwMDAxMDAwMDAAAANHQEDasKb6QAA"
      "AA"
      "BJRU5ErkJggg==";
  // The one form that each accepted row must end up in. The rows with no media type or a generic
  // one therefore show that image/png is found without the caller naming it.
  const std::string printed = "data:image/png;base64," + b64;
  testsupport::TempDir dir;
  // One replacement is a PNG without a media type, the other is declared as text/html. The second
  // shows that having a replacement is not enough: its type is checked too.
  testsupport::write_file(
      dir / "image_replacements.json",
      R"({"https://cdn.example.com/logo.png": "data:;base64,)" + b64 +
          R"(", "https://cdn.example.com/page.html": "data:text/html;base64,PGI+)"
          R"("})");
  auto store = config::ImageStore::new_image_store((dir / "image_replacements.json").string());
  ASSERT_TRUE(store) << store.error().what();
  // The error is only a part of the expected message. An address with no replacement and an
  // address whose replacement is no image have different texts, so the table also tells these two
  // failures apart.
  struct Row {
    const char* name;
    std::string logo;
    const char* error;  // null: printed as `printed`
  } rows[] = {
      {"typed", printed, nullptr},
      {"no media type", "data:;base64," + b64, nullptr},
      {"generic media type", "data:application/octet-stream;base64," + b64, nullptr},
      {"white space around", "  \n" + printed + " ", nullptr},
      {"web address with a replacement", "https://cdn.example.com/logo.png", nullptr},
      {"web address without one", "https://cdn.example.com/other.png",
       "no replacement image for the logo's address"},
      {"replacement not an image", "https://cdn.example.com/page.html",
       "not an image of a type pages may show (text/html)"},
      {"script", "javascript:alert(1)", "neither an inline image nor a web address"},
      {"server file", "file:///etc/passwd", "neither an inline image nor a web address"},
      {"relative", "logo.png", "neither an inline image nor a web address"},
      {"inline page", "data:text/html;base64,PGI+", "(text/html)"},
      {"not base64", "data:image/png,abc", "failed to read the logo"},
  };
  for (const auto& row : rows) {
    // The function gets a plain pointer to the store, which stays owned by the result above for
    // the whole loop.
    auto logo = printable_logo(row.logo, store->get());
    if (row.error == nullptr) {
      ASSERT_TRUE(logo) << row.name << ": " << logo.error().what();
      EXPECT_EQ(*logo, printed) << row.name;
      records::HeaderConfig h;
      h.logo_base64 = *logo;
      // The closing quote and the space belong to the search text, so the src attribute must hold
      // exactly this URI with nothing added to its end.
      EXPECT_NE(build_header_template(h, kPlacement).find("<img src=\"" + printed + "\" "),
                std::string::npos)
          << row.name;
    } else {
      ASSERT_FALSE(logo) << row.name;
      EXPECT_NE(logo.error().what().find(row.error), std::string::npos)
          << row.name << ": " << logo.error().what();
    }
  }
  // Without a store a web address cannot print; the builder prints only
  // inline images.
  EXPECT_FALSE(printable_logo("https://cdn.example.com/logo.png", nullptr));
  // This record goes straight to the builder without passing through printable_logo, so the
  // builder itself has to leave the web address out.
  records::HeaderConfig web;
  web.logo_base64 = "https://cdn.example.com/logo.png";
  EXPECT_EQ(build_header_template(web, kPlacement).find("<img"), std::string::npos);
}

TEST(FooterTemplate, Golden) {
  records::FooterConfig full;
  full.username = "jdoe";
  full.custom_text = "Confidential";
  full.date = "2024-03-09";
  full.show_page_numbers = true;
  struct Row {
    const char* name;
    records::FooterConfig footer;
    const char* locale;
    const char* file;
  };
  // The placement stays German in both rows and only the labels change with the locale, so the
  // English row combines English labels with a German placement.
  const Row rows[] = {
      {"everything empty", {}, "en-US", "footer_empty.golden"},
      {"every piece in German", full, "de-DE", "footer_full_de.golden"},
  };
  for (const auto& row : rows) {
    auto labels = locale::new_formatter(row.locale).get_pagination_labels();
    EXPECT_EQ(build_footer_template(row.footer, labels, kPlacement), golden(row.file)) << row.name;
  }
}

TEST(FormatConfigDate, Table) {
  // The texts come from the current time, so a pattern checks their shape and not their value. The
  // custom layout, for example, may print 09.03.2024 14:30. An empty pattern matches nothing but
  // an empty text, which is what a date that is not shown must give.
  struct Row {
    const char* name;
    bool show;
    const char* fixed;
    const char* format;
    const char* zone;
    const char* locale;
    const char* pattern;  // the whole text must match
  };
  const Row rows[] = {
      {"not shown, fixed given", false, "1 May", "", "", "en-US", ""},
      {"fixed date unchanged", true, "1 May 2024", "timestamp", "Mars/Base", "en-US", "1 May 2024"},
      {"empty format is the date", true, "", "", "", "de-DE", R"(\d\d\.\d\d\.\d{4})"},
      {"date", true, "", "Date", "", "en-US", R"(\d\d/\d\d/\d{4})"},
      {"datetime in any case", true, "", "DateTime", "", "de-DE",
       R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d)"},
      {"timestamp in UTC", true, "", "TIMESTAMP", "UTC", "en-US",
       R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"},
      {"timestamp in a fixed zone", true, "", "timestamp", "utc+2", "en-US",
       R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+02:00)"},
      {"custom layout", true, "", "02.01.2006 15:04", "Europe/Berlin", "en-US",
       R"(\d\d\.\d\d\.\d{4} \d\d:\d\d)"},
      {"layout without tokens", true, "", "[no tokens]", "", "en-US", R"(\[no tokens\])"},
  };
  for (const auto& row : rows) {
    // A new collector for each row keeps one row's warnings out of the next. The fixed date comes
    // with the zone Mars/Base, which warns when it is parsed, as the ParseLocation table shows. No
    // warning here means that a fixed date never gets as far as complaining about its zone.
    Warnings w;
    std::string text = format_config_date(row.show, row.fixed, row.format, row.zone,
                                          locale::new_formatter(row.locale), w.logger());
    EXPECT_TRUE(std::regex_match(text, std::regex(row.pattern))) << row.name << ": " << text;
    EXPECT_TRUE(w.lines().empty()) << row.name;
  }
}

TEST(ParseLocation, Table) {
  // Offsets are in seconds east of UTC. For "utc+2" the name becomes "UTC+2" and the offset 2 *
  // 3600 = 7200. For "UTC+5:30" the name keeps the minutes but the offset is 5 * 3600 = 18000,
  // without the half hour. A plain "gmt" is named UTC, while "GMT-3" keeps its own prefix.
  struct Row {
    const char* name;
    const char* input;
    const char* zone;  // expected zone name
    long long offset;  // expected offset at the epoch, unless local
    bool warns;
  };
  const Row rows[] = {
      {"iana", "Asia/Tokyo", "Asia/Tokyo", 9 * 3600, false},
      {"utc", "UTC", "UTC", 0, false},
      {"local", "Local", "Local", 0, false},
      {"gmt in lower case", "gmt", "UTC", 0, false},
      {"utc plus hours", "utc+2", "UTC+2", 2 * 3600, false},
      {"gmt minus hours", "GMT-3", "GMT-3", -3 * 3600, false},
      {"minutes are ignored", "UTC+5:30", "UTC+5:30", 5 * 3600, false},
      {"space before the number", "UTC 7", "UTC 7", 7 * 3600, false},
      {"sign without digits", "UTC+", "Local", 0, true},
      {"unknown name", "Mars/Base", "Local", 0, true},
  };
  for (const auto& row : rows) {
    Warnings w;
    locale::Zone zone = parse_location(row.input, w.logger());
    EXPECT_EQ(zone.name(), row.zone) << row.name;
    // The offset of the local zone depends on the machine that runs the test, so only its name is
    // compared.
    if (std::string(row.zone) != "Local") {
      EXPECT_EQ(zone.lookup(0).offset, row.offset) << row.name;
    }
    auto lines = w.lines();
    if (row.warns) {
      // ASSERT and not EXPECT, because the first line is read right below and must exist.
      ASSERT_EQ(lines.size(), 1u) << row.name;
      std::string upper = row.input;
      // The warning shows the zone in upper case, so Mars/Base is looked for as MARS/BASE. The
      // cast to unsigned char is needed because toupper is undefined for negative values.
      for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      EXPECT_NE(lines[0].find("WRN Invalid timezone, falling back to local time timezone=" + upper),
                std::string::npos)
          << lines[0];
    } else {
      EXPECT_TRUE(lines.empty()) << row.name;
    }
  }
}

// Margins in any notation give a valid CSS length, so no request value can
// break the header's style.
TEST(HeaderFooterTemplates, MarginsAreLengthsInInches) {
  records::HeaderConfig h;
  h.text = "x";
  // Margins are given as top, bottom, left, right. Each is limited to 0 to 1000 inches and written
  // with four decimals: -3 becomes 0.0000, 1e300 becomes 1000.0000, and 1e-7 becomes 0.0000 and
  // not a number with an exponent.
  struct Row {
    const char* name;
    config::Margins margins;
    const char* want;
  } rows[] = {
      {"usual",
       {0.8, 0.8, 0.4, 0.4},
       "left: 0.4000in; right: 0.4000in; top: calc(0.8000in - 10pt)"},
      {"tiny", {1e-9, 1, 2.5, 1e-7}, "left: 2.5000in; right: 0.0000in; top: calc(0.0000in - 10pt)"},
      {"negative and huge",
       {-3, 1, 1e300, 1},
       "left: 1000.0000in; right: 1.0000in; top: calc(0.0000in"},
  };
  for (const auto& row : rows) {
    std::string t = build_header_template(h, {row.margins, ""});
    EXPECT_NE(t.find(row.want), std::string::npos) << row.name << ": " << t;
  }
}

// A title in Chinese, Japanese or Korean prints in the glyph forms of the
// page's language, as the body does.
TEST(HeaderFooterTemplates, CJKFaceFollowsTheLanguage) {
  records::HeaderConfig h;
  h.text = "x";
  // An empty or non-CJK language falls back to the SC face. "ZH-HANT-TW" shows that case does not
  // matter, and "jam" that two matching first letters are not enough: it begins like "ja" but is
  // another language, so it must not get the JP face.
  struct Row {
    const char* lang;
    const char* face;
  } rows[] = {
      {"", "Noto Sans CJK SC"},           {"en-US", "Noto Sans CJK SC"},
      {"zh-CN", "Noto Sans CJK SC"},      {"ja-JP", "Noto Sans CJK JP"},
      {"ko-KR", "Noto Sans CJK KR"},      {"zh-TW", "Noto Sans CJK TC"},
      {"ZH-HANT-TW", "Noto Sans CJK TC"}, {"zh-HK", "Noto Sans CJK HK"},
      {"jam", "Noto Sans CJK SC"},
  };
  for (const auto& row : rows) {
    std::string t = build_header_template(h, {{1, 1, 1, 1}, row.lang});
    EXPECT_NE(t.find(std::string("'") + row.face + "'"), std::string::npos) << row.lang;
  }
}

// The zone token of a layout prints a fixed zone's name: a request's long
// zone text must not be repeated once per token.
TEST(ParseLocation, LongFixedZoneNameIsCut) {
  Warnings w;
  locale::Zone zone = parse_location("utc+2 " + std::string(100000, 'x'), w.logger());
  EXPECT_EQ(zone.lookup(0).offset, 2 * 3600);
  // The name is cut at 64 bytes: the six of "UTC+2 " and 58 of the letters that follow.
  EXPECT_EQ(zone.name(), "UTC+2 " + std::string(58, 'X'));
  EXPECT_TRUE(w.lines().empty());

  // Not inside a UTF-8 sequence: 63 bytes, then a two-byte letter.
  zone = parse_location("GMT-1" + std::string(58, ' ') + "\xc3\xa9", w.logger());
  // The prefix and the spaces make 5 + 58 = 63 bytes, so the two-byte letter would end at byte 65.
  // It does not fit whole and is dropped whole, which leaves 63 bytes.
  EXPECT_EQ(zone.name(), "GMT-1" + std::string(58, ' '));

  // MST is the layout's zone token. Each of the 1000 tokens may print at most a 64-byte name and
  // the space after it, so 65 bytes. Without the cut, each token would repeat about 100000 bytes.
  std::string layout;
  for (int i = 0; i < 1000; ++i) layout += "MST ";
  std::string text = format_config_date(true, "", layout, "UTC+2 " + std::string(100000, '0'),
                                        locale::new_formatter("en-US"), w.logger());
  EXPECT_LE(text.size(), 1000u * 65);
}

// Where the browser prints the running heads, read back from the PDF in
// points: the header's words start at the body's left edge and end at its
// right edge, just above the body; the footer's just below it; and a page
// without header and footer settings has blank margins, no empty band.
TEST(HeaderFooter, PrintedByTheBrowserInLineWithTheBody) {
  records::HeaderConfig header;
  header.title = "Quarterly Report";
  header.text = "Header Text";
  header.show_date = true;
  header.date = "09.03.2024";
  records::FooterConfig footer;
  footer.show_page_numbers = true;
  footer.custom_text = "Vertraulich";
  auto labels = locale::new_formatter("de-DE").get_pagination_labels();
  // These margins place the body and the placement below places the running heads, so the two must
  // hold the same numbers. All four differ, so that swapped sides cannot go unnoticed.
  records::PDFOptions options;
  options.margin_top = 1;
  options.margin_bottom = 0.9;
  options.margin_left = 0.75;
  options.margin_right = 0.6;
  const HeadPlacement placement{{1, 0.9, 0.75, 0.6}, "de-DE"};
  const std::string body =
      "<body style=\"margin: 0; font: 11pt 'Liberation Sans'\">"
      "<p style=\"margin: 0\">Links</p><p style=\"margin: 0; text-align: right\">Rechts</p>"
      "<p style=\"page-break-before: always; margin: 0\">zwei</p></body>";

  // One deadline covers both prints of this test.
  auto ctx = Context::with_timeout(Context::background(), 60s);
  auto print = [&](const std::string& header_template, const std::string& footer_template) {
    auto browser = testpool::pool().get(ctx);
    EXPECT_TRUE(browser) << browser.error().what();
    auto pdf = engine::generate_with_browser(ctx, **browser, body, options, header_template,
                                             footer_template, engine::RenderEnv{});
    // The browser goes back to the pool before the result is checked, so a failed print returns it
    // as well.
    testpool::pool().put(std::move(*browser));
    // EXPECT, because ASSERT leaves with a return without a value and this lambda returns a
    // string. A failed print gives an empty one.
    EXPECT_TRUE(pdf) << pdf.error().what();
    return pdf ? *pdf : std::string();
  };

  std::string pdf = print(build_header_template(header, placement),
                          build_footer_template(footer, labels, placement));
  auto info = testsupport::pdf_info(pdf);
  ASSERT_TRUE(info);
  // Inches become points at 72 to the inch: the left edge is 0.75 * 72 = 54, and the right edge
  // lies 43.2 before the page width. Vertical positions count downwards from the top of the page,
  // so the body runs from 72 to 64.8 above the page's end.
  const double left = 0.75 * 72, right = info->width_pt - 0.6 * 72;
  const double top = 1.0 * 72, bottom = info->height_pt - 0.9 * 72;
  auto words = testsupport::pdf_words(pdf);
  auto word = [&](const char* text, int page = 1) {
    auto w = testsupport::find_word(words, text, page);
    EXPECT_TRUE(w) << text << " on page " << page;
    // A word that is not found has already failed the test above. The empty word lets the
    // remaining checks run and report too.
    return w.value_or(testsupport::PdfWord{});
  };
  constexpr double kTolerance = 1.5;  // points
  EXPECT_NEAR(word("Links").x_min, left, kTolerance);
  EXPECT_NEAR(word("Rechts").x_max, right, kTolerance);
  EXPECT_NEAR(word("Quarterly").x_min, left, kTolerance);
  EXPECT_NEAR(word("09.03.2024").x_max, right, kTolerance);
  EXPECT_NEAR(word("Vertraulich").x_min, left, kTolerance);
  for (int page : {1, 2}) {
    // The footer's words, the page numbers last: below the body, ending at
    // its right edge.
    double footer_right = 0;
    for (const auto& w : words) {
      // The body's words stand at its top on both pages, so everything that starts in the lower
      // half of the body or further down must belong to the footer.
      if (w.page != page || w.y_min < (top + bottom) / 2) continue;
      EXPECT_GT(w.y_min, bottom) << w.text << " on page " << page;
      EXPECT_LT(w.y_max, bottom + 24) << w.text << " on page " << page;
      footer_right = std::max(footer_right, w.x_max);
    }
    EXPECT_NEAR(footer_right, right, kTolerance) << "page " << page;
    // This word comes from the German page labels, as no other text of the test contains it.
    EXPECT_TRUE(testsupport::find_word(words, "von", page)) << "page " << page;
  }
  auto title = word("Report");
  EXPECT_LT(title.y_max, top);
  // The title must end within 24 points above the body, so between 48 and 72 points from the top
  // of the page.
  EXPECT_GT(title.y_max, top - 24);
  // Readable sizes: the header's words stand at least 8 points tall.
  EXPECT_GT(title.y_max - title.y_min, 8);

  // The rule under the header spans the text column, no wider.
  auto raster = testsupport::pdf_raster(pdf, 1, 144);
  ASSERT_TRUE(raster);
  // At 144 dots per inch one point is two pixels, so the search below covers the 144 pixel rows
  // above the body.
  const double px = 144.0 / 72;
  int rule_row = -1, rule_from = 0, rule_to = 0;
  for (int y = 0; y < static_cast<int>(top * px); ++y) {
    int from = -1, to = -1, count = 0;
    for (int x = 0; x < raster->width; ++x) {
      // Three bytes per pixel, row after row. They are read as unsigned, because a plain char may
      // be negative and would then pass any test for being dark.
      const auto* p = reinterpret_cast<const unsigned char*>(raster->rgb.data()) +
                      (static_cast<std::size_t>(y) * raster->width + x) * 3;
      // The red byte alone decides, and nearly white pixels from 245 up count as paper, so faint
      // smoothing does not widen the rule.
      if (p[0] < 245) {
        if (from < 0) from = x;
        to = x;
        ++count;
      }
    }
    // Ink across more than half the page width tells a rule from a row of letters. If several rows
    // qualify, the lowest wins.
    if (count > raster->width / 2) {
      rule_row = y;
      rule_from = from;
      rule_to = to;
    }
  }
  ASSERT_GE(rule_row, 0) << "no rule under the header";
  EXPECT_NEAR(rule_from / px, left, kTolerance);
  // The last inked pixel still has its own width, so the rule's right edge lies one pixel further
  // on.
  EXPECT_NEAR((rule_to + 1) / px, right, kTolerance);

  // Nothing to show: nothing printed above or below the body.
  std::string bare =
      print(build_header_template({}, placement), build_footer_template({}, labels, placement));
  auto bare_raster = testsupport::pdf_raster(bare, 1, 72);
  // At 72 dots per inch a pixel is a point, so the body's edges in points serve directly as row
  // numbers.
  ASSERT_TRUE(bare_raster);
  int marks = 0;
  for (int y = 0; y < bare_raster->height; ++y) {
    if (y >= static_cast<int>(top) && y < static_cast<int>(bottom)) continue;
    for (int x = 0; x < bare_raster->width; ++x) {
      // Here any red byte other than full white counts as ink. The cast to char matters: where
      // char is signed, 255 is stored as -1, and a comparison with the plain number 255 would
      // never be equal.
      marks += bare_raster->rgb[(static_cast<std::size_t>(y) * bare_raster->width + x) * 3] !=
               static_cast<char>(255);
    }
  }
  EXPECT_EQ(marks, 0) << "ink in the margins of a page without header and footer";
}

}  // namespace
}  // namespace vell::pdf
