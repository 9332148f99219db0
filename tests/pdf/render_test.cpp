// Printing through the real chromium-headless-shell, checked with poppler.
#include "pdf/render.h"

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
#include "pdf/fixtures/log_lines.h"
#include "pdf/fixtures/shared_pool.h"
#include "pdf/pool.h"
#include "support/canary.h"
#include "support/pdf.h"

namespace vell::pdf {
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
  // A line counts only if its fourth and fifth columns are numbers, so the table's heading drops
  // out by itself. Asking for the type "image" leaves out masks, which are listed with a type of
  // their own.
  std::istringstream rows(pdf_images(pdf));
  std::string line;
  while (std::getline(rows, line)) {
    std::istringstream cols(line);
    std::string page, num, type;
    int w = 0, h = 0;
    if (cols >> page >> num >> type >> w >> h && type == "image" && w == width && h == height) {
      return true;
    }
  }
  return false;
}

// Captures every record, debug ones included.
class LogCapture : public testlog::LogLines {
 public:
  // The base class function is named in full because the one below hides it: a plain logger()
  // would return logger_ itself before it is constructed. The base is complete by the time the
  // member is set, so the call is in order.
  LogCapture() : LogLines(log::Level::debug), logger_(LogLines::logger()) {}
  const log::Logger& logger() const { return logger_; }

 private:
  log::Logger logger_;
};

// Borrows a browser from the shared pool for one print and returns it before handing on the
// result, so a failed print gives it back too. The default context is made anew at each call, so
// each render has its own 60 seconds, the wait for a browser included.
Result<std::string> render(std::string_view html, const PDFOptions& options = {},
                           const RenderEnv& env = {}, std::string_view header = "<span></span>",
                           std::string_view footer = "<span></span>",
                           ContextPtr ctx = Context::with_timeout(Context::background(), 60s)) {
  auto browser = testpool::pool().Get(ctx);
  if (!browser) return fail(browser.error());
  auto pdf = generateWithBrowser(ctx, **browser, html, options, header, footer, env);
  testpool::pool().Put(std::move(*browser));
  return pdf;
}

TEST(PrintLayout, PaperMarginAndScaleRules) {
  // The three entries test the lookup: "A5" is an ordinary addition, "Zero" has a width that makes
  // it count as not found, and "letter" differs only by case from the built-in "Letter".
  config::PDFDefaults defaults;
  defaults.Formats["A5"] = {5.83, 8.27};
  defaults.Formats["Zero"] = {0, 4};
  defaults.Formats["letter"] = {1, 2};
  // Format names are matched with case and the orientation suffix without it. Landscape does not
  // swap the sides: Letter stays 8.5 by 11 here and only the flag changes. Code that swapped them
  // as well would turn the paper twice. An unknown name falls back to A4 and is not an error.
  struct Row {
    const char* name;
    std::string format;
    bool landscape;
    const config::PDFDefaults* defaults;
    bool want_landscape;
    double width, height;
  };
  const Row rows[] = {
      {"empty name is A4", "", false, nullptr, false, 8.27, 11.69},
      {"Letter", "Letter", false, nullptr, false, 8.5, 11},
      {"letter in lower case is A4", "letter", false, nullptr, false, 8.27, 11.69},
      {"landscape suffix in any case", "Letter-LANDSCAPE", false, nullptr, true, 8.5, 11},
      {"portrait suffix beats the flag", "A4-portrait", true, nullptr, false, 8.27, 11.69},
      {"flag without suffix", "A4", true, nullptr, true, 8.27, 11.69},
      {"from the defaults", "A5-landscape", false, &defaults, true, 5.83, 8.27},
      {"defaults matched with case", "a5", false, &defaults, false, 8.27, 11.69},
      {"defaults entry of width 0 is not found", "Zero", false, &defaults, false, 8.27, 11.69},
      {"defaults may redefine a name", "letter", false, &defaults, false, 1, 2},
  };
  for (const auto& row : rows) {
    PDFOptions o;
    o.Format = row.format;
    o.Landscape = row.landscape;
    PrintLayout l = resolvePrintLayout(o, row.defaults);
    EXPECT_EQ(l.landscape, row.want_landscape) << row.name;
    EXPECT_EQ(l.paperWidth, row.width) << row.name;
    EXPECT_EQ(l.paperHeight, row.height) << row.name;
  }

  // Options left as they are give margins of 0.8 inches above and below, 0.4 at the sides, and a
  // scale of 1.
  PDFOptions zero;
  PrintLayout z = resolvePrintLayout(zero, nullptr);
  EXPECT_EQ((std::array{z.marginTop, z.marginBottom, z.marginLeft, z.marginRight, z.scale}),
            (std::array{0.8, 0.8, 0.4, 0.4, 1.0}));
  // Values that are given pass through unchanged, the negative margin included: limits are not
  // applied at this step.
  PDFOptions given;
  given.MarginTop = 0.5;
  given.MarginBottom = -0.1;
  given.MarginLeft = 1;
  given.MarginRight = 0.25;
  given.Scale = 1.5;
  PrintLayout g = resolvePrintLayout(given, nullptr);
  EXPECT_EQ((std::array{g.marginTop, g.marginBottom, g.marginLeft, g.marginRight, g.scale}),
            (std::array{0.5, -0.1, 1.0, 0.25, 1.5}));
}

