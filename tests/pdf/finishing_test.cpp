// The "pdf" object of a request through the generator and real browsers:
// page ranges, properties, encryption and compression of what was printed.
#include <gtest/gtest.h>

#include <mutex>
#include <regex>

#include "pdf/generator.h"
#include "support/pdf.h"
#include "support/process.h"
#include "support/shared_pool.h"

namespace vell::pdf {
namespace {

using namespace std::chrono_literals;
using testsupport::pdf_info;
using testsupport::pdf_text;

// These tests print documents through a generator on the shared browser pool and inspect the
// resulting bytes with the PDF helpers and pdfinfo. SetUp builds a generator whose log lines are
// collected in a string that the tests can search. A test fills in a request, generates, and
// compares pages, document properties, log text or the error with what it expects. The requests
// differ in the optional "pdf" object, which one test leaves out as a baseline.
class FinishingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testpool::pool();
    auto tb = new_template_builder(VELL_SOURCE_DIR "/templates", VELL_SOURCE_DIR "/assets");
    ASSERT_TRUE(tb) << tb.error().what();
    generator_ = Generator::new_generator(testpool::slot(),
                                          std::make_shared<TemplateBuilder>(std::move(*tb)),
                                          nullptr, nullptr, logger_);
  }
  // The 60 seconds start anew with each call, so a test that generates several times gives every
  // document its own limit.
  ContextPtr ctx() {
    return with_source(Context::with_timeout(Context::background(), 60s), "10.1.2.3");
  }
  // Returns a copy made under the lock, since the logger's callback appends to the same string
  // under that lock.
  std::string logs() {
    std::lock_guard g(mu_);
    return logs_;
  }

  // Five pages, "Page one" to "Page five", each on its own.
  static records::GenerateRequest five_pages() {
    records::GenerateRequest req;
    for (const char* word : {"one", "two", "three", "four", "five"}) {
      req.html += std::string("<p style=\"break-after:page\">Page ") + word + "</p>";
    }
    req.locale = "en-US";
    return req;
  }

  std::shared_ptr<Generator> generator_;
  std::mutex mu_;
  std::string logs_;
  // Declared after mu_ and logs_ because the callback uses both: members are destroyed in reverse
  // order, so they outlive the logger.
  log::Logger logger_{log::Format::Console, [this](std::string_view l) {
                        std::lock_guard g(mu_);
                        logs_ += l;
                      }};
};

// Runs pdfinfo on a temporary copy of the document and returns one field's value. The result is
// empty both when the field is absent and when pdfinfo cannot open the file. The name goes into
// the pattern unescaped, so it must be plain text.
std::string pdfinfo_field(const std::string& pdf, const std::string& name,
                          const std::string& password = "") {
  testsupport::TempDir dir;
  testsupport::write_file(dir / "doc.pdf", pdf);
  auto r = testsupport::run({"pdfinfo", "-upw", password, (dir / "doc.pdf").string()});
  std::smatch m;
  if (std::regex_search(r.out, m, std::regex("(?:^|\n)" + name + ":\\s+([^\n]*)"))) return m[1];
  return {};
}

