// Finishing real renders of the real browser, checked with poppler and qpdf.
#include "finish/finish.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "core/json.h"
#include "core/version.h"
#include "engine/render.h"
#include "support/pdf.h"
#include "support/shared_pool.h"

namespace vell::finish {
namespace {

using namespace std::chrono_literals;
using testsupport::pdf_info;
using testsupport::pdf_text;
using testsupport::run;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::write_file;

// Prints with the shared browser and hands back the PDF, or an empty string after recording a
// failure. It uses EXPECT with an early return because ASSERT works only in functions that return
// nothing.
std::string render(std::string_view html, bool tagged = false) {
  auto ctx = Context::with_timeout(Context::background(), 60s);
  auto browser = testpool::pool().get(ctx);
  EXPECT_TRUE(browser) << browser.error().what();
  if (!browser) return {};
  records::PDFOptions options;
  options.tagged = tagged;
  engine::RenderEnv quiet;
  // Drops all log lines of the render, which these tests do not look at.
  quiet.logger = log::Logger(log::Format::Console, [](std::string_view) {});
  auto pdf = engine::generate_with_browser(ctx, **browser, html, options, "<span></span>",
                                           "<span></span>", quiet);
  testpool::pool().put(std::move(*browser));
  EXPECT_TRUE(pdf) << pdf.error().what();
  return pdf ? *pdf : std::string();
}

// A document of several pages: a long table of figures.
const std::string& report() {
  // Rendered at the first call and kept for the rest of the run, so the tests that share it pay
  // for one print. They get a const reference and compare against it, so it must stay unchanged.
  static const std::string pdf = [] {
    std::string html = "<h1>Sales</h1><table>";
    for (int i = 1; i <= 300; ++i) {
      html += "<tr><td>Row " + std::to_string(i) + "</td><td>Widget " + std::to_string(i * 7) +
              "</td><td>" + std::to_string(i * 1234 % 9973) + ".00</td></tr>";
    }
    return render(html + "</table>");
  }();
  return pdf;
}

Options with_metadata(Metadata m) {
  Options o;
  o.metadata = std::move(m);
  return o;
}

Options with_encryption(Encryption e) {
  Options o;
  o.encryption = std::move(e);
  return o;
}

Options packed(bool compress, bool linearize) {
  Options o;
  o.compress = compress;
  o.linearize = linearize;
  return o;
}

// Each call starts a new 60 seconds, so a slow step does not use up the time of the next one. The
// size limit, 64 << 20, is 64 MiB.
Limits limits() { return {Context::with_timeout(Context::background(), 60s), 64 << 20}; }

// Runs a tool on `pdf`, given as the last argument.
RunResult tool(std::vector<std::string> argv, const std::string& pdf) {
  // The folder lives until the tool has ended, and what the caller gets is the captured result,
  // not a file.
  TempDir dir;
  write_file(dir / "doc.pdf", pdf);
  argv.push_back((dir / "doc.pdf").string());
  // pdftotext writes to a file next to its input unless told otherwise. The "-" for standard
  // output has to follow the input's name, so it is added after it.
  if (argv[0] == "pdftotext") argv.push_back("-");
  return run(argv);
}

std::string field(const std::string& pdfinfo, const std::string& name) {
  std::smatch m;
  // The name must stand at the start of a line, so a value that happens to contain "Title:" is not
  // taken for the field. A field pdfinfo does not print gives an empty string, which is how the
  // rows below express absence. The name goes into the expression unescaped and should be a plain
  // word.
  if (std::regex_search(pdfinfo, m, std::regex("(?:^|\n)" + name + ":\\s+([^\n]*)"))) return m[1];
  return {};
}

// Options such as a password go in through extra, because tool() puts the document last. The exit
// status is checked as well as the sentence, since qpdf also ends with a status other than 0 when
// it has mere warnings.
void expect_qpdf_check(const std::string& pdf, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> argv{"qpdf", "--check"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  auto r = tool(argv, pdf);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("No syntax or stream encoding errors found"), std::string::npos) << r.out;
}

TEST(FinishPdf, WritesPropertiesToTheInformationDictionaryAndXmp) {
  const std::string pdf = render("<p>Quarterly figures</p>");
  const std::string producer = "vell " + std::string(kVersion);
  struct Row {
    const char* name;
    Metadata metadata;
    std::map<std::string, std::string> info;  // pdfinfo field -> value ("" absent)
    std::vector<std::string> xmp;             // parts of the packet
  };
  // The same title is wanted in two forms: as typed in the information dictionary, and with "<&>"
  // written as "&lt;&amp;&gt;" in the XMP packet, which is XML. The creation date is compared up
  // to "20", as the rest changes with each run. In the last row the literals are split because a
  // hex escape would swallow a following "b" or "c". XML 1.0 forbids the character 0x01, so it is
  // dropped, but allows 0x7f, which stays.
  const Row rows[] = {
      {"every property, beyond ASCII and with XML's special characters",
       {"Bericht über Zölle — 東京 <&>", "Ana Núñez", "Q3 € figures", "tax, customs",
        "Billing 2.1"},
       {{"Title", "Bericht über Zölle — 東京 <&>"},
        {"Author", "Ana Núñez"},
        {"Subject", "Q3 € figures"},
        {"Keywords", "tax, customs"},
        {"Creator", "Billing 2.1"},
        {"Producer", producer}},
       {"<rdf:li xml:lang=\"x-default\">Bericht über Zölle — 東京 &lt;&amp;&gt;</rdf:li>",
        "<dc:creator><rdf:Seq><rdf:li>Ana Núñez</rdf:li></rdf:Seq></dc:creator>",
        "<rdf:li xml:lang=\"x-default\">Q3 € figures</rdf:li>",
        "<pdf:Keywords>tax, customs</pdf:Keywords>", "<pdf:Producer>" + producer,
        "<xmp:CreatorTool>Billing 2.1</xmp:CreatorTool>", "<xmp:CreateDate>20"}},
      {"nothing asked: the browser's creator stays, our producer is named",
       {},
       {{"Title", ""}, {"Author", ""}, {"Creator", "Chromium"}, {"Producer", producer}},
       {"<pdf:Producer>" + producer, "<xmp:CreatorTool>Chromium</xmp:CreatorTool>"}},
      {"control characters leave the XMP well formed",
       {std::string("a\x01") + "b\x7f" + "c", "", "", "", ""},
       {},
       {"<rdf:li xml:lang=\"x-default\">ab\x7f"
        "c</rdf:li>"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto out = finish_pdf(pdf, with_metadata(row.metadata), limits());
    ASSERT_TRUE(out) << out.error().what();
    auto info = tool({"pdfinfo"}, *out);
    ASSERT_EQ(info.status, 0) << info.err;
    for (const auto& [name, value] : row.info) EXPECT_EQ(field(info.out, name), value) << name;
    auto meta = tool({"pdfinfo", "-meta"}, *out);
    for (const auto& part : row.xmp) EXPECT_NE(meta.out.find(part), std::string::npos) << part;
    // Setting properties must not touch the pages, so the text is compared with that of the
    // unfinished PDF.
    EXPECT_EQ(pdf_text(*out), pdf_text(pdf));
    expect_qpdf_check(*out);
  }
}

TEST(FinishPdf, EncryptsWithAes256AndThePermissionsAsked) {
  const std::string pdf = render("<p>Payslip of December</p>");
  std::vector<Permission> everything;
  // Filled from the table of permissions itself, so one added there is tried here too.
  for (const auto& p : kPermissions) everything.push_back(p.permission);
  struct Row {
    const char* name;
    Encryption encryption;
    std::string pdfinfo;            // pdfinfo's summary of the permissions
    std::vector<std::string> qpdf;  // lines of qpdf --show-encryption
  };
  // Each row is checked through two tools: pdfinfo's summary and single lines from qpdf, which
  // separates finer rights. Print alone gives low resolution, and high quality needs its own
  // permission. Where no owner password is given, the user password must still be recognised as
  // just that and not open the file as its owner.
  const Row rows[] = {
      {"print only",
       {"user-secret", "owner-secret", {Permission::Print}},
       "print:yes copy:no change:no addNotes:no algorithm:AES-256",
       // Assistive technology may always read an AES-256 document.
       {"extract for accessibility: allowed", "print low resolution: allowed",
        "print high resolution: not allowed", "modify document assembly: not allowed"}},
      {"high-quality print and copying, no owner password given",
       {"user-secret", "", {Permission::PrintHighQuality, Permission::Copy}},
       "print:yes copy:yes change:no addNotes:no algorithm:AES-256",
       {"print high resolution: allowed", "extract for any purpose: allowed",
        "Supplied password is user password"}},
      {"everything",
       {"ü-secret", "owner-secret", everything},
       "print:yes copy:yes change:yes addNotes:yes algorithm:AES-256",
       {"extract for accessibility: allowed", "modify document assembly: allowed",
        "modify forms: allowed", "modify annotations: allowed", "modify other: allowed"}},
      {"no user password: anyone opens, nobody changes",
       {"", "owner-secret", {Permission::ExtractForAccessibility, Permission::FillForms}},
       "print:no copy:no change:no addNotes:no algorithm:AES-256",
       {"extract for accessibility: allowed", "modify forms: allowed",
        "modify annotations: not allowed", "print low resolution: not allowed"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Encryption& e = row.encryption;
    auto out = finish_pdf(pdf, with_encryption(e), limits());
    ASSERT_TRUE(out) << out.error().what();
    // No password may stand readable in the file. An empty user password would be found at
    // position 0 of any text, so that row searches for the owner's instead.
    EXPECT_EQ(out->find(e.user_password.empty() ? "owner-secret" : e.user_password),
              std::string::npos);

    auto closed = tool({"pdfinfo"}, *out);
    // Opening without a password has to fail exactly when a user password was set.
    EXPECT_EQ(closed.status == 0, e.user_password.empty()) << closed.err;
    auto opened = tool({"pdfinfo", "-upw", e.user_password}, *out);
    ASSERT_EQ(opened.status, 0) << opened.err;
    EXPECT_EQ(field(opened.out, "Encrypted"), "yes (" + row.pdfinfo + ")");
    auto shown = tool({"qpdf", "--show-encryption", "--password=" + e.user_password}, *out);
    for (const auto& line : row.qpdf) EXPECT_NE(shown.out.find(line), std::string::npos) << line;
    // The -layout option makes this output comparable with pdf_text. Equal text shows that the
    // content survives being encrypted and decrypted.
    EXPECT_EQ(tool({"pdftotext", "-layout", "-upw", e.user_password}, *out).out, pdf_text(pdf));
    auto owner = tool({"qpdf", "--show-encryption", "--password=owner-secret"}, *out);
    // The row without an owner password is left out, since "owner-secret" means nothing to its
    // file.
    if (e.owner_password == "owner-secret") {
      EXPECT_NE(owner.out.find("Supplied password is owner password"), std::string::npos);
    }
    expect_qpdf_check(*out, {"--password=" + e.user_password});
  }
}

TEST(FinishPdf, RefusesPasswordsNoPdfCanHoldWithoutSayingThem) {
  const std::string pdf = render("<p>x</p>");
  // Two kinds of password are refused. PDF's AES-256 encryption takes at most 127 bytes, so 128 is
  // the first length too many. The other holds a NUL, and its length is given so that the literal
  // is not cut there.
  for (const std::string& password : {std::string(128, 'p'), std::string("ab\0cd", 5)}) {
    Encryption e;
    e.owner_password = password;
    auto out = finish_pdf(pdf, with_encryption(e), limits());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind(), ErrorKind::BadInput);
    // Error messages end up in logs and replies, so the password must not be part of one.
    EXPECT_EQ(out.error().what().find(password), std::string::npos);
  }
}

TEST(FinishPdf, CompressesAndLinearisesWithoutChangingTheText) {
  const std::string& pdf = report();
  // The plain result went through the same finishing without packing, which makes it the fair
  // measure for the gain. The original PDF is a second bound.
  auto plain = finish_pdf(pdf, {}, limits());
  auto small = finish_pdf(pdf, packed(true, false), limits());
  auto fast = finish_pdf(pdf, packed(true, true), limits());
  ASSERT_TRUE(plain && small && fast);
  // The browser compresses every stream already: object streams and the
  // cross-reference stream are what is left to gain.
  EXPECT_LT(small->size(), pdf.size());
  // Integer arithmetic for a saving of over five percent: a plain result of 100000 bytes must
  // shrink below 95000.
  EXPECT_LT(small->size(), plain->size() * 95 / 100) << "from " << plain->size();
  for (const std::string* out : {&*small, &*fast}) {
    expect_qpdf_check(*out);
    EXPECT_EQ(pdf_text(*out), pdf_text(pdf));
  }
  // "Optimized" is pdfinfo's word for a linearised file. The packed file that did not ask for it
  // must say "no", so the option has an effect of its own.
  EXPECT_EQ(field(tool({"pdfinfo"}, *fast).out, "Optimized"), "yes");
  EXPECT_EQ(field(tool({"pdfinfo"}, *small).out, "Optimized"), "no");
  auto lin = tool({"qpdf", "--check-linearization"}, *fast);
  EXPECT_EQ(lin.status, 0) << lin.out << lin.err;

  // Bars as the browser draws an SVG barcode: written shorter, drawn alike.
  std::string svg = "<svg width='420' height='60'><path d='";
  // Bars 1, 2 or 3 wide start every 4 units, so neighbours stay at least one unit apart. For i = 2
  // the path is "M8 0h3v50h-3z", a bar from 8 to 11, and the next one starts at 12.
  for (int i = 0; i < 100; ++i) {
    const std::string w = std::to_string(1 + i % 3);
    svg += "M" + std::to_string(i * 4) + " 0h" + w + "v50h-" + w + "z";
  }
  const std::string bars = render(svg + "'/></svg>");
  auto packed_bars = finish_pdf(bars, packed(true, false), limits());
  ASSERT_TRUE(packed_bars);
  // Counts the rectangle operators in the page content. qpdf first rewrites the file with its
  // streams uncompressed and no object streams, since the operators cannot be found in compressed
  // data.
  auto count_re = [](const std::string& pdf) {
    TempDir dir;
    write_file(dir / "in.pdf", pdf);
    run({"qpdf", "--qdf", "--object-streams=disable", (dir / "in.pdf").string(),
         (dir / "out.pdf").string()});
    std::string text = testsupport::read_file(dir / "out.pdf");
    std::ptrdiff_t n = 0;
    for (auto at = text.find(" re\n"); at != std::string::npos; at = text.find(" re\n", at + 1))
      ++n;
    return n;
  };
  // Each of the 100 bars must have turned from a path of several lines into one rectangle.
  EXPECT_GE(count_re(*packed_bars), count_re(bars) + 100);
  auto before = testsupport::pdf_raster(bars, 1, 100);
  auto after = testsupport::pdf_raster(*packed_bars, 1, 100);
  ASSERT_TRUE(before && after);
  EXPECT_EQ(before->rgb, after->rgb);
  // Two blank pages would also be equal, so the picture must hold a good number of dark pixels.
  // The bars cover 199 * 50 = 9950 square units of the drawing.
  EXPECT_GT(before->count([](int r, int g, int b) { return r + g + b < 100; }), 1000);
}

TEST(FinishPdf, StopsAtItsLimits) {
  const std::string& pdf = report();
  // A timeout in the past is over before the work starts, so the outcome does not depend on how
  // fast the machine is.
  auto expired = Context::with_timeout(Context::background(), -1s);
  auto late = finish_pdf(pdf, packed(true, false), {expired, 64 << 20});
  ASSERT_FALSE(late);
  EXPECT_TRUE(is_deadline_exceeded(late.error())) << late.error().what();

  // One byte less than the PDF that goes in.
  auto big = finish_pdf(pdf, {}, {Context::background(), pdf.size() - 1});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind(), ErrorKind::TooLarge);

  // Starts with a proper PDF header, so looking at the first bytes is not enough to refuse it.
  auto garbage = finish_pdf("%PDF-1.7\nnot a pdf at all", {}, limits());
  ASSERT_FALSE(garbage);
  EXPECT_TRUE(garbage.error().what().starts_with("failed to finish pdf: "))
      << garbage.error().what();

  auto pages = page_count(pdf, limits());
  ASSERT_TRUE(pages);
  EXPECT_EQ(*pages, pdf_info(pdf)->pages);
}

// The outline as qpdf reads it: "title pN" for each item, depth first, a
// child's line indented by two spaces per level.
std::vector<std::string> outline(const std::string& pdf) {
  auto r = tool({"qpdf", "--json=2", "--json-key=outlines"}, pdf);
  auto doc = json::parse(r.out);
  if (!doc) return {"unreadable: " + r.out + r.err};
  std::vector<std::string> out;
  std::vector<std::pair<const json::Value*, int>> stack;
  const auto& top = doc->at("outlines").as_array();
  // The stack gives back last what went in first, so items are pushed in reverse to come out in
  // document order. The pointers lead into doc, which has to stay alive for the whole walk.
  for (auto it = top.rbegin(); it != top.rend(); ++it) stack.emplace_back(&*it, 0);
  while (!stack.empty()) {
    auto [item, depth] = stack.back();
    stack.pop_back();
    const auto& o = item->as_object();
    out.push_back(std::string(2 * depth, ' ') + std::string(o.at("title").as_string()) + " p" +
                  std::to_string(o.at("destpageposfrom1").to_number<int>()));
    const auto& kids = o.at("kids").as_array();
    // Children go on top of the stack and are therefore handled before the next sibling of their
    // parent, which gives the depth-first order.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.emplace_back(&*it, depth + 1);
  }
  return out;
}

// The page (from 1) each link annotation leads to, in object order; 0 for
// a link that leads nowhere.
std::vector<int> link_targets(const std::string& pdf) {
  auto r = tool({"qpdf", "--json=2", "--json-key=pages", "--json-key=qpdf"}, pdf);
  auto doc = json::parse(r.out);
  if (!doc) return {-1};
  std::map<std::string, int> page_of;
  for (const auto& page : doc->at("pages").as_array()) {
    // Maps a page's object reference, the form in which destinations name it, to its position in
    // the document.
    page_of[std::string(page.at("object").as_string())] = page.at("pageposfrom1").to_number<int>();
  }
  std::vector<int> out;
  // The "qpdf" entry is an array whose second element holds the objects. Streams have no "value"
  // and are skipped, which loses nothing because annotations are dictionaries.
  for (const auto& [key, object] : doc->at("qpdf").as_array().at(1).as_object()) {
    const auto* value = object.as_object().if_contains("value");
    if (!value || !value->is_object()) continue;
    const auto& v = value->as_object();
    const auto* subtype = v.if_contains("/Subtype");
    if (!subtype || *subtype != "/Link") continue;
    const auto* dest = v.if_contains("/Dest");
    int page = 0;
    // Counts only a destination written out as an array that begins with a page reference. A link
    // that names its destination in another way stays at 0.
    if (dest && dest->is_array() && dest->as_array().size() > 0 &&
        dest->as_array()[0].is_string()) {
      // Looking up a reference that belongs to no page of the document inserts and returns 0, so a
      // link to a dropped page also counts as leading nowhere.
      page = page_of[std::string(dest->as_array()[0].as_string())];
    }
    out.push_back(page);
  }
  return out;
}

TEST(MergePdfs, JoinsThePagesInOrderWithOneOutlineEntryEach) {
  const std::string one = render("<p>Invoice one</p>");
  const std::string two = render("<p>Invoice two</p><p style='break-before:page'>two, page 2</p>");
  const std::string three = render("<p>Invoice three</p>");
  const MergeInput inputs[] = {{one, "Invoice 1 — März"}, {two, "Invoice 2"}, {three, "Invoice 3"}};
  auto merged = merge_pdfs(inputs, limits());
  ASSERT_TRUE(merged) << merged.error().what();
  expect_qpdf_check(*merged);
  EXPECT_EQ(pdf_info(*merged)->pages, 4);
  std::string text = pdf_text(*merged);
  auto a = text.find("Invoice one"), b = text.find("two, page 2"), c = text.find("Invoice three");
  // A text that is not found gives npos, the largest value, so checking c against it together with
  // the order covers a and b as well.
  EXPECT_TRUE(a < b && b < c && c != std::string::npos) << text;
  // The inputs have 1, 2 and 1 pages, so they begin on pages 1, 2 and 4.
  EXPECT_EQ(outline(*merged),
            (std::vector<std::string>{"Invoice 1 — März p1", "Invoice 2 p2", "Invoice 3 p4"}));
  EXPECT_FALSE(pdf_info(*merged)->tagged);
}

TEST(MergePdfs, KeepsTheStructureWhenEveryInputIsTagged) {
  // All three documents use the same id "end" for their link target, so the merge has to keep
  // equal names from different inputs apart. The heading gives each one an outline entry, and the
  // page break makes it two pages long.
  auto doc = [](const std::string& name) {
    return render("<html lang='en'><title>" + name + "</title><h1>" + name +
                      "</h1><p><a href='#end'>to the end</a></p><p style='break-before:page' "
                      "id='end'>End of " +
                      name + "</p></html>",
                  /*tagged=*/true);
  };
  const std::string a = doc("Alpha"), b = doc("Beta"), c = doc("Gamma");
  // Makes sure the browser did tag its output, without which a missing tree in the merged file
  // could not be blamed on the merge.
  ASSERT_TRUE(pdf_info(a)->tagged);
  const MergeInput inputs[] = {{a, "Alpha"}, {b, "Beta"}, {c, "Gamma"}};
  auto merged = merge_pdfs(inputs, limits());
  ASSERT_TRUE(merged) << merged.error().what();
  expect_qpdf_check(*merged);
  auto info = pdf_info(*merged);
  EXPECT_EQ(info->pages, 6);
  EXPECT_TRUE(info->tagged);
  // The joined tree holds every input's text, in order.
  std::string tree = tool({"pdfinfo", "-struct-text"}, *merged).out;
  auto pa = tree.find("End of Alpha"), pb = tree.find("End of Beta"),
       pc = tree.find("End of Gamma");
  EXPECT_TRUE(pa < pb && pb < pc && pc != std::string::npos) << tree;
  // Each entry holds its input's own outline (its heading).
  EXPECT_EQ(outline(*merged), (std::vector<std::string>{"Alpha p1", "  Alpha p1", "Beta p3",
                                                        "  Beta p3", "Gamma p5", "  Gamma p5"}));
  // Every link leads to a page of its own input: "to the end" goes to
  // page 2, 4 and 6, never to a page of another input or nowhere.
  EXPECT_EQ(link_targets(*merged), (std::vector<int>{2, 4, 6}));

  // One untagged input: the result is not tagged, and still sound.
  const std::string plain = render("<p>plain</p>");
  const MergeInput mixed[] = {{a, "Alpha"}, {plain, "Plain"}};
  auto untagged = merge_pdfs(mixed, limits());
  ASSERT_TRUE(untagged) << untagged.error().what();
  expect_qpdf_check(*untagged);
  EXPECT_FALSE(pdf_info(*untagged)->tagged);
}

TEST(MergePdfs, RefusesWhatItCannotMerge) {
  auto none = merge_pdfs({}, limits());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind(), ErrorKind::BadInput);
  const std::string one = render("<p>x</p>");
  // The error counts inputs from 1, so the second one is "pdf 2".
  const MergeInput bad[] = {{one, "ok"}, {"garbage", "bad"}};
  auto broken = merge_pdfs(bad, limits());
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().what().starts_with("failed to merge pdfs: pdf 2"))
      << broken.error().what();
  const MergeInput fine[] = {{one, "a"}, {one, "b"}};
  // Leaves room for either input alone but not for both together, so it is the joined result that
  // breaks the limit.
  auto big = merge_pdfs(fine, {Context::background(), one.size() + 1});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind(), ErrorKind::TooLarge);
}

}  // namespace
}  // namespace vell::finish

namespace {

// Shuts the shared browsers down after the last test of the program, not after each suite, because
// the pool serves them all.
class ClosePool : public ::testing::Environment {
 public:
  void TearDown() override { vell::testpool::close(); }
};
// Registered while static objects are initialised, before the tests are run. GoogleTest takes
// ownership of the object and deletes it.
const auto* const kClosePool = ::testing::AddGlobalTestEnvironment(new ClosePool);

}  // namespace