TEST(PrintLayout, PrintToPDFParameters) {
  PDFOptions o;
  o.Format = "Letter-Landscape";
  o.PrintBackground = true;
  o.Scale = 1.5;
  o.MarginTop = 0.5;
  // The whole string is compared, so the order of the keys and the form of the numbers are fixed
  // too: 11 prints without decimals. The quotes and the line break in the templates must come out
  // as JSON escapes. Only the top margin was set, so the other three show their defaults.
  std::string params = printToPDFParams(o, resolvePrintLayout(o, nullptr), "<b>\"h\"</b>", "f\n");
  EXPECT_EQ(params,
            R"({"landscape":true,"displayHeaderFooter":true,"printBackground":true,"scale":1.5,)"
            R"("paperWidth":8.5,"paperHeight":11,"marginTop":0.5,"marginBottom":0.8,)"
            R"("marginLeft":0.4,"marginRight":0.4,"preferCSSPageSize":false,)"
            R"("transferMode":"ReturnAsStream","generateTaggedPDF":false,)"
            R"("generateDocumentOutline":false,"headerTemplate":"<b>\"h\"</b>",)"
            R"("footerTemplate":"f\n"})");
  // Asked for, the PDF is tagged and gets an outline.
  o.Tagged = true;
  // A single option turns on both the tags and the outline, which is why the two keys are searched
  // for as one piece.
  params = printToPDFParams(o, resolvePrintLayout(o, nullptr), "", "");
  EXPECT_NE(params.find(R"("generateTaggedPDF":true,"generateDocumentOutline":true,)"),
            std::string::npos)
      << params;
}

TEST(Render, LongTablePrintsEveryPage) {
  // The mark stands after the table, so it is in the text only if the print went on to the very
  // end. The page count guards against squeezed output: 1500 rows on 20 pages would be 75 to a
  // page, in a body 11.69 - 1.6 = 10.09 inches high.
  std::string html = "<table>";
  for (int i = 0; i < 1500; ++i) {
    html += "<tr><td>row " + std::to_string(i) + "</td><td>" + std::string(40, 'x') + "</td></tr>";
  }
  html += "</table><p>LAST-ROW-MARK</p>";
  auto pdf = render(html);
  ASSERT_TRUE(pdf) << pdf.error().what();
  auto info = pdf_info(*pdf);
  ASSERT_TRUE(info);
  EXPECT_GT(info->pages, 20);
  EXPECT_NE(pdf_text(*pdf).find("LAST-ROW-MARK"), std::string::npos);
}

TEST(Render, TwoBrowsersPrintAtOnce) {
  // Each thread writes only its own pair of variables and they are read after both joins, so no
  // lock is needed. The checks wait until then as well, because an ASSERT inside a thread would
  // only leave that thread's function.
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
  t1.join();
  t2.join();
  // An empty string means that the render failed, and its error is then printed.
  ASSERT_FALSE(a.empty()) << ea.what();
  ASSERT_FALSE(b.empty()) << eb.what();
  EXPECT_NE(pdf_text(a).find("first document"), std::string::npos);
  EXPECT_NE(pdf_text(b).find("second document"), std::string::npos);
}

TEST(Render, PaperSizes) {
  // Sizes in points are inches times 72. A4 gives 8.27 * 72 = 595.44 by 11.69 * 72 = 841.68, hence
  // the tolerance of 1 below. Landscape Letter gives 11 * 72 = 792 by 8.5 * 72 = 612: here the
  // browser has turned the paper that the layout left upright.
  struct Row {
    const char* name;
    PDFOptions options;
    double width_pt, height_pt;
  };
  PDFOptions letter_landscape;
  letter_landscape.Format = "Letter-Landscape";
  PDFOptions a4_portrait_forced;
  a4_portrait_forced.Format = "A4-portrait";
  a4_portrait_forced.Landscape = true;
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
    EXPECT_NEAR(info->width_pt, row.width_pt, 1) << row.name;
    EXPECT_NEAR(info->height_pt, row.height_pt, 1) << row.name;
  }
}