TEST_F(FinishingTest, PagesSelectWhatPrintsAndARangeBeyondTheEndIsTheCallersFault) {
  struct Row {
    const char* name;
    std::string pages;
    std::vector<std::string> printed;  // the pages' words, in order
    std::string error;                 // a part of the error, when it fails
  };
  // Ranges choose pages but do not reorder them: "5,1" prints one, then five. "4-" stops at the
  // last page, whereas "4-6" fails although pages 4 and 5 exist, because its stated end does not.
  // With "9,7-8" the error names the range written first.
  const Row rows[] = {
      {"a span", "2-3", {"two", "three"}, ""},
      {"single pages in any order", "5,1", {"one", "five"}, ""},
      {"to the end", "4-", {"four", "five"}, ""},
      {"a span past the end",
       "4-6",
       {},
       "page range \"4-6\" is beyond the end of the document, which has fewer than 6 pages"},
      {"every range past the end", "9,7-8", {}, "page range \"9\" is beyond the end"},
      {"not a range", "2-1", {}, "invalid \"pdf.pages\": page range \"2-1\" ends before it starts"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto req = five_pages();
    req.pdf.emplace().pages = row.pages;
    auto pdf = generator_->generate(ctx(), req);
    if (!row.error.empty()) {
      ASSERT_FALSE(pdf);
      EXPECT_NE(pdf.error().what().find(row.error), std::string::npos) << pdf.error().what();
      EXPECT_EQ(pdf.error().kind(), ErrorKind::BadInput);
      continue;
    }
    ASSERT_TRUE(pdf) << pdf.error().what();
    // The word search below would not notice surplus pages; this count does.
    EXPECT_EQ(pdf_info(*pdf)->pages, static_cast<int>(row.printed.size()));
    std::string text = pdf_text(*pdf);
    // Each search starts at the previous hit, so the words must appear in order as well as be
    // present.
    std::size_t at = 0;
    for (const auto& word : row.printed) {
      at = text.find("Page " + word, at);
      EXPECT_NE(at, std::string::npos) << word << " in " << text;
    }
  }
}

TEST_F(FinishingTest, PropertiesComeFromTheHeaderAndPasswordsStayOutOfLogsAndFiles) {
  testsupport::TempDir dir;
  auto req = five_pages();
  req.header.title = "Payslip — Dezember";
  req.header.author = "Payroll";
  // Saves the intermediate HTML, so that it can be searched for the passwords further down.
  req.output_html = (dir / "page.html").string();
  auto& finishing = req.pdf.emplace();
  finishing.metadata.subject = "Salary";
  finishing.compress = true;
  finishing.encrypt.emplace();
  finishing.encrypt->user_password = "user-Secret-1";
  finishing.encrypt->owner_password = "owner-Secret-2";
  // Granting print alone is what gives print:yes and no for the other permissions in the
  // "Encrypted" field below.
  finishing.encrypt->permissions = std::vector<std::string>{"print"};
  auto pdf = generator_->generate(ctx(), req);
  ASSERT_TRUE(pdf) << pdf.error().what();

  EXPECT_EQ(pdfinfo_field(*pdf, "Title", "user-Secret-1"), "Payslip — Dezember");
  EXPECT_EQ(pdfinfo_field(*pdf, "Author", "user-Secret-1"), "Payroll");
  EXPECT_EQ(pdfinfo_field(*pdf, "Subject", "user-Secret-1"), "Salary");
  EXPECT_EQ(pdfinfo_field(*pdf, "Encrypted", "user-Secret-1"),
            "yes (print:yes copy:no change:no addNotes:no algorithm:AES-256)");
  EXPECT_EQ(pdfinfo_field(*pdf, "Title"), "") << "closed without the password";

  const std::string log = logs();
  EXPECT_NE(log.find("PDF finished"), std::string::npos) << log;
  EXPECT_NE(log.find("encrypted=true"), std::string::npos) << log;
  std::string page = testsupport::read_file(dir / "page.html");
  // Shows that the page was really written; an empty file would pass the search for secrets too.
  EXPECT_NE(page.find("Page five"), std::string::npos);
  for (const char* secret : {"user-Secret-1", "owner-Secret-2"}) {
    EXPECT_EQ(log.find(secret), std::string::npos);
    EXPECT_EQ(page.find(secret), std::string::npos);
  }

  // A copy of the request that just succeeded, with "print" still listed, so "fly" is the only
  // reason left for a refusal.
  auto wrong = req;
  wrong.pdf->encrypt->permissions = std::vector<std::string>{"print", "fly"};
  auto refused = generator_->generate(ctx(), wrong);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::BadInput);
  EXPECT_NE(refused.error().what().find("unknown permission \"fly\""), std::string::npos);
}

TEST_F(FinishingTest, WithoutThePdfObjectNothingIsDoneAfterPrinting) {
  auto pdf = generator_->generate(ctx(), five_pages());
  ASSERT_TRUE(pdf) << pdf.error().what();
  EXPECT_EQ(pdf_info(*pdf)->pages, 5);
  // The producer is still the one the browser's PDF backend wrote.
  EXPECT_NE(pdfinfo_field(*pdf, "Producer").find("Skia"), std::string::npos);
  EXPECT_EQ(logs().find("PDF finished"), std::string::npos);
}

TEST_F(FinishingTest, TableDocumentsAreFinishedAlike) {
  records::TableDataRequest req;
  req.columns.emplace_back().key = "n";
  // Enough rows to run past one page, otherwise a count of 1 below would not show that the range
  // took effect.
  for (int i = 1; i <= 150; ++i) req.rows.push_back({{"n", json::Value(double(i))}});
  req.header.title = "Numbers";
  auto& finishing = req.pdf.emplace();
  finishing.pages = "1";
  finishing.compress = true;
  finishing.metadata.keywords = "numbers";
  auto pdf = generator_->generate_table_data_pdf(ctx(), req);
  ASSERT_TRUE(pdf) << pdf.error().what();
  EXPECT_EQ(pdf_info(*pdf)->pages, 1);
  EXPECT_EQ(pdf_info(*pdf)->title, "Numbers");
  EXPECT_EQ(pdfinfo_field(*pdf, "Keywords"), "numbers");

  records::CSVDataRequest csv;
  csv.csv = "a\n1\n";
  // Two short CSV lines fit on one page, so page 2 does not exist and the CSV path must report the
  // same range error as HTML documents.
  csv.pdf.emplace().pages = "2";
  auto beyond = generator_->generate_csv_data_pdf(ctx(), csv);
  ASSERT_FALSE(beyond);
  EXPECT_NE(beyond.error().what().find("page range \"2\" is beyond the end"), std::string::npos)
      << beyond.error().what();
}

}  // namespace
}  // namespace vell::pdf
