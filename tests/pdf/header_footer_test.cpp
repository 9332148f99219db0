#include "pdf/header_footer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <regex>

#include "pdf/fixtures/log_lines.h"
#include "pdf/fixtures/shared_pool.h"
#include "pdf/render.h"
#include "support/pdf.h"

namespace vell::pdf {
namespace {

using namespace std::chrono_literals;

std::string golden(const std::string& name) {
  return testsupport::read_file(std::string(VELL_SOURCE_DIR) + "/tests/pdf/fixtures/" + name);
}

using Warnings = testlog::LogLines;

TEST(HeaderTemplate, Golden) {
  HeaderConfig full;
  full.LogoBase64 = "data:image/png;base64,iVBORw0KGgo=";
  full.Title = "<b>Quarterly</b> report";
  full.Text = "Draft 100%";
  full.Subtitle = "not shown";
  full.Author = "A. Writer";
  full.ShowDate = true;
  full.Date = "09.03.2024";
  HeaderConfig print_date;
  print_date.ShowDate = true;
  HeaderConfig date_hidden;
  date_hidden.Date = "09.03.2024";
  struct Row {
    const char* name;
    HeaderConfig header;
    const char* file;
  };
  const Row rows[] = {
      {"everything empty", {}, "header_empty.golden"},
      {"every piece", full, "header_full.golden"},
      {"date filled by the browser", print_date, "header_print_date.golden"},
      {"date not shown", date_hidden, "header_empty.golden"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(buildHeaderTemplate(row.header), golden(row.file)) << row.name;
  }
}

// Request values never add mark-up: each is escaped for where it lands, and
// a logo that is neither an inline image nor a web address is left out.
TEST(HeaderFooterTemplates, RequestValuesAddNoMarkup) {
  const std::string hostile = R"(x"><img src=x onerror=alert(1)><b>'&)";
  const std::string shown = "x&#34;&gt;&lt;img src=x onerror=alert(1)&gt;&lt;b&gt;&#39;&amp;";
  HeaderConfig h;
  h.Title = h.Text = h.Author = h.Date = hostile;
  h.ShowDate = true;
  FooterConfig f;
  f.Username = f.CustomText = f.Date = hostile;
  auto labels = locale::NewFormatter("en-US").GetPaginationLabels();
  for (const std::string& t : {buildHeaderTemplate(h), buildFooterTemplate(f, labels)}) {
    EXPECT_EQ(t.find("<img"), std::string::npos) << t;
    EXPECT_EQ(t.find("<b>"), std::string::npos) << t;
    EXPECT_NE(t.find(shown), std::string::npos) << t;
  }
  struct Row {
    const char* name;
    const char* logo;
    const char* src;  // null: no logo
  } rows[] = {
      {"inline image", "data:image/png;base64,AAAA", "data:image/png;base64,AAAA"},
      {"web address, any case", "HTTPS://cdn.example.com/logo.png",
       "HTTPS://cdn.example.com/logo.png"},
      {"quote in the address", "https://e.com/a\" onload=\"x",
       "https://e.com/a&#34; onload=&#34;x"},
      {"server file", "file:///etc/passwd", nullptr},
      {"script", "javascript:alert(1)", nullptr},
      {"inline page", "data:text/html,<script>", nullptr},
      {"relative", "logo.png", nullptr},
  };
  for (const auto& row : rows) {
    HeaderConfig logo;
    logo.LogoBase64 = row.logo;
    std::string t = buildHeaderTemplate(logo);
    if (row.src == nullptr) {
      EXPECT_EQ(t.find("<img"), std::string::npos) << row.name;
    } else {
      EXPECT_NE(t.find(std::string("<img src=\"") + row.src + "\" "), std::string::npos)
          << row.name << ": " << t;
    }
  }
}

TEST(FooterTemplate, Golden) {
  FooterConfig full;
  full.Username = "jdoe";
  full.CustomText = "Confidential";
  full.Date = "2024-03-09";
  full.ShowPageNumbers = true;
  struct Row {
    const char* name;
    FooterConfig footer;
    const char* locale;
    const char* file;
  };
  const Row rows[] = {
      {"everything empty", {}, "en-US", "footer_empty.golden"},
      {"every piece in German", full, "de-DE", "footer_full_de.golden"},
  };
  for (const auto& row : rows) {
    auto labels = locale::NewFormatter(row.locale).GetPaginationLabels();
    EXPECT_EQ(buildFooterTemplate(row.footer, labels), golden(row.file)) << row.name;
  }
}

TEST(FormatConfigDate, Table) {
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
    Warnings w;
    std::string text = formatConfigDate(row.show, row.fixed, row.format, row.zone,
                                        locale::NewFormatter(row.locale), w.logger());
    EXPECT_TRUE(std::regex_match(text, std::regex(row.pattern))) << row.name << ": " << text;
    EXPECT_TRUE(w.lines().empty()) << row.name;
  }
}

TEST(ParseLocation, Table) {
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
    locale::Zone zone = parseLocation(row.input, w.logger());
    EXPECT_EQ(zone.name(), row.zone) << row.name;
    if (std::string(row.zone) != "Local") {
      EXPECT_EQ(zone.lookup(0).offset, row.offset) << row.name;
    }
    auto lines = w.lines();
    if (row.warns) {
      ASSERT_EQ(lines.size(), 1u) << row.name;
      std::string upper = row.input;
      for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      EXPECT_NE(lines[0].find("WRN Invalid timezone, falling back to local time timezone=" + upper),
                std::string::npos)
          << lines[0];
    } else {
      EXPECT_TRUE(lines.empty()) << row.name;
    }
  }
}

TEST(HeaderFooter, PrintedByTheBrowser) {
  HeaderConfig header;
  header.Title = "<b>Bold Title</b>";
  header.Text = "Header Text";
  header.ShowDate = true;
  header.Date = "09.03.2024";
  FooterConfig footer;
  footer.ShowPageNumbers = true;
  footer.CustomText = "Vertraulich";
  auto labels = locale::NewFormatter("de-DE").GetPaginationLabels();

  auto ctx = Context::with_timeout(Context::background(), 60s);
  auto browser = testpool::pool().Get(ctx);
  ASSERT_TRUE(browser) << browser.error().what();
  auto pdf = generateWithBrowser(
      ctx, **browser, "<p>Seite eins</p><p style=\"page-break-before: always\">zwei</p>", {},
      buildHeaderTemplate(header), buildFooterTemplate(footer, labels), RenderEnv{});
  testpool::pool().Put(std::move(*browser));
  ASSERT_TRUE(pdf) << pdf.error().what();
  std::string text = testsupport::pdf_text(*pdf);
  for (const char* want : {"Bold Title", "Header Text", "09.03.2024", "Vertraulich",
                           "Seite 1 von 2", "Seite 2 von 2"}) {
    EXPECT_NE(text.find(want), std::string::npos) << want << " in:\n" << text;
  }
}

}  // namespace
}  // namespace vell::pdf