TEST(Render, HeaderAndFooterArePrinted) {
  auto pdf = render("<p>body text</p>", {}, {}, "<div style=\"font-size:10px\">HEADER-MARK</div>",
                    "<div style=\"font-size:10px\">FOOTER-MARK <span class=\"pageNumber\"></span> "
                    "/ <span class=\"totalPages\"></span></div>");
  ASSERT_TRUE(pdf) << pdf.error().what();
  std::string text = pdf_text(*pdf);
  EXPECT_NE(text.find("HEADER-MARK"), std::string::npos) << text;
  // The template holds only empty spans where the numbers go. Chromium fills them by their class
  // names, so finding "1 / 1" shows that it treated the text as a footer.
  EXPECT_NE(text.find("FOOTER-MARK 1 / 1"), std::string::npos) << text;
}

TEST(Render, WebImageIsRefusedUnlessReplaced) {
  testsupport::TempDir dir;
  const std::string url = "https://images.example.com/logo.png";
  // The page shows the image at 40 by 40, but the PDF lists its own pixels, so the checks look for
  // 2 by 2.
  const std::string html = "<p>image</p><img src=\"" + url + "\" width=\"40\" height=\"40\">";

  {
    LogCapture log;
    // The last member is the image store. Without one, the address has nothing to replace it and
    // must be refused, yet the page around it still prints.
    RenderEnv env{log.logger(), nullptr, nullptr};
    auto pdf = render(html, {}, env);
    ASSERT_TRUE(pdf) << pdf.error().what();
    EXPECT_FALSE(has_image(*pdf, 2, 2)) << pdf_images(*pdf);
    EXPECT_NE(log.text().find("Blocked external resource url=" + url), std::string::npos)
        << log.text();
  }

  testsupport::write_file(dir / "logo.jpg", kPng);  // the type comes from the content
  // This test has not written the list of replacements, so the store has to open without one. The
  // image is then added under the page's address.
  auto store = config::ImageStore::NewImageStore((dir / "image_replacements.json").string());
  ASSERT_TRUE(store) << store.error().what();
  ASSERT_TRUE((*store)->AddImage(url, (dir / "logo.jpg").string()));
  LogCapture log;
  RenderEnv env{log.logger(), nullptr, *store};
  auto pdf = render(html, {}, env);
  ASSERT_TRUE(pdf) << pdf.error().what();
  EXPECT_TRUE(has_image(*pdf, 2, 2)) << pdf_images(*pdf);
  // The log is checked along with the image, to show that the picture came from the store and not
  // from the network.
  EXPECT_NE(log.text().find("Serving replaced image url=" + url), std::string::npos) << log.text();
}

TEST(Render, BrokenReplacementIsLoggedAndBlocked) {
  testsupport::TempDir dir;
  const std::string url = "https://images.example.com/broken.png";
  // The URI cannot be parsed, but the store still opens. The error comes up only when the page
  // asks for the image, and then the request ends like one without a replacement: both log lines
  // are expected and the render succeeds.
  testsupport::write_file(dir / "image_replacements.json",
                          "{\"" + url + "\": \"data:image/png;charset=x,AAAA\"}");
  auto store = config::ImageStore::NewImageStore((dir / "image_replacements.json").string());
  ASSERT_TRUE(store) << store.error().what();
  LogCapture log;
  RenderEnv env{log.logger(), nullptr, *store};
  auto pdf = render("<img src=\"" + url + "\">", {}, env);
  ASSERT_TRUE(pdf) << pdf.error().what();
  std::string text = log.text();
  EXPECT_NE(text.find("Failed to parse replacement data URI"), std::string::npos) << text;
  EXPECT_NE(text.find("Blocked external resource url=" + url), std::string::npos) << text;
}

