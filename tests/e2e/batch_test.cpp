// End-to-end tests of batches: many documents of mixed kinds in one request
// to the real server, merged into one PDF or written to a ZIP archive.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "e2e/http_client.h"
#include "support/canary.h"
#include "support/pdf.h"

namespace {

using e2e::call;
using e2e::Reply;
using testsupport::run;
using testsupport::TempDir;

// A JSON string literal of `s`.
std::string js(const std::string& s) { return vell::json::quote(s); }

// The text of one page (from 1).
std::string page_text(const std::string& pdf, int page) {
  TempDir dir;
  testsupport::write_file(dir / "doc.pdf", pdf);
  const std::string p = std::to_string(page);
  // Equal first and last page numbers limit the extraction to one page, and the final dash sends
  // the text to standard output.
  return run({"pdftotext", "-f", p, "-l", p, "-layout", (dir / "doc.pdf").string(), "-"}).out;
}

// The outline's top-level titles and the pages they open (from 1), as qpdf
// reads them.
std::vector<std::pair<std::string, int>> outline(const std::string& pdf) {
  TempDir dir;
  testsupport::write_file(dir / "doc.pdf", pdf);
  // If qpdf gives no usable JSON the script fails before printing anything, and the result is an
  // empty list that the caller's comparison rejects.
  auto r = run({"python3", "-c",
                "import json,subprocess,sys\n"
                "j=json.loads(subprocess.run(['qpdf','--json','--json-key=outlines',sys.argv[1]],"
                "capture_output=True).stdout)\n"
                "for o in j['outlines']: print(o['destpageposfrom1'], o['title'])\n",
                (dir / "doc.pdf").string()});
  std::vector<std::pair<std::string, int>> out;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    // The page number is printed first, so the split at the first space leaves titles such as
    // "Invoice Alpha" whole.
    auto space = line.find(' ');
    out.emplace_back(line.substr(space + 1), std::stoi(line.substr(0, space)));
  }
  return out;
}

// The entries of a ZIP archive, by name in archive order, read with Python's
// zipfile (which checks every entry's CRC).
std::vector<std::pair<std::string, std::string>> unzip(const std::string& zip) {
  TempDir dir;
  testsupport::write_file(dir / "a.zip", zip);
  // Entries are saved under their index, not their own name, so a name containing ../ cannot place
  // a file outside the temporary directory. The names come back on standard output, one per line,
  // in the same order as the indexes.
  auto r = run({"python3", "-c",
                "import sys,zipfile,os\n"
                "z=zipfile.ZipFile(sys.argv[1])\n"
                "assert z.testzip() is None\n"
                "for i,n in enumerate(z.namelist()):\n"
                "  open(os.path.join(sys.argv[2],str(i)),'wb').write(z.read(n)); print(n)\n",
                (dir / "a.zip").string(), dir.path().string()});
  std::vector<std::pair<std::string, std::string>> out;
  // A damaged archive gives an empty list, which then fails the caller's checks on entry count or
  // content.
  if (r.status != 0) return out;
  std::istringstream lines(r.out);
  int i = 0;
  for (std::string line; std::getline(lines, line); ++i) {
    out.emplace_back(line, testsupport::read_file(dir / std::to_string(i)));
  }
  return out;
}

// Starts one server for the whole suite, because launching browsers is slow, and shares it between
// the tests. Its log and metrics therefore add up over the tests, so checks on them must not
// expect exact totals.
class BatchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Batches may use both browsers here, so two documents can print at once. The limit of 20
    // documents is what the refusal test goes one past.
    server = std::make_unique<e2e::ServerProcess>(e2e::Env{{"BROWSER_POOL_SIZE", "2"},
                                                           {"BATCH_MAX_BROWSERS", "2"},
                                                           {"BATCH_MAX_DOCUMENTS", "20"}});
  }
  static void TearDownTestSuite() { server.reset(); }
  // Checked before each test, so a server that did not come up fails with its log instead of a row
  // of connection errors.
  void SetUp() override { ASSERT_TRUE(server->ready()) << server->log(); }

  static Reply batch(const std::string& body) {
    return call(server->port(), "POST", "/api/v1/pdf/batch", body);
  }

  static std::unique_ptr<e2e::ServerProcess> server;
};

