// Printing through the real chromium-headless-shell, checked with poppler.
#include "engine/render.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

#include "cdp/session.h"
#include "core/base64.h"
#include "engine/pool.h"
#include "support/canary.h"
#include "support/log_lines.h"
#include "support/pdf.h"
#include "support/shared_pool.h"

namespace vell::engine {
namespace {

using namespace std::chrono_literals;
using testsupport::pdf_images;
using testsupport::pdf_info;
using testsupport::pdf_text;

// A 2x2 red PNG.
const std::string kPng = base64::decode(
                             "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP8z8DAwMDAx"
                             "MDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==")
                             .value();

// Whether `pdfimages -list` shows an image of exactly this size in pixels (a
// refused image may still leave the browser's small broken-image icon).
bool has_image(const std::string& pdf, int width, int height) {
  // Reads the tool's table one row at a time. The row of column titles and the dashed rule below
  // it need no special case: their fourth word is not a number, so the extraction into w fails and
  // the row is passed over.
  std::istringstream rows(pdf_images(pdf));
  std::string line;
  while (std::getline(rows, line)) {
    std::istringstream cols(line);
    std::string page, num, type;
    int w = 0, h = 0;
    // The width and height here are those of the stored bitmap, not the size at which the page
    // draws it, so the 2x2 test image matches as 2 by 2 even when the HTML stretches it to 40 by
    // 40.
    if (cols >> page >> num >> type >> w >> h && type == "image" && w == width && h == height) {
      return true;
    }
  }
  return false;
}

// Captures every record, debug ones included.
class LogCapture : public testlog::LogLines {
 public:
  // The base class is built before logger_, so its logger() can already be called here. The
  // qualified name is needed because logger() in this class hides the one inherited, and would
  // return the member that is still being initialised.
  LogCapture() : LogLines(log::Level::Debug), logger_(LogLines::logger()) {}
  const log::Logger& logger() const { return logger_; }