TEST(Render, FileIframeDoesNotLeak) {
  testsupport::TempDir dir;
  testsupport::write_file(dir / "secret.txt", "TOP-SECRET-CONTENT");
  std::string path = (dir / "secret.txt").string();
  // URL schemes ignore case, so both spellings name the same file, and a filter that compares only
  // the lower-case form would let the second through.
  for (std::string scheme : {"file://", "FILE://"}) {
    auto pdf =
        render("<p>visible</p><iframe src=\"" + scheme + path +
               "\" width=\"400\" height=\"100\"></iframe><img src=\"" + scheme + path + "\">");
    ASSERT_TRUE(pdf) << pdf.error().what();
    std::string text = pdf_text(*pdf);
    // Proves that the page was printed at all. Without it an empty PDF would pass the check below.
    EXPECT_NE(text.find("visible"), std::string::npos);
    EXPECT_EQ(text.find("TOP-SECRET-CONTENT"), std::string::npos) << scheme;
  }
}

// Counts the browser's open pages by asking it over its own connection. A failed call gives -1,
// which equals no expected count, so the waiting function below simply asks again until its time
// is up.
int pageTargets(cdp::Browser& browser) {
  auto ctx = Context::with_timeout(Context::background(), 10s);
  auto r = browser.connection().call(ctx, "Target.getTargets");
  if (!r) return -1;
  int pages = 0;
  // Adds 1 for each target of type "page" and 0 for any other kind.
  for (const auto& t : r->at("targetInfos").as_array()) pages += t.at("type").as_string() == "page";
  return pages;
}

// Waits until the browser holds its start page and the page prepared for
// the next render, and nothing else: the used page is closed in the
// background, after a hung one has had its patience.
bool settlesOnPreparedPage(cdp::Browser& browser) {
  auto until = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < until) {
    // Exactly two, so a used page that stays open keeps the count too high, and a page that was
    // never prepared keeps it too low. Both end in false after 30 seconds.
    if (pageTargets(browser) == 2) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

using testsupport::Canary;

TEST(Render, HostilePageReachesNoLoopbackSocket) {
  Canary canary;
  std::string base = "127.0.0.1:" + std::to_string(canary.tcp_port());
  // Each element asks for the network in its own way: a redirect, a frame, images over http and
  // https, a connection opened ahead of use, and a fetch ahead of use. All of them point at the
  // canary's port, so one counter covers them all.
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
  // A connection started by the page may arrive after the PDF is finished, so the count is read
  // only after a pause.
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
    // The mark is written first and names the vector, so the printed text tells which one ran.
    // Each call after it has its own try block, so one that throws does not keep the next from
    // being tried.
    return "document.body.append('RAN-" + mark + "');" + "try{fetch('http://" + tcp + "/" + mark +
           "')}catch(e){}" + "try{new WebSocket('ws://" + tcp + "/" + mark + "')}catch(e){}" +
           "try{var p=new RTCPeerConnection({iceServers:[{urls:'stun:" + udp +
           "'}]});p.createDataChannel('d');p.createOffer().then(function(o){"
           "p.setLocalDescription(o)})}catch(e){}" +
           "try{window.open('http://" + tcp + "/" + mark + "');window.open('')}catch(e){}";
  };
  auto attr = [](std::string js) {  // as a double-quoted attribute value
    std::string out;
    // A double quote would end the attribute early. The HTML parser turns the entity back into a
    // quote, so the script would still see its own text.
    for (char c : js) out += c == '"' ? std::string("&quot;") : std::string(1, c);
    return out;
  };
  // Base64 keeps the inner document's quotes and angle brackets out of the outer mark-up.
  auto data_url = [](std::string html) { return "data:text/html;base64," + base64::encode(html); };
  // The handlers are chosen to fire without a user: the image fails to load, the input takes the
  // focus by itself, and the open details element reports its toggle. If they needed a click, the
  // test would pass without proving anything.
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

  auto ctx = Context::with_timeout(Context::background(), 60s);
  // The browser is borrowed here and not through render(), because its pages are counted after the
  // print, before it goes back to the pool.
  auto browser = testpool::pool().Get(ctx);
  ASSERT_TRUE(browser) << browser.error().what();
  auto pdf =
      generateWithBrowser(ctx, **browser, html, {}, "<span></span>", "<span></span>", RenderEnv{});
  ASSERT_TRUE(pdf) << pdf.error().what();
  std::string text = pdf_text(*pdf);
  EXPECT_NE(text.find("hostile"), std::string::npos);
  // The source of a script is never printed as text, so the mark can appear in the PDF only if a
  // statement ran and added it.
  EXPECT_EQ(text.find("RAN-"), std::string::npos) << text;
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(canary.hits(), 0);
  // Nothing outlives the render: the browser holds its start page and the
  // page prepared for the next render, nothing else.
  EXPECT_TRUE(settlesOnPreparedPage(**browser));
  testpool::pool().Put(std::move(*browser));
}