// Empty until SetUpTestSuite runs, and emptied again by TearDownTestSuite.
std::unique_ptr<e2e::ServerProcess> BatchTest::server;

// Four documents, one of each kind; the first has two pages, every one
// numbers its own pages.
std::string mixed_documents() {
  const std::string numbered = R"("footer": {"show_page_numbers": true})";
  // The objects come without the surrounding brackets, so a caller can append more documents. The
  // third has no name on purpose: it shows the fallback, "Document 3" in an outline and
  // document-3.pdf in an archive.
  return R"({"kind": "generate", "name": "Invoice Alpha", )" + numbered +
         R"(, "html": "<p>alpha one</p><p style=\"break-before:page\">alpha two</p>"},
      {"kind": "table/data", "name": "Bravo", )" +
         numbered + R"(, "columns": [{"key": "n", "label": "N"}], "rows": [{"n": "bravo row"}]},
      {"kind": "table/csv", )" +
         numbered + R"(, "csv": "c\ncharlie row\n"},
      {"kind": "table/html", "name": "Delta", )" +
         numbered + R"(, "table_html": "<table><tr><td>delta cell</td></tr></table>"})";
}

TEST_F(BatchTest, MergedBatchKeepsEachDocumentsPagesOutlineAndNumbering) {
  Reply r = batch(R"({"output": "merge", "documents": [)" + mixed_documents() +
                  R"(], "pdf": {"metadata": {"title": "Run of May"}}})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("Content-Type"), "application/pdf");
  auto info = testsupport::pdf_info(r.body);
  ASSERT_TRUE(info);
  // Two pages from the first document and one from each of the other three.
  ASSERT_EQ(info->pages, 5);
  EXPECT_EQ(info->title, "Run of May");
  const struct {
    int page;
    const char* text;
    const char* numbering;
  } pages[] = {{1, "alpha one", "Page 1 of 2"},
               {2, "alpha two", "Page 2 of 2"},
               {3, "bravo row", "Page 1 of 1"},
               {4, "charlie row", "Page 1 of 1"},
               {5, "delta cell", "Page 1 of 1"}};
  // The numbering restarts with each document: page 3 of the merged file reads "Page 1 of 1". This
  // shows that the footers belong to the parts and not to the merged whole.
  for (const auto& p : pages) {
    SCOPED_TRACE(p.text);
    const std::string text = page_text(r.body, p.page);
    EXPECT_NE(text.find(p.text), std::string::npos) << text;
    EXPECT_NE(text.find(p.numbering), std::string::npos) << text;
  }
  using Entry = std::pair<std::string, int>;
  // Each entry opens where its document begins. The first takes pages 1 and 2, so Bravo starts at
  // 3 and the other two at 4 and 5.
  EXPECT_EQ(outline(r.body), (std::vector<Entry>{
                                 {"Invoice Alpha", 1}, {"Bravo", 3}, {"Document 3", 4}, {"Delta", 5}}));
  // One request log record for the batch, with its document count, and the
  // batch counted.
  EXPECT_TRUE(server->wait_log("path=/api/v1/pdf/batch status=200")) << server->log();
  // The record may be written after the reply has arrived, which is why the wait above comes
  // first. The pattern also fixes the order of the fields, with documents after duration.
  EXPECT_TRUE(std::regex_search(
      server->log(), std::regex("Request handled method=POST path=/api/v1/pdf/batch status=200 "
                                "duration=[0-9.]+ documents=4 ")))
      << server->log();
  Reply metrics = call(server->port(), "GET", "/metrics");
  // The class [1-9] asks only for a count that is not zero, since other tests of the suite may
  // have added to it.
  EXPECT_TRUE(std::regex_search(metrics.body,
                                std::regex(R"(vell_batches_total\{output="merge",result="ok"\} [1-9])")))
      << metrics.body;
  EXPECT_TRUE(std::regex_search(metrics.body, std::regex(R"(vell_batch_documents_total [1-9])")));
}

TEST_F(BatchTest, ArchiveHoldsOnePdfPerDocumentUnderSafeUniqueNames) {
  // Left open in the middle of the paragraph; each use below adds its own text, closes the string
  // and gives a name.
  const std::string doc = R"({"kind": "generate", "html": "<p>doc )";
  Reply r = batch(R"({"output": "zip", "documents": [)" + mixed_documents() + ", " + doc +
                  R"(five</p>", "name": "../../etc/passwd"}, )" + doc +
                  R"(six</p>", "name": "invoice alpha.PDF"}, )" + doc +
                  R"(seven</p>", "name": ".."}], "pdf": {"metadata": {"author": "Billing"}}})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("Content-Type"), "application/zip");
  auto entries = unzip(r.body);
  // Slashes become underscores and leading dots go, so ../../etc/passwd turns into _.._etc_passwd.
  // A .PDF ending is removed whatever its case, and the remaining "invoice alpha" clashes with
  // "Invoice Alpha" when case is ignored, hence the -2. Nothing usable is left of "..", so the
  // seventh document is named by its position.
  const struct {
    const char* name;
    const char* text;
  } want[] = {{"Invoice Alpha.pdf", "alpha two"}, {"Bravo.pdf", "bravo row"},
              {"document-3.pdf", "charlie row"},  {"Delta.pdf", "delta cell"},
              {"_.._etc_passwd.pdf", "doc five"}, {"invoice alpha-2.pdf", "doc six"},
              {"document-7.pdf", "doc seven"}};
  // Must stop the test on a mismatch, because the loop indexes want by the number of entries.
  ASSERT_EQ(entries.size(), std::size(want));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(entries[i].first, want[i].name);
    EXPECT_NE(testsupport::pdf_text(entries[i].second).find(want[i].text), std::string::npos);
    TempDir dir;
    testsupport::write_file(dir / "d.pdf", entries[i].second);
    // The author was given once for the batch and has to appear in each PDF of the archive.
    EXPECT_NE(run({"pdfinfo", (dir / "d.pdf").string()}).out.find("Billing"), std::string::npos);
  }
}

