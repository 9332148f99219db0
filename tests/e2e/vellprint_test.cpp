// End-to-end tests of `vellprint`: its command line, the image-replacement
// file it edits, and the four roads from an input file to a PDF.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/base64.h"
#include "core/json.h"
#include "core/version.h"
#include "e2e/http_client.h"
#include "support/pdf.h"

namespace {

using testsupport::read_file;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::write_file;

// Runs vellprint in `dir`, with the home and temporary directories inside it
// so that no configuration file or browser profile of the machine is used.
RunResult vellprint(const TempDir& dir, std::vector<std::string> args) {
  // The arguments arrive by value, so the program path can go in front of this copy without
  // changing the caller's list.
  args.insert(args.begin(), e2e::bin("vellprint"));
  dir.let_others_pass();
  // The last argument makes the test directory the working directory. Relative names such as
  // doc.html or out.pdf in the tests therefore mean files in `dir`, and the tests look for results
  // there.
  return testsupport::run(args, {{"HOME", dir.path().string()}, {"TMPDIR", dir.path().string()}},
                          dir.path());
}

// The usage text is compared character for character, so any change to an option, its default or
// its help must be repeated here. The options stand in byte order, which puts -del-image-url
// before -delimiter. Help goes on its own line after four spaces and a tab, except for -v, where a
// tab alone separates it. The version comes from the constant, so a new version needs no edit.
const std::string kUsage =
    "PDF Generator CLI v" + std::string(vell::kVersion) + "\n\n"
    "Usage:\n"
    "  vellprint -html input.html [options]\n"
    "  vellprint -json input.json [options]\n"
    "  vellprint -csv input.csv [options]\n"
    "  vellprint -batch list.json -out run.pdf|run.zip\n\n"
    "Primary Options:\n"
    "  -add-image-file string\n"
    "    \tPath to the image file to use for replacement\n"
    "  -add-image-url string\n"
    "    \tURL to replace with an image file\n"
    "  -assets string\n"
    "    \tPath to assets directory (default \"assets\")\n"
    "  -author string\n"
    "    \tDocument author (for header)\n"
    "  -batch string\n"
    "    \tPath to a batch (JSON): many documents to one PDF, or a ZIP if -out ends .zip\n"
    "  -compress\n"
    "    \tWrite a smaller PDF (object streams, recompressed streams)\n"
    "  -csv string\n"
    "    \tPath to CSV file\n"
    "  -date-format string\n"
    "    \tDate format for header/footer (date, datetime, timestamp) (default \"date\")\n"
    "  -del-image-url string\n"
    "    \tURL to remove from replacements\n"
    "  -delimiter string\n"
    "    \tCSV delimiter (default: ,) (default \",\")\n"
    "  -format string\n"
    "    \tPage format (e.g. A4, Letter, A4-Landscape) (default \"A4\")\n"
    "  -html string\n"
    "    \tPath to HTML file\n"
    "  -json string\n"
    "    \tPath to JSON file (for structured table data)\n"
    "  -keywords string\n"
    "    \tDocument keywords (PDF properties)\n"
    "  -linearize\n"
    "    \tLinearize the PDF for fast web view\n"
    "  -locale string\n"
    "    \tLocale for formatting (e.g. en-US, de-DE) (default \"en-US\")\n"
    "  -out string\n"
    "    \tPath to output PDF file (default \"output.pdf\")\n"
    "  -outhtml string\n"
    "    \tSave the generated intermediate HTML to this file (useful for debugging)\n"
    "  -owner-password-file string\n"
    "    \tEncrypt (AES-256); the password that lifts the permissions is this file's first "
    "line (else $VELLPRINT_OWNER_PASSWORD)\n"
    "  -pages string\n"
    "    \tPages to keep (e.g. 1-3,5 or 2-)\n"
    "  -permissions string\n"
    "    \tWhat readers of an encrypted PDF may do, comma-separated (print, "
    "print_high_quality, copy, modify, annotate, fill_forms, assemble, "
    "extract_for_accessibility, or none); default all\n"
    "  -subject string\n"
    "    \tDocument subject (PDF properties)\n"
    "  -subtitle string\n"
    "    \tDocument subtitle (for header)\n"
    "  -table\n"
    "    \tTreat input HTML as a table fragment\n"
    "  -tagged\n"
    "    \tPrint a tagged PDF (structure, outline, title, language) for assistive technology\n"
    "  -templates string\n"
    "    \tPath to templates directory (default \"templates\")\n"
    "  -timezone string\n"
    "    \tTimezone for dates (e.g. Europe/Berlin)\n"
    "  -title string\n"
    "    \tDocument title (for header) (default \"Test Document\")\n"
    "  -user-password-file string\n"
    "    \tEncrypt (AES-256); the password to open the PDF is this file's first line (else "
    "$VELLPRINT_USER_PASSWORD)\n"
    "  -v\tEnable verbose (debug) logging\n"
    "  -version\n"
    "    \tPrint the version and exit\n"
    "\nExamples:\n"
    "  vellprint -html test.html -out result.pdf -title \"My Report\"\n"
    "  vellprint -json data.json -format A4-Landscape -outhtml debug.html\n"
    "  vellprint -csv data.csv -delimiter \";\" -locale de-DE\n";

// Covers command lines that end in the usage text. The status tells them apart: 0 when help was
// asked for, 1 when the options parse but leave nothing that can be done, 2 when the options
// themselves do not parse.
TEST(VellprintTest, UsageAndExitStatuses) {
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err_prefix;  // what standard error begins with, before the usage
  };
  for (const Case& c : {
           Case{"no options", {}, 1, ""},
           Case{"undefined option", {"-nope"}, 2, "flag provided but not defined: -nope\n"},
           Case{"help", {"-h"}, 0, ""},
           Case{"long help", {"--help"}, 0, ""},
           Case{"option without value", {"-out"}, 2, "flag needs an argument: -out\n"},
           Case{"image url without file", {"-add-image-url", "https://x.test/a.png"}, 1, ""},
       }) {
    SCOPED_TRACE(c.name);
    RunResult r = vellprint(dir, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // An empty prefix matches any text, so for those cases only the status, the ending and the
    // empty standard output are really checked.
    EXPECT_TRUE(r.err.starts_with(c.err_prefix)) << r.err;
    // Only the ending is compared, which leaves room for other messages between the prefix and the
    // usage.
    EXPECT_TRUE(r.err.ends_with(kUsage)) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // All cases share one directory, so a single check after the loop shows that none of them wrote
  // the default output or a replacement file.
  EXPECT_FALSE(std::filesystem::exists(dir / "output.pdf"));
  EXPECT_FALSE(std::filesystem::exists(dir / "image_replacements.json"));
}

// Follows one replacement file through additions, removals and a failed addition. The steps build
// on each other: each expected content depends on what the earlier runs left behind.
TEST(VellprintTest, AddsAndRemovesImageReplacements) {
  TempDir dir;
  // A 1 x 1 PNG, named .jpg: the media type comes from the content.
  auto png = vell::base64::decode(
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==");
  ASSERT_TRUE(png);
  write_file(dir / "logo.jpg", *png);
  // The stored value is a data URI holding the same base64 text that was decoded above, with
  // image/png in spite of the .jpg name.
  const std::string uri =
      "data:image/png;base64,"
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";

  RunResult add = vellprint(dir, {"-add-image-url", "https://cdn.test/logo.png?a=1&b=2",
                                  "-add-image-file", "logo.jpg"});
  ASSERT_EQ(add.status, 0) << add.err;
  EXPECT_NE(add.err.find("Image replacement added successfully"), std::string::npos) << add.err;
  // This run adds and deletes the same URL. The file checked next still has the entry, so an
  // addition must survive a deletion given in the same command.
  RunResult add2 = vellprint(dir, {"-add-image-url", "https://cdn.test/a.png", "-add-image-file",
                                   "logo.jpg", "-del-image-url", "https://cdn.test/a.png"});
  ASSERT_EQ(add2.status, 0) << add2.err;
  EXPECT_EQ(read_file(dir / "image_replacements.json"),
            "{\n"
            "  \"https://cdn.test/a.png\": \"" + uri + "\",\n"
            "  \"https://cdn.test/logo.png?a=1\\u0026b=2\": \"" + uri + "\"\n"
            "}");
  // The mask keeps just the nine read, write and execute bits. The file must be writable by its
  // owner and readable by everyone else.
  EXPECT_EQ(std::filesystem::status(dir / "image_replacements.json").permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms(0644));

  RunResult del = vellprint(dir, {"-del-image-url", "https://cdn.test/logo.png?a=1&b=2"});
  ASSERT_EQ(del.status, 0) << del.err;
  EXPECT_NE(del.err.find("Image replacement removed successfully"), std::string::npos);
  ASSERT_EQ(vellprint(dir, {"-del-image-url", "https://cdn.test/a.png"}).status, 0);
  // Removing the last entry leaves an empty object, not an empty or deleted file.
  EXPECT_EQ(read_file(dir / "image_replacements.json"), "{}");
  // Removing what is not there still succeeds.
  EXPECT_EQ(vellprint(dir, {"-del-image-url", "https://cdn.test/none.png"}).status, 0);

  RunResult missing =
      vellprint(dir, {"-add-image-url", "https://cdn.test/b.png", "-add-image-file", "nope.png"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("Failed to add image replacement"), std::string::npos) << missing.err;
  // The failed addition must leave the file as it was.
  EXPECT_EQ(read_file(dir / "image_replacements.json"), "{}");
}

// A 32 x 32 BMP image in one colour.
std::string bmp(unsigned char red, unsigned char green, unsigned char blue) {
  // The header is 14 bytes of file header plus 40 of info header. BMP rows are padded to a
  // multiple of 4 bytes; at 32 pixels a row takes 96 bytes and needs no padding. A side such as 33
  // would give 99 and require padding that the loop below does not write.
  constexpr std::uint32_t kSide = 32, kPixels = kSide * kSide * 3, kHead = 54;
  std::string out = "BM";
  // Little-endian fields of 4 bytes, or of 2 where marked.
  auto put = [&](std::uint32_t v, int bytes = 4) {
    // The lowest byte goes first. The file size 54 + 3072 = 3126, or 0xC36, is written as 36 0C 00
    // 00.
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
  };
  // File header: size, reserved, offset of the pixels.
  for (std::uint32_t v : {kHead + kPixels, 0u, kHead}) put(v);
  // Info header: its size, width, height, one plane and 24 bits a pixel,
  // no compression, the pixel bytes, 72 dpi, no palette.
  for (std::uint32_t v : {40u, kSide, kSide}) put(v);
  // Planes and bits per pixel are 2-byte fields. Written with the default 4 bytes, they would
  // shift every field after them.
  put(1, 2);
  put(24, 2);
  // BMP gives the resolution in pixels per metre, and 2835 of those are about 72 per inch.
  for (std::uint32_t v : {0u, kPixels, 2835u, 2835u, 0u, 0u}) put(v);
  // BMP stores a pixel as blue, green, red. The brace list keeps zero bytes, which matter here
  // because the first test image has red 0; a string made from a C string would stop there.
  const std::string pixel = {static_cast<char>(blue), static_cast<char>(green),
                             static_cast<char>(red)};
  for (std::uint32_t i = 0; i < kSide * kSide; ++i) out += pixel;
  return out;
}

// Starts from a file with 3 entries and lets 20 vellprint processes add one each at the same time,
// while one thread parses the file and another has the server render from it. Lost updates show in
// the final count, half-written files in the reader, and failed reloads in the server's replies.
TEST(VellprintTest, ParallelEditsKeepEveryEntryAndReadersOnlySeeWholeFiles) {
  TempDir dir;  // the home directory of every program here
  const auto conf = dir / ".zelvellora";
  const auto file = conf / "image_replacements.json";
  std::filesystem::create_directory(conf);
  // The server runs from the source tree and must find the file under HOME.
  ASSERT_FALSE(std::filesystem::exists(std::filesystem::path(VELL_SOURCE_DIR) /
                                       "image_replacements.json"));

  constexpr int kStored = 3, kEditors = 20, kAll = kStored + kEditors;
  auto url = [](int i) { return "https://img.test/" + std::to_string(i) + ".bmp"; };
  // Each image gets its own shade of red. The largest index, 22, gives 220, which fits in a byte;
  // from index 26 on the value would wrap.
  auto image = [](int i) { return bmp(static_cast<unsigned char>(10 * i), 40, 200); };
  std::string stored = "{\n";
  for (int i = 0; i < kStored; ++i) {
    std::string uri = "data:image/bmp;base64,";
    vell::base64::encode_append(uri, image(i));
    // Every entry but the last is followed by a comma: with 3 stored entries, index 2 ends the
    // list without one.
    stored += "  \"" + url(i) + "\": \"" + uri + (i + 1 < kStored ? "\",\n" : "\"\n");
  }
  write_file(file, stored + "}");
  // The editors' images, img3 to img22, lie beside the configuration directory and not in it,
  // because that directory is later required to hold the JSON file alone.
  for (int i = kStored; i < kAll; ++i) write_file(dir / ("img" + std::to_string(i)), image(i));

  // The server shares the editors' home directory, and thus the replacement file. Its log is
  // searched at the end of the test for one record per image.
  e2e::ServerProcess server(
      {{"HOME", dir.path().string()}, {"LOG_LEVEL", "debug"}, {"BROWSER_POOL_SIZE", "1"}});
  // A fatal assertion leaves the test at once, so it has to come before the threads start.
  // Destroying a thread that has not been joined ends the whole program.
  ASSERT_TRUE(server.ready()) << server.log();
  std::string page = "<p>Every image</p>";
  // The page names all 23 images from the start, so early renders ask for URLs that have no
  // replacement yet and must still answer 200.
  for (int i = 0; i < kAll; ++i) page += "<img src=\"" + url(i) + "\">";
  const std::string body = "{\"html\": " + vell::json::quote(page) + "}";

  // While the editors run, a reader reads the file again and again and the
  // server renders pages that ask for every image, reloading the file.
  std::atomic<bool> editing{true};
  // Each of these counters is written by one thread and read after that thread is joined, so they
  // need no lock. The flag above is atomic because the threads read it while the main thread
  // changes it.
  int reads = 0, partial = 0, render_failures = 0;
  std::string first_partial;
  std::thread reader([&] {
    while (editing) {
      std::string text = read_file(file);
      auto v = vell::json::parse(text);
      ++reads;
      // A file seen halfway through a write would not parse as an object. The first such text is
      // kept, cut to 200 characters, for the failure message.
      if (!v || !v->is_object()) {
        if (partial++ == 0) first_partial = text.substr(0, 200);
      }
    }
  });
  std::thread renderer([&] {
    while (editing) {
      auto reply = e2e::call(server.port(), "POST", "/api/v1/pdf/generate", body);
      // The comparison adds 1 for any status other than 200 and 0 otherwise.
      render_failures += reply.status != 200;
    }
  });

  std::vector<std::unique_ptr<testsupport::Background>> editors;
  // All editors are started before any is waited for; waiting inside this loop would run them one
  // after another and test nothing parallel.
  for (int i = kStored; i < kAll; ++i) {
    // The editors work inside the configuration directory, so ../img3 is the image written to the
    // test directory above.
    editors.push_back(std::make_unique<testsupport::Background>(
        std::vector<std::string>{e2e::bin("vellprint"), "-add-image-url", url(i),
                                 "-add-image-file", "../img" + std::to_string(i)},
        e2e::Env{{"HOME", dir.path().string()}, {"TMPDIR", dir.path().string()}}, conf));
  }
  for (auto& editor : editors) {
    // The check is not fatal because the reader and renderer are still running and have to be
    // joined below.
    EXPECT_EQ(editor->wait(std::chrono::seconds(120)), 0) << editor->log();
  }
  // The flag must be cleared before the joins, since both threads loop until it is false.
  editing = false;
  reader.join();
  renderer.join();

  EXPECT_EQ(partial, 0) << "of " << reads << " reads; the first: " << first_partial;
  EXPECT_EQ(render_failures, 0);
  auto table = vell::json::parse(read_file(file));
  ASSERT_TRUE(table && table->is_object());
  // Two editors that both read the same old file and each wrote back their own version would lose
  // an entry, and the count would fall below 23.
  EXPECT_EQ(table->get_object().size(), static_cast<std::size_t>(kAll));
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(conf)) {
    names.insert(e.path().filename().string());
  }
  // Any temporary or lock file left beside the JSON file would show up as an extra name.
  EXPECT_EQ(names, std::set<std::string>{"image_replacements.json"}) << "temporary files left";

  // The running server serves every entry of the final file.
  const std::size_t before = server.log().size();
  e2e::Reply r = e2e::call(server.port(), "POST", "/api/v1/pdf/generate", body);
  ASSERT_EQ(r.status, 200) << r.body;
  for (int i = 0; i < kAll; ++i) {
    // The slash before the number and the .bmp after it keep the record for image 1 from matching
    // those for images 11 or 21.
    const std::string record = "Serving replaced image url=" + url(i);
    // The search begins at the log's length before this request, so records written earlier, while
    // the editors ran, do not count.
    auto served = [&] { return server.log().find(record, before) != std::string::npos; };
    // The log may trail the reply, so each record gets up to 100 waits of 50 ms, about 5 seconds,
    // before the final check.
    for (int tries = 0; tries < 100 && !served(); ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(served()) << record;
  }
}

// Prints through each kind of input and looks at the PDF's text and page width, then checks
// tagging, and last the runs that must fail.
TEST(VellprintTest, EveryRoadPrintsAPdf) {
  TempDir dir;
  const std::string templates = std::string(VELL_SOURCE_DIR) + "/templates";
  write_file(dir / "doc.html", "<h1>Plain body words</h1>");
  write_file(dir / "table.html",
             "<table><thead><tr><th>Fruit</th></tr></thead><tbody><tr><td>Quince</td></tr>"
             "</tbody></table>");
  write_file(dir / "data.json", R"({"title": "Json table title",
    "columns": [{"key": "n", "label": "Name"}], "rows": [{"n": "Medlar"}]})");
  write_file(dir / "doc.json",
             R"({"html": "<p>Json document words</p>", "header": {"title": "From the file"}})");
  write_file(dir / "data.csv", "city;river\nRouen;Seine\n");
  // This file serves two failures below: as HTML without a table, and as input that is not JSON.
  write_file(dir / "notable.html", "<p>no table in here</p>");

  // Every road gets the same options; the lists of present and absent words say which of them
  // should reach the page.
  const std::vector<std::string> titles = {"-title", "Road Title", "-subtitle", "Sub Heading Words",
                                           "-author", "Ada Writer", "-format", "Letter"};
  struct Road {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> present;
    std::vector<std::string> absent;
    double width_pt;
  };
  // Letter is 8.5 inches or 612 points wide, and A4 is 210 mm or about 595, so the width shows
  // whether -format was used. The csv case also names an HTML file that does not exist: the run
  // must still succeed, so the CSV input wins over -html.
  for (const Road& road : {
           Road{"html", {"-html", "doc.html"}, {"Plain body words", "Road Title"},
                {"Sub Heading Words", "Ada Writer"}, 612},
           Road{"table", {"-html", "table.html", "-table"},
                {"Quince", "Fruit", "Road Title", "Sub Heading Words", "Ada Writer"}, {}, 612},
           Road{"csv", {"-csv", "data.csv", "-delimiter", ";", "-html", "missing.html"},
                {"Rouen", "Seine", "Road Title", "Sub Heading Words", "Ada Writer"}, {}, 612},
           // The JSON road takes nothing from the options: A4 and the file's titles.
           Road{"json table data", {"-json", "data.json", "-table"}, {"Medlar", "Name"},
                {"Sub Heading Words", "Ada Writer"}, 595},
           Road{"json document", {"-json", "doc.json"}, {"Json document words", "From the file"},
                {"Road Title", "Sub Heading Words"}, 595},
       }) {
    SCOPED_TRACE(road.name);
    std::vector<std::string> args = road.args;
    args.insert(args.end(), titles.begin(), titles.end());
    args.insert(args.end(), {"-templates", templates, "-out", "out.pdf"});
    // Without this, a road that wrote nothing could pass on the PDF of the road before it.
    std::filesystem::remove(dir / "out.pdf");
    RunResult r = vellprint(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    // The match stops at the equals sign because the duration differs from run to run.
    EXPECT_NE(r.err.find("PDF generated successfully file=out.pdf duration="), std::string::npos)
        << r.err;
    std::string pdf = read_file(dir / "out.pdf");
    auto info = testsupport::pdf_info(pdf);
    ASSERT_TRUE(info);
    // The tolerance of 1 point absorbs the fraction in A4's width, about 595.28 points.
    EXPECT_NEAR(info->width_pt, road.width_pt, 1);
    std::string text = testsupport::pdf_text(pdf);
    for (const auto& word : road.present) EXPECT_NE(text.find(word), std::string::npos) << word << "\n" << text;
    for (const auto& word : road.absent) EXPECT_EQ(text.find(word), std::string::npos) << word << "\n" << text;
  }

  // -tagged prints a tagged PDF on every road; untagged is the default.
  for (const auto& road : std::vector<std::vector<std::string>>{
           {"-html", "doc.html"}, {"-csv", "data.csv"}, {"-json", "doc.json"}}) {
    // Tagged and untagged runs alternate on the same output name, so a file left over from the
    // previous run would carry the opposite flag and fail the check.
    for (bool tagged : {false, true}) {
      std::vector<std::string> args = road;
      if (tagged) args.push_back("-tagged");
      args.insert(args.end(), {"-templates", templates, "-out", "tagged.pdf"});
      RunResult r = vellprint(dir, args);
      ASSERT_EQ(r.status, 0) << r.err;
      auto info = testsupport::pdf_info(read_file(dir / "tagged.pdf"));
      ASSERT_TRUE(info);
      EXPECT_EQ(info->tagged, tagged) << road[0];
    }
  }

  // A generation failure: no output file.
  RunResult failed =
      vellprint(dir, {"-html", "notable.html", "-table", "-templates", templates, "-out", "no.pdf"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("Generation failed"), std::string::npos) << failed.err;
  EXPECT_NE(failed.err.find("no table element found"), std::string::npos) << failed.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "no.pdf"));

  // The templates directory does not exist, so the run must fail before it writes any output.
  RunResult no_templates = vellprint(dir, {"-html", "doc.html", "-templates", "nowhere", "-out",
                                           "no.pdf"});
  EXPECT_EQ(no_templates.status, 1);
  EXPECT_NE(no_templates.err.find("Failed to init template builder"), std::string::npos)
      << no_templates.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "no.pdf"));

  // The input here is HTML text, which fails at the first look into the JSON file.
  RunResult array = vellprint(dir, {"-json", "notable.html", "-templates", templates});
  EXPECT_EQ(array.status, 1);
  EXPECT_NE(array.err.find("Failed to probe JSON file"), std::string::npos) << array.err;
}

// The finishing options: properties, pages, compression and encryption,
// with passwords from a file and the environment, never from the command
// line, and never in the log.
TEST(VellprintTest, FinishesThePdfWithPasswordsFromFileAndEnvironment) {
  TempDir dir;
  // This test starts the program through its own lambda and not through vellprint(), so it has to
  // make this call itself.
  dir.let_others_pass();
  const std::string templates = std::string(VELL_SOURCE_DIR) + "/templates";
  write_file(dir / "doc.html",
             "<p>First</p><p style='break-before:page'>Second</p>"
             "<p style='break-before:page'>Third</p>");
  // Only the first line is the password; pdfinfo below opens the file with that line alone.
  write_file(dir / "user.txt", "user-Pw-1\nignored second line\n");
  // The owner password comes from the environment and the user password from a file, so one run
  // covers both sources.
  const e2e::Env env{{"HOME", dir.path().string()},
                     {"TMPDIR", dir.path().string()},
                     {"VELLPRINT_OWNER_PASSWORD", "owner-Pw-2"}};
  auto vellprint_with = [&](std::vector<std::string> args) {
    args.insert(args.begin(), e2e::bin("vellprint"));
    args.insert(args.end(), {"-templates", templates});
    return testsupport::run(args, env, dir.path());
  };
  // Keeping pages 2-3 of the three leaves the 2 pages expected below. The permission list has a
  // space after its comma, which must be accepted. With -v the debug log is on, so the later
  // search for passwords covers that output too.
  RunResult r =
      vellprint_with({"-html", "doc.html", "-author", "Ada Writer", "-subject", "Quarterly",
                      "-keywords", "q3, sales", "-pages", "2-3", "-compress", "-user-password-file",
                      "user.txt", "-permissions", "print, copy", "-out", "done.pdf", "-v"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto info = testsupport::run({"pdfinfo", "-upw", "user-Pw-1", (dir / "done.pdf").string()});
  ASSERT_EQ(info.status, 0) << info.err;
  // No -title was given, so the default title is expected. The runs of spaces are pdfinfo's column
  // layout and have to match exactly.
  for (const char* line :
       {"Title:           Test Document", "Author:          Ada Writer",
        "Subject:         Quarterly", "Keywords:        q3, sales", "Pages:           2",
        "Encrypted:       yes (print:yes copy:yes change:no addNotes:no "
        "algorithm:AES-256)"}) {
    EXPECT_NE(info.out.find(line), std::string::npos) << line << "\n" << info.out;
  }
  auto owner = testsupport::run(
      {"qpdf", "--show-encryption", "--password=owner-Pw-2", (dir / "done.pdf").string()});
  EXPECT_NE(owner.out.find("Supplied password is owner password"), std::string::npos) << owner.out;
  for (const char* secret : {"user-Pw-1", "owner-Pw-2"}) {
    EXPECT_EQ(r.err.find(secret), std::string::npos) << secret;
  }

  RunResult missing = vellprint_with({"-html", "doc.html", "-user-password-file", "nowhere.txt"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("Failed to read password file"), std::string::npos) << missing.err;
  // The document has three pages, so 3-4 is only partly out of range. It must be refused, not cut
  // down to page 3.
  RunResult beyond = vellprint_with({"-html", "doc.html", "-pages", "3-4", "-out", "no.pdf"});
  EXPECT_EQ(beyond.status, 1);
  // The log puts a backslash before each quote inside a message, so the expected text contains
  // backslash and quote.
  EXPECT_NE(beyond.err.find("page range \\\"3-4\\\" is beyond the end"), std::string::npos)
      << beyond.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "no.pdf"));
}

}  // namespace

namespace {

// Runs one batch twice, as a merged PDF and as an archive, and then a batch with a faulty document
// that must leave no output at all.
TEST(VellprintTest, BatchPrintsOneMergedPdfOrAnArchiveAndNothingOnFailure) {
  TempDir dir;
  const std::string templates = std::string(VELL_SOURCE_DIR) + "/templates";
  write_file(dir / "run.json", R"({"documents": [
    {"kind": "generate", "name": "First", "html": "<p>first words</p>"},
    {"kind": "table/csv", "name": "../Second", "csv": "c\nsecond cell\n"}]})");
  // The first document is valid and the second has columns but no rows, so the failure comes in a
  // batch that is partly printable.
  write_file(dir / "bad.json", R"({"documents": [
    {"kind": "generate", "html": "<p>fine</p>"}, {"kind": "table/data", "columns": [{"key": "a"}]}]})");

  auto merged = vellprint(dir, {"-batch", "run.json", "-out", "run.pdf", "-templates", templates});
  ASSERT_EQ(merged.status, 0) << merged.err;
  const std::string pdf = read_file(dir / "run.pdf");
  auto info = testsupport::pdf_info(pdf);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->pages, 2);
  const std::string text = testsupport::pdf_text(pdf);
  // The order of documents in the batch must be the order of their pages in the merged PDF.
  EXPECT_LT(text.find("first words"), text.find("second cell")) << text;

  // The same batch file is used again; the .zip ending of -out alone selects the archive.
  auto zip = vellprint(dir, {"-batch", "run.json", "-out", "run.zip", "-templates", templates});
  ASSERT_EQ(zip.status, 0) << zip.err;
  auto listing = testsupport::run({"unzip", "-Z1", (dir / "run.zip").string()});
  // Entries keep the batch order and gain .pdf. The name ../Second becomes _Second.pdf, so an
  // entry does not point outside the folder it is unpacked in.
  EXPECT_EQ(listing.out, "First.pdf\n_Second.pdf\n");
  EXPECT_EQ(testsupport::run({"unzip", "-tq", (dir / "run.zip").string()}).status, 0);

  auto bad = vellprint(dir, {"-batch", "bad.json", "-out", "bad.zip", "-templates", templates});
  EXPECT_EQ(bad.status, 1);
  // Documents are counted from zero, so documents[1] is the second one.
  EXPECT_NE(bad.err.find("documents[1]: Rows are required"), std::string::npos) << bad.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "bad.zip"));
  // An unfinished archive under the .part name must not stay behind either.
  EXPECT_FALSE(std::filesystem::exists(dir / "bad.zip.part"));
}

}  // namespace