 private:
  log::Logger logger_;
};

// Borrows a browser from the shared pool, prints one document and returns the browser. A default
// argument is evaluated at each call, so every render that gives no context gets its own 60
// seconds, which cover both the wait for a browser and the printing. The empty spans are templates
// that print nothing visible.
Result<std::string> render(std::string_view html, const records::PDFOptions& options = {},
                           const RenderEnv& env = {}, std::string_view header = "<span></span>",
                           std::string_view footer = "<span></span>",
                           ContextPtr ctx = Context::with_timeout(Context::background(), 60s)) {
  auto browser = testpool::pool().get(ctx);
  if (!browser) return fail(browser.error());
  auto pdf = generate_with_browser(ctx, **browser, html, options, header, footer, env);
  // The browser goes back before the result is looked at, so a failed print returns it too. Tests
  // that must inspect the browser afterwards cannot use this helper and call the pool themselves.
  testpool::pool().put(std::move(*browser));
  return pdf;
}

TEST(PrintLayout, PaperMarginAndScaleRules) {
  config::PDFDefaults defaults;
  defaults.formats["A5"] = {5.83, 8.27};
  defaults.formats["Zero"] = {0, 4};
  // Differs from the built-in "Letter" in case and in size, so the last row below can show that an
  // entry of the defaults wins over the paper names.
  defaults.formats["letter"] = {1, 2};
  struct Row {
    const char* name;
    std::string format;
    bool landscape;
    const config::PDFDefaults* defaults;
    bool want_landscape;
    double width, height;
    bool known = true;
  };
  // Widths and heights are in inches and stay those of the upright sheet: "legal-Landscape" wants
  // 8.5 by 14 with the landscape flag set, not 14 by 8.5. Sizes such as 297 / 25.4 are millimetres
  // turned into inches.
  const Row rows[] = {
      {"empty name is A4", "", false, nullptr, false, 8.27, 11.69},
      {"Letter", "Letter", false, nullptr, false, 8.5, 11},
      // Paper names are those of CSS page sizes, in any letter case, as
      // table pages name them.
      {"letter in lower case", "letter", false, nullptr, false, 8.5, 11},
      {"A3", "A3", false, nullptr, false, 297 / 25.4, 420 / 25.4},
      {"legal landscape", "legal-Landscape", false, nullptr, true, 8.5, 14},
      {"suffix after a space", "A3 landscape", false, nullptr, true, 297 / 25.4, 420 / 25.4},
      {"unknown name is A4", "Tabloid", false, nullptr, false, 8.27, 11.69, false},
      {"landscape suffix in any case", "Letter-LANDSCAPE", false, nullptr, true, 8.5, 11},
      {"portrait suffix beats the flag", "A4-portrait", true, nullptr, false, 8.27, 11.69},
      {"flag without suffix", "A4", true, nullptr, true, 8.27, 11.69},
      {"from the defaults", "A5-landscape", false, &defaults, true, 5.83, 8.27},
      {"defaults matched with case, then the paper names", "a5", false, &defaults, false,
       148 / 25.4, 210 / 25.4},
      {"defaults entry of width 0 is not found", "Zero", false, &defaults, false, 8.27, 11.69,
       false},
      {"defaults may redefine a name", "letter", false, &defaults, false, 1, 2},
  };
  for (const auto& row : rows) {
    records::PDFOptions o;
    o.format = row.format;
    o.landscape = row.landscape;
    PrintLayout l = resolve_print_layout(o, row.defaults);
    EXPECT_EQ(l.landscape, row.want_landscape) << row.name;
    // Compared exactly, which tells apart two sources of nearly the same size: "a5" must give 148
    // / 25.4, about 5.827, from the paper names, and not the 5.83 that the defaults hold under
    // "A5".
    EXPECT_EQ(l.paper_width, row.width) << row.name;
    EXPECT_EQ(l.paper_height, row.height) << row.name;
    EXPECT_EQ(l.paper_known, row.known) << row.name;
  }

  // Options left as constructed get margins of 0.8 above and below, 0.4 at the sides, and scale 1.
  // The second set shows that given values pass through unchanged, even a negative margin, so the
  // fallback must not be taken for everything below or near zero.
  records::PDFOptions zero;
  PrintLayout z = resolve_print_layout(zero, nullptr);
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ((std::array{z.margin_top, z.margin_bottom, z.margin_left, z.margin_right, z.scale}),
            (std::array{0.8, 0.8, 0.4, 0.4, 1.0}));
  records::PDFOptions given;
  given.margin_top = 0.5;
  given.margin_bottom = -0.1;
  given.margin_left = 1;
  given.margin_right = 0.25;
  given.scale = 1.5;
  PrintLayout g = resolve_print_layout(given, nullptr);
  EXPECT_EQ((std::array{g.margin_top, g.margin_bottom, g.margin_left, g.margin_right, g.scale}),
            (std::array{0.5, -0.1, 1.0, 0.25, 1.5}));
}

TEST(PrintLayout, PrintToPDFParameters) {
  records::PDFOptions o;
  o.format = "Letter-Landscape";
  o.print_background = true;
  o.scale = 1.5;
  o.margin_top = 0.5;
  // The header holds double quotes and the footer a line break, so both templates must be escaped
  // to remain valid JSON strings.
  std::string params =
      print_to_pdf_params(o, resolve_print_layout(o, nullptr), "<b>\"h\"</b>", "f\n");
  // The whole text is compared, so the order of the keys and the way numbers are written count as
  // well: 11 inches must appear as 11, not 11.0. The paper stays 8.5 by 11 beside
  // "landscape":true, because the browser does the turning. Only marginTop was given; the other
  // three margins show the fallback values.
  EXPECT_EQ(params,
            R"({"landscape":true,"displayHeaderFooter":true,"printBackground":true,"scale":1.5,)"
            R"("paperWidth":8.5,"paperHeight":11,"marginTop":0.5,"marginBottom":0.8,)"
            R"("marginLeft":0.4,"marginRight":0.4,"preferCSSPageSize":false,)"
            R"("transferMode":"ReturnAsStream","generateTaggedPDF":false,)"
            R"("generateDocumentOutline":false,"headerTemplate":"<b>\"h\"</b>",)"
            R"("footerTemplate":"f\n"})");
  // Asked for, the PDF is tagged and gets an outline.
  o.tagged = true;
  // The single option drives two parameters, which are searched for as one piece of text and so
  // must also stay next to each other.
  params = print_to_pdf_params(o, resolve_print_layout(o, nullptr), "", "");
  EXPECT_NE(params.find(R"("generateTaggedPDF":true,"generateDocumentOutline":true,)"),
            std::string::npos)
      << params;
}

TEST(Render, LongTablePrintsEveryPage) {
  std::string html = "<table>";
  for (int i = 0; i < 1500; ++i) {
    html += "<tr><td>row " + std::to_string(i) + "</td><td>" + std::string(40, 'x') + "</td></tr>";
  }
  // The mark stands after the table, so finding it in the printed text shows that the end of the
  // document arrived and not just its first pages. For the page count to fail, 1500 rows would
  // have to fit on 20 pages, 75 rows to a page.
  html += "</table><p>LAST-ROW-MARK</p>";
  auto pdf = render(html);
  ASSERT_TRUE(pdf) << pdf.error().what();
  auto info = pdf_info(*pdf);
  ASSERT_TRUE(info);
  EXPECT_GT(info->pages, 20);
  EXPECT_NE(pdf_text(*pdf).find("LAST-ROW-MARK"), std::string::npos);
}

// A document past the output budget is refused as too large, whatever
// pages the caller asks for; a document of thousands of tiny pages costs
// the browser one page, not the budget's worth.
TEST(Render, OutputBudget) {
  // 60000px of height on sheets of 20px without margins makes 3000 pages, which is past the 2000
  // that the default budget allows.
  const std::string tiny_pages =
      "<style>@page { size: 20px 20px; margin: 0 }</style><div style=\"height: 60000px\">x</div>";
  struct Row {
    const char* name;
    std::string html;
    OutputBudget budget;
    const char* page_ranges;
    const char* error;  // nullptr: prints
  } rows[] = {
      {"3000 tiny pages", tiny_pages, {}, "",
       "pdf generation failed: the document prints more than 2000 pages (MAX_PDF_PAGES)"},
      {"pages past a small budget", "<p style=\"break-after: page\">1</p><p>2</p>", {1, 1 << 20},
       "", "pdf generation failed: the document prints more than 1 pages (MAX_PDF_PAGES)"},
      {"pages at the budget", "<p style=\"break-after: page\">1</p><p>2</p>", {2, 1 << 20}, "",
       nullptr},
      {"the caller's ranges of a long document", tiny_pages, {3, 1 << 20}, "2-3",
       "pdf generation failed: the document prints more than 3 pages (MAX_PDF_PAGES)"},
      {"the caller's ranges", "<p style=\"break-after: page\">1</p><p>2</p>", {2, 1 << 20}, "2",
       nullptr},
      {"bytes past the budget", "<p>some text</p>", {10, 500}, "",
       "failed to read pdf stream: the PDF is larger than 500 bytes (MAX_PDF_SIZE)"},
  };
  // The rows fix both sides of the page limit: two pages pass a budget of 2 and fail a budget of
  // 1. The page limit counts the document and not the selection, so "2-3" of 3000 pages is refused
  // under a budget of 3 although it asks for two. The byte limit is met later, while the finished
  // PDF is being read, and so its message starts differently.
  for (const auto& row : rows) {
    records::PDFOptions options;
    options.page_ranges = row.page_ranges;
    // Makes the browser take the paper size from the document's own @page rule, on which the count
    // of 3000 pages rests.
    options.prefer_css_page_size = true;
    RenderEnv env;
    env.output = row.budget;
    auto pdf = render(row.html, options, env);
    if (row.error) {
      ASSERT_FALSE(pdf) << row.name;
      EXPECT_EQ(pdf.error().what(), row.error) << row.name;
      // The kind is checked beside the message, since callers can tell an oversized document from
      // other failures by it without reading the text.
      EXPECT_EQ(pdf.error().kind(), ErrorKind::TooLarge) << row.name;
    } else {
      ASSERT_TRUE(pdf) << row.name << ": " << pdf.error().what();
      auto info = pdf_info(*pdf);
      ASSERT_TRUE(info) << row.name;
      // Two independent counts have to agree: the one poppler makes and that of count_pdf_pages.
      // The row that asks for page "2" tries this on a PDF holding part of its document.
      EXPECT_EQ(info->pages, count_pdf_pages(*pdf)) << row.name;
    }
  }
}

// Each render keeps its browser from get to put, so two renders that overlap need two browsers.
// The documents differ in their text, which would show results that got swapped.
TEST(Render, TwoBrowsersPrintAtOnce) {
  std::string a, b;
  Error ea, eb;
  std::thread t1([&] {
    auto r = render("<p>first document</p>");
    if (r)
      a = *r;
    else
      ea = r.error();
  });
  std::thread t2([&] {
    auto r = render("<p>second document</p>");
    if (r)
      b = *r;
    else
      eb = r.error();
  });
  // Each thread writes its own string and error, and they are read after both joins, so no lock is
  // needed. The checks also wait until here because a failed ASSERT inside a thread would leave
  // just that lambda, not the test.
  t1.join();
  t2.join();
  ASSERT_FALSE(a.empty()) << ea.what();
  ASSERT_FALSE(b.empty()) << eb.what();
  EXPECT_NE(pdf_text(a).find("first document"), std::string::npos);
  EXPECT_NE(pdf_text(b).find("second document"), std::string::npos);
}

TEST(Render, PaperSizes) {
  struct Row {
    const char* name;
    records::PDFOptions options;
    double width_pt, height_pt;
  };
  // Here the turned sheet is visible, unlike in PrintLayout. A point is 1/72 inch, so Letter in
  // landscape is 11 * 72 = 792 wide and 8.5 * 72 = 612 high, and A4 is 8.27 * 72 = 595.4 by 11.69
  // * 72 = 841.7.
  records::PDFOptions letter_landscape;
  letter_landscape.format = "Letter-Landscape";
  records::PDFOptions a4_portrait_forced;
  a4_portrait_forced.format = "A4-portrait";
  a4_portrait_forced.landscape = true;
  const Row rows[] = {
      {"defaults", {}, 595, 842},
      {"letter landscape", letter_landscape, 792, 612},
      {"portrait suffix beats the flag", a4_portrait_forced, 595, 842},
  };
  for (const auto& row : rows) {
    auto pdf = render("<p>paper</p>", row.options);
    ASSERT_TRUE(pdf) << row.name << ": " << pdf.error().what();
    auto info = pdf_info(*pdf);
    ASSERT_TRUE(info) << row.name;
    // One point of tolerance absorbs the rounding of the page size, such as 841.7 against the 842
    // in the table.
    EXPECT_NEAR(info->width_pt, row.width_pt, 1) << row.name;
    EXPECT_NEAR(info->height_pt, row.height_pt, 1) << row.name;
  }
}

TEST(Render, HeaderAndFooterArePrinted) {
  // The browser fills elements of class pageNumber and totalPages while printing, so a document of
  // one page must read "1 / 1". The templates carry their own font size because the styles of the
  // page do not reach them.
  auto pdf = render("<p>body text</p>", {}, {}, "<div style=\"font-size:10px\">HEADER-MARK</div>",
                    "<div style=\"font-size:10px\">FOOTER-MARK <span class=\"pageNumber\"></span> "
                    "/ <span class=\"totalPages\"></span></div>");
  ASSERT_TRUE(pdf) << pdf.error().what();
  std::string text = pdf_text(*pdf);
  EXPECT_NE(text.find("HEADER-MARK"), std::string::npos) << text;
  EXPECT_NE(text.find("FOOTER-MARK 1 / 1"), std::string::npos) << text;
}

// The same document is printed twice, first without an image store and then with one that maps the
// address to a local file. A refused image does not fail the render: the PDF comes out without it,
// and the log names the address.
TEST(Render, WebImageIsRefusedUnlessReplaced) {
  testsupport::TempDir dir;
  const std::string url = "https://images.example.com/logo.png";
  const std::string html = "<p>image</p><img src=\"" + url + "\" width=\"40\" height=\"40\">";

  {
    // The inner scope gives the first print its own log, so the second capture below starts empty
    // and its message cannot come from the first print.
    LogCapture log;
    RenderEnv env{log.logger(), nullptr, nullptr};
    auto pdf = render(html, {}, env);
    ASSERT_TRUE(pdf) << pdf.error().what();
    EXPECT_FALSE(has_image(*pdf, 2, 2)) << pdf_images(*pdf);
    EXPECT_NE(log.text().find("Blocked external resource url=" + url), std::string::npos)
        << log.text();
  }

  testsupport::write_file(dir / "logo.jpg", kPng);  // the type comes from the content
  // The store's JSON file does not exist yet, and opening the store must succeed all the same. The
  // mapping is added afterwards through add_image.
  auto store = config::ImageStore::new_image_store((dir / "image_replacements.json").string());
  ASSERT_TRUE(store) << store.error().what();
  ASSERT_TRUE((*store)->add_image(url, (dir / "logo.jpg").string()));
  LogCapture log;
  RenderEnv env{log.logger(), nullptr, *store};
  auto pdf = render(html, {}, env);
  ASSERT_TRUE(pdf) << pdf.error().what();
  EXPECT_TRUE(has_image(*pdf, 2, 2)) << pdf_images(*pdf);
  EXPECT_NE(log.text().find("Serving replaced image url=" + url), std::string::npos) << log.text();
}

TEST(Render, BrokenReplacementIsLoggedAndBlocked) {
  testsupport::TempDir dir;
  const std::string url = "https://images.example.com/broken.png";
  // The entry is written straight into the store's file, past add_image. Its data URI has no
  // ";base64" mark. The store still opens, and the bad entry shows up when the page asks for the
  // image.
  testsupport::write_file(dir / "image_replacements.json",
                          "{\"" + url + "\": \"data:image/png;charset=x,AAAA\"}");
  auto store = config::ImageStore::new_image_store((dir / "image_replacements.json").string());
  ASSERT_TRUE(store) << store.error().what();
  LogCapture log;
  RenderEnv env{log.logger(), nullptr, *store};
  auto pdf = render("<img src=\"" + url + "\">", {}, env);
  ASSERT_TRUE(pdf) << pdf.error().what();
  std::string text = log.text();
  // Both messages are wanted: one tells why the replacement could not be used, the other that the
  // request then ended like any unreplaced one, blocked and not let through to the web.
  EXPECT_NE(text.find("Failed to parse replacement data URI"), std::string::npos) << text;
  EXPECT_NE(text.find("Blocked external resource url=" + url), std::string::npos) << text;
}

TEST(Render, FileIframeDoesNotLeak) {
  testsupport::TempDir dir;
  testsupport::write_file(dir / "secret.txt", "TOP-SECRET-CONTENT");
  std::string path = (dir / "secret.txt").string();
  // URL schemes ignore letter case, so a filter that compares with lower-case "file" alone would
  // let the second spelling through.
  for (std::string scheme : {"file://", "FILE://"}) {
    auto pdf =
        render("<p>visible</p><iframe src=\"" + scheme + path +
               "\" width=\"400\" height=\"100\"></iframe><img src=\"" + scheme + path + "\">");
    ASSERT_TRUE(pdf) << pdf.error().what();
    std::string text = pdf_text(*pdf);
    // Shows that the page did print, without which a blank PDF would pass the check on the secret
    // text.
    EXPECT_NE(text.find("visible"), std::string::npos);
    EXPECT_EQ(text.find("TOP-SECRET-CONTENT"), std::string::npos) << scheme;
  }
}

// Counts the browser's open pages, leaving out targets of other types. A failed call gives -1,
// which matches no wanted count, so the polling below simply tries again.
int page_targets(cdp::Browser& browser) {
  auto ctx = Context::with_timeout(Context::background(), 10s);
  auto r = browser.connection().call(ctx, "Target.getTargets");
  if (!r) return -1;
  int pages = 0;
  for (const auto& t : r->at("targetInfos").as_array()) pages += t.at("type").as_string() == "page";
  return pages;
}

// Waits until the browser holds its start page and the page prepared for
// the next render, and nothing else: the used page is closed in the
// background, after a hung one has had its patience.
bool settles_on_prepared_page(cdp::Browser& browser) {
  // Polls every 100ms and returns as soon as the count is 2. The deadline uses the steady clock,
  // so a change of the system time cannot shorten or stretch the wait.
  auto until = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < until) {
    if (page_targets(browser) == 2) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

using testsupport::Canary;

TEST(Render, HostilePageReachesNoLoopbackSocket) {
  // The canary listens on the loopback address, and each element below asks for it in a different
  // way: a refresh navigates, the iframe and images load, prefetch fetches ahead, and preconnect
  // wants a bare connection without any request.
  Canary canary;
  std::string base = "127.0.0.1:" + std::to_string(canary.tcp_port());
  std::string html = "<html><head><meta http-equiv=\"refresh\" content=\"0;url=http://" + base +
                     "/refresh\"></head><body><p>hostile</p>"
                     "<iframe src=\"http://" +
                     base +
                     "/iframe\"></iframe>"
                     "<img src=\"http://" +
                     base +
                     "/img.png\">"
                     "<img src=\"https://" +
                     base +
                     "/img2.png\">"
                     "<link rel=\"preconnect\" href=\"http://" +
                     base + "\"><link rel=\"prefetch\" href=\"http://" + base +
                     "/prefetch\"></body></html>";
  auto pdf = render(html);
  ASSERT_TRUE(pdf) << pdf.error().what();
  // Gives a connection started late, after the PDF was returned, time to arrive before the hits
  // are counted.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(canary.hits(), 0);
}

// Every way page content could run script, each of which would print its
// mark and call the canary over HTTP, WebSocket, WebRTC (UDP) or a new window.
TEST(Render, PageContentRunsNoScript) {
  Canary canary;
  const std::string tcp = "127.0.0.1:" + std::to_string(canary.tcp_port());
  const std::string udp = "127.0.0.1:" + std::to_string(canary.udp_port());
  // One statement list per vector: it marks the page and calls out every way it can.
  auto payload = [&](const std::string& mark) {
    // Every attempt has its own try block, so one that throws does not stop those after it. The
    // WebRTC part needs its whole chain: the data channel gives the offer something to negotiate,
    // and setting the local description starts the search for candidates that sends UDP to the
    // STUN server. The second window.open has no address, so it would reach no socket and show up
    // merely as an additional page.
    return "document.body.append('RAN-" + mark + "');" + "try{fetch('http://" + tcp + "/" + mark +
           "')}catch(e){}" + "try{new WebSocket('ws://" + tcp + "/" + mark + "')}catch(e){}" +
           "try{var p=new RTCPeerConnection({iceServers:[{urls:'stun:" + udp +
           "'}]});p.createDataChannel('d');p.createOffer().then(function(o){"
           "p.setLocalDescription(o)})}catch(e){}" +
           "try{window.open('http://" + tcp + "/" + mark + "');window.open('')}catch(e){}";
  };
  // Without this a double quote in the script would end the attribute early, and the vector would
  // test nothing.
  auto attr = [](std::string js) {  // as a double-quoted attribute value
    std::string out;
    for (char c : js) out += c == '"' ? std::string("&quot;") : std::string(1, c);
    return out;
  };
  // Base64 contains neither quotes nor angle brackets, so the inner document needs no further
  // escaping inside the attribute.
  auto data_url = [](std::string html) { return "data:text/html;base64," + base64::encode(html); };
  // Each vector carries its own mark, so a "RAN-" text in the PDF names the one that ran. Between
  // them they cover event handlers, script elements in HTML and SVG, javascript: addresses and
  // nested documents. The onfocus handler additionally submits its form to the canary.
  const std::string html =
      "<html><body onload=\"" + attr(payload("onload")) + "\"><p>hostile</p>" + "<script>" +
      payload("script") + "</script>" + "<img src=\"x\" onerror=\"" + attr(payload("onerror")) +
      "\">" + "<svg onload=\"" + attr(payload("svg")) + "\"><script>" + payload("svgscript") +
      "</script></svg>" + "<iframe src=\"javascript:" + attr(payload("jsurl")) + "\"></iframe>" +
      "<iframe srcdoc=\"" + attr("<script>" + payload("srcdoc") + "</script>") + "\"></iframe>" +
      "<iframe src=\"" + data_url("<script>" + payload("dataframe") + "</script>") +
      "\"></iframe>" + "<object data=\"" + data_url("<script>" + payload("object") + "</script>") +
      "\"></object>" +
      "<meta http-equiv=\"refresh\" content=\"0;url=javascript:" + attr(payload("refresh")) +
      "\">" + "<form action=\"http://" + tcp + "/form\"><input autofocus onfocus=\"" +
      attr(payload("onfocus") + "this.form.submit()") + "\"></form>" + "<details open ontoggle=\"" +
      attr(payload("ontoggle")) + "\"><summary>s</summary></details>" + "</body></html>";

  // Takes the browser from the pool directly and holds it to the end, so the pages counted below
  // belong to the browser that rendered the hostile document, and no other test can open one in
  // between.
  auto ctx = Context::with_timeout(Context::background(), 60s);
  auto browser = testpool::pool().get(ctx);
  ASSERT_TRUE(browser) << browser.error().what();
  auto pdf = generate_with_browser(ctx, **browser, html, {}, "<span></span>", "<span></span>",
                                   RenderEnv{});
  ASSERT_TRUE(pdf) << pdf.error().what();
  std::string text = pdf_text(*pdf);
  EXPECT_NE(text.find("hostile"), std::string::npos);
  EXPECT_EQ(text.find("RAN-"), std::string::npos) << text;
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(canary.hits(), 0);
  // Nothing outlives the render: the browser holds its start page and the
  // page prepared for the next render, nothing else.
  EXPECT_TRUE(settles_on_prepared_page(**browser));
  testpool::pool().put(std::move(*browser));
}

// A logger that cancels `ctx` as soon as the render step `step` has ended:
// the next step then meets a cancelled context, at a point known exactly.
log::Logger cancel_after_step(std::string step, const ContextPtr& ctx) {
  // The sink sees each log line and searches it for the step's name, for example "step=load ". The
  // space at the end keeps the name from matching a longer one that begins the same way. The
  // lambda holds its own ContextPtr, so the context stays alive as long as the logger does.
  return log::Logger(log::Format::Console, [step = "step=" + step, ctx](std::string_view line) {
    if (line.find(step + " ") != std::string_view::npos) ctx->cancel();
  });
}

TEST(Render, EveryWayOutClosesThePage) {
  testlog::LogLines debug(log::Level::Debug);
  struct Row {
    const char* name;
    const char* cancel_after;
    const char* error;
  } rows[] = {
      {"while loading", "setdoc", "wait load failed: context canceled"},
      {"while printing", "load", "pdf generation failed: context canceled"},
      {"while reading", "print", "failed to read pdf stream: context canceled"},
  };
  // One browser serves all the rows and the last print, so whatever an aborted render left behind
  // would add up and be seen.
  auto ctx = Context::with_timeout(Context::background(), 60s);
  auto browser = testpool::pool().get(ctx);
  ASSERT_TRUE(browser) << browser.error().what();
  for (const auto& row : rows) {
    // A child context per row: cancelling it leaves the parent usable for the next row and for the
    // print at the end. Cancelling after "setdoc" lets loading meet the cancelled context, after
    // "load" it is printing, and after "print" the reading of the stream.
    auto canceled = Context::with_cancel(ctx);
    RenderEnv env;
    env.logger = cancel_after_step(row.cancel_after, canceled);
    auto pdf = generate_with_browser(canceled, **browser, "<p>never printed</p>", {},
                                     "<span></span>", "<span></span>", env);
    ASSERT_FALSE(pdf) << row.name;
    EXPECT_EQ(pdf.error().what(), row.error) << row.name;
    // Also makes each row start from the settled state, so a page left open is the fault of the
    // row that reports it.
    EXPECT_TRUE(settles_on_prepared_page(**browser)) << row.name;
  }
  // The browser still prints.
  auto again = generate_with_browser(ctx, **browser, "<p>after</p>", {}, "<span></span>",
                                     "<span></span>", RenderEnv{});
  EXPECT_TRUE(again) << again.error().what();
  testpool::pool().put(std::move(*browser));
}

}  // namespace
}  // namespace vell::engine

// Closes the shared pool at the end and checks that no browser outlives it.
const auto* const kNoBrowserSurvives =
    ::testing::AddGlobalTestEnvironment(new vell::testpool::NoBrowserSurvives);