TEST_F(BatchTest, RefusalsNameTheFailingDocument) {
  const std::string ok = R"({"kind": "generate", "html": "<p>fine</p>"})";
  std::string too_many;
  // 21 documents, one more than the server was started with.
  for (int i = 0; i < 21; ++i) too_many += (i ? ", " : "") + ok;
  // Positions in the messages count from zero, so documents[1] is the second document, unlike the
  // fallback names, which count from one. The failing document follows valid ones, which shows
  // that the index is worked out and not fixed. The cases range from checks on the request itself
  // to an error found only while a document is being printed.
  const struct {
    const char* name;
    std::string body;
    int status;
    const char* message;
  } cases[] = {
      {"no documents", R"({"output": "zip", "documents": []})", 400, "documents are required"},
      {"unknown output", R"({"output": "tar", "documents": [)" + ok + "]}", 400, "output must be"},
      {"more than allowed", R"({"documents": [)" + too_many + "]}", 413,
       "at most 20 documents, this one 21"},
      {"unknown kind", R"({"documents": [)" + ok + R"(, {"kind": "table/xlsx"}]})", 400,
       "documents[1]: unknown kind"},
      {"wrong JSON kind", R"({"documents": [)" + ok + R"(, {"kind": "generate", "html": 5}]})",
       400, R"(documents[1]: json: \"html\": expected string)"},
      {"endpoint check", R"({"documents": [)" + ok + ", " + ok +
                             R"(, {"kind": "table/data", "columns": [{"key": "a"}]}]})",
       400, "documents[2]: Rows are required"},
      {"fails while printing", R"({"documents": [)" + ok +
                                   R"(, {"kind": "table/html", "table_html": "<div>no</div>"}]})",
       400, "documents[1]: invalid table HTML"},
      {"encrypted part of a merge", R"({"documents": [)" + ok + R"(, {"kind": "generate", )" +
                                        R"("html": "x", "pdf": {"encrypt": {}}}]})",
       400, "documents[1]: pdf: a merged document is encrypted"},
      {"pages of a merge", R"({"documents": [)" + ok + R"(], "pdf": {"pages": "1"}})", 400,
       "pages of a merged batch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = batch(c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    // The search runs over the raw JSON reply, so quotes inside a message appear with their
    // backslashes, as in the "wrong JSON kind" case.
    EXPECT_NE(r.body.find(c.message), std::string::npos) << r.body;
  }
}

TEST_F(BatchTest, ConcurrentBatchesNeverMixContent) {
  // Builds six one-page documents marked with the batch's letter and their position, markA0 to
  // markA5 for the first batch. A page that strays can thus be traced to its batch and place.
  auto body = [](char who) {
    std::string docs;
    for (int i = 0; i < 6; ++i) {
      docs += std::string(i ? ", " : "") + R"({"kind": "generate", "html": "<p>mark)" + who +
              std::to_string(i) + R"(</p>"})";
    }
    return R"({"output": "merge", "documents": [)" + docs + "]}";
  };
  // Each thread fills its own slot, and both are read only after the joins, so no lock is needed.
  Reply replies[2];
  std::thread a([&] { replies[0] = batch(body('A')); });
  std::thread b([&] { replies[1] = batch(body('B')); });
  a.join();
  b.join();
  for (int k = 0; k < 2; ++k) {
    const char who = k == 0 ? 'A' : 'B';
    const char other = k == 0 ? 'B' : 'A';
    ASSERT_EQ(replies[k].status, 200) << replies[k].body;
    for (int i = 0; i < 6; ++i) {
      // Document i is expected on page i + 1, so this checks the order inside a batch as well as
      // the separation between the two.
      const std::string text = page_text(replies[k].body, i + 1);
      EXPECT_NE(text.find("mark" + std::string(1, who) + std::to_string(i)), std::string::npos)
          << text;
      EXPECT_EQ(text.find("mark" + std::string(1, other)), std::string::npos) << text;
    }
  }
}