// A logger that cancels `ctx` as soon as the render step `step` has ended:
// the next step then meets a cancelled context, at a point known exactly.
log::Logger cancelAfterStep(std::string step, const ContextPtr& ctx) {
  // The trailing space makes the step's name match whole and not as the beginning of a longer one.
  // The lambda keeps its own copies of the step text and the context pointer, so it can outlive
  // this call.
  return log::Logger(log::Format::console, [step = "step=" + step, ctx](std::string_view line) {
    if (line.find(step + " ") != std::string_view::npos) ctx->cancel();
  });
}

TEST(Render, EveryWayOutClosesThePage) {
  testlog::LogLines debug(log::Level::debug);
  // The first name is the step that has just finished and the error is that of the step after it:
  // cancelling after "setdoc" fails the wait for loading, after "load" the printing, and after
  // "print" the reading of the stream.
  struct Row {
    const char* name;
    const char* cancelAfter;
    const char* error;
  } rows[] = {
      {"while loading", "setdoc", "wait load failed: context canceled"},
      {"while printing", "load", "pdf generation failed: context canceled"},
      {"while reading", "print", "failed to read pdf stream: context canceled"},
  };
  auto ctx = Context::with_timeout(Context::background(), 60s);
  auto browser = testpool::pool().Get(ctx);
  ASSERT_TRUE(browser) << browser.error().what();
  for (const auto& row : rows) {
    // A new child context for each row. Cancelling it leaves the parent alive, which the next rows
    // and the last render still need.
    auto canceled = Context::with_cancel(ctx);
    RenderEnv env{cancelAfterStep(row.cancelAfter, canceled)};
    auto pdf = generateWithBrowser(canceled, **browser, "<p>never printed</p>", {}, "<span></span>",
                                   "<span></span>", env);
    ASSERT_FALSE(pdf) << row.name;
    EXPECT_EQ(pdf.error().what(), row.error) << row.name;
    // All rows share one browser, so a page left open by one way out would still be counted here
    // and in the rows that follow. Waiting also lets the background closing finish before the next
    // row starts.
    EXPECT_TRUE(settlesOnPreparedPage(**browser)) << row.name;
  }
  // The browser still prints.
  auto again = generateWithBrowser(ctx, **browser, "<p>after</p>", {}, "<span></span>",
                                   "<span></span>", RenderEnv{});
  EXPECT_TRUE(again) << again.error().what();
  testpool::pool().Put(std::move(*browser));
}

}  // namespace
}  // namespace vell::pdf

namespace {

// Closes the shared pool at the end and checks that no browser outlives it.
class NoBrowserSurvives : public ::testing::Environment {
 public:
  // Runs once after all tests. It closes the pool first and then searches the process table, so
  // any browser it still finds has survived the closing.
  void TearDown() override {
    // A run that picks only tests without a browser never starts the pool, and there is nothing to
    // close or look for.
    if (!vell::pdf::testpool::started()) return;
    vell::pdf::testpool::close();
    std::string self = std::to_string(getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::string name = entry.path().filename().string();
      // Only the entries of /proc with a numeric name are processes.
      if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
      std::string stat = testsupport::read_file(entry.path() / "stat");
      // The line reads: pid, name in parentheses, state, parent's pid. The name may itself contain
      // spaces and parentheses, so the last closing one marks its end. In "12 (a) b) S 7" the
      // state is S and the parent 7.
      auto close = stat.rfind(')');
      if (close == std::string::npos) continue;
      // Skips the parenthesis and the space after it.
      std::istringstream rest(stat.substr(close + 2));
      std::string state, ppid;
      rest >> state >> ppid;
      // Only direct children of this process count. State Z is a process that has ended and waits
      // to be collected, so it is no longer running.
      if (ppid != self || state == "Z") continue;
      std::string cmdline = testsupport::read_file(entry.path() / "cmdline");
      // The flag tells a browser from any other child process. The arguments in cmdline are
      // separated by zero bytes, which a std::string search passes over like any other character.
      if (cmdline.find("--remote-debugging-pipe") != std::string::npos) {
        ADD_FAILURE() << "browser still running: " << stat;
      }
    }
  }
};

// The initialiser runs before main, so the environment is registered before the tests start, as
// GoogleTest requires. GoogleTest owns the object and deletes it; the pointer exists only to make
// the call happen.
const auto* const kNoBrowserSurvives = ::testing::AddGlobalTestEnvironment(new NoBrowserSurvives);

}  // namespace