TEST_F(BatchTest, HostileDocumentInTheMiddleRunsNoScriptAndReachesNothing) {
  // Listens on a local port and counts what reaches it, so a request made by a document shows up
  // even if the PDF looks normal.
  testsupport::Canary canary;
  const std::string tcp = "127.0.0.1:" + std::to_string(canary.tcp_port());
  // Marks the page ("RAN", spelt so that the script's own text never shows
  // it) and calls out over HTTP and a new window.
  const std::string payload = "document.body.append(String.fromCharCode(82,65,78));fetch('http://" +
                              tcp + "/');window.open('http://" + tcp + "/')";
  // The image source cannot load, which would fire the error handler. The payload uses single
  // quotes only, so it fits inside the double-quoted attribute.
  const std::string handler = "<img src=x onerror=\"" + payload + "\">";
  // The first document carries the handler after a valid table, plus an image that would call out
  // without any script. In the second, the image is part of a title attribute as long as the
  // template comment is there; once that comment is dropped, the quote before it goes too and the
  // image becomes an element of its own.
  const std::string hostile[] = {
      R"({"kind": "table/html", "table_html": )" +
          js("<table><tr><td>x</td></tr></table>" + handler + "<img src='http://" + tcp +
             "/img.png'>") +
          "}",
      R"({"kind": "generate", "html": )" +
          js("{{/*<p title=\"*/}}<img src=x "
             "onerror=document.body.append(String.fromCharCode(82,65,78))>\">") +
          "}",
  };
  for (const std::string& doc : hostile) {
    // Merging and archiving assemble their results differently, so each document goes through
    // both.
    for (const char* output : {"merge", "zip"}) {
      SCOPED_TRACE(output);
      Reply r = batch(std::string(R"({"output": ")") + output +
                      R"(", "documents": [{"kind": "generate", "html": "<p>before</p>"}, )" + doc +
                      R"(, {"kind": "generate", "html": "<p>after</p>"}]})");
      ASSERT_EQ(r.status, 200) << r.body;
      std::string text;
      if (std::string(output) == "zip") {
        for (const auto& [name, pdf] : unzip(r.body)) text += testsupport::pdf_text(pdf);
      } else {
        text = testsupport::pdf_text(r.body);
      }
      // The batch succeeds and both neighbours are printed, so the document in the middle does not
      // cost the others their pages.
      EXPECT_NE(text.find("before"), std::string::npos);
      EXPECT_NE(text.find("after"), std::string::npos);
      EXPECT_EQ(text.find("RAN"), std::string::npos) << text;
    }
  }
  // A call may still be on its way when the reply arrives; the pause gives it time to be counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(canary.hits(), 0);
}

}  // namespace

namespace {

// With the default cap, batches hold all browsers but one: a single render
// that arrives while two batches are in flight is served by the browser the
// second batch may not take, before the first batch is done.
TEST(BatchCap, SingleRendersKeepABrowserWhileBatchesRun) {
  // Starts its own server because the cap on browsers for batches must keep its default, which the
  // suite above overrides. With a pool of two, batches then get one browser and the other stays
  // free for single renders.
  e2e::ServerProcess server(e2e::Env{{"BROWSER_POOL_SIZE", "2"}});
  ASSERT_TRUE(server.ready()) << server.log();
  // Serving begins with the first browser; the second joins later.
  for (int i = 0; i < 300 && call(server.port(), "GET", "/health").body.find(R"("available":2)") ==
                                 std::string::npos;
       ++i) {
    // At most 300 rounds of 100 ms, so about 30 seconds. With only one browser up, the single
    // render would have nothing to run on but the one the batch uses.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::string docs;
  // Forty documents on one browser keep the first batch busy long enough for a single render to
  // start and finish in the meantime.
  for (int i = 0; i < 40; ++i) {
    docs += std::string(i ? ", " : "") + R"({"kind": "generate", "html": "<p>page )" +
            std::to_string(i) + R"(</p>"})";
  }
  const std::string body = R"({"documents": [)" + docs + "]}";
  using Clock = std::chrono::steady_clock;
  Clock::time_point first_done, single_done;
  Reply first, second;
  // Takes the time in the thread itself, right after the reply, because the main thread is busy
  // with the single render then. The value is read only after the join.
  std::thread a([&] {
    first = call(server.port(), "POST", "/api/v1/pdf/batch", body);
    first_done = Clock::now();
  });
  // The first batch is printing before the second and the single arrive.
  ASSERT_TRUE(server.wait_log("PDF Generation Finished")) << server.log();
  // The second batch adds pressure: without the cap it could take the free browser and the single
  // render would have to queue.
  std::thread b([&] { second = call(server.port(), "POST", "/api/v1/pdf/batch", body); });
  Reply single = call(server.port(), "POST", "/api/v1/pdf/generate", R"({"html": "<p>one</p>"})");
  single_done = Clock::now();
  a.join();
  b.join();
  // The statuses come first, since a request refused at once would also finish early and make the
  // comparison below meaningless.
  ASSERT_EQ(single.status, 200) << single.body;
  ASSERT_EQ(first.status, 200) << first.body;
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_LT(single_done, first_done) << "the single render waited for a batch to end";
}

}  // namespace
