// End-to-end tests of running the programs for real: their version and help
// texts, and an installed copy that finds its templates from any folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "core/version.h"
#include "e2e/http_client.h"
#include "support/pdf.h"

namespace {

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::write_file;

// Runs a program in `dir` with the home and temporary directories inside it,
// so that no configuration file of the machine is read.
RunResult run_in(const TempDir& dir, std::vector<std::string> argv, e2e::Env env = {}) {
  // try_emplace leaves a HOME or TMPDIR that the caller passed in as it is.
  env.try_emplace("HOME", dir.path().string());
  env.try_emplace("TMPDIR", dir.path().string());
  return testsupport::run(argv, env, dir.path());
}

TEST(InstallTest, VersionsAgree) {
  TempDir dir;
  // The version this test was built with, so a program left over from a build with another version
  // fails the comparison.
  const std::string v(vell::kVersion);
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::string out;
  };
  for (const Case& c : {
           Case{"server --version", {e2e::bin("server"), "--version"}, "server version " + v + "\n"},
           Case{"server -version", {e2e::bin("server"), "-version"}, "server version " + v + "\n"},
           Case{"vellprint -version", {e2e::bin("vellprint"), "-version"},
                "vellprint version " + v + "\n"},
           Case{"vellstat version", {e2e::bin("vellstat"), "version"}, "vellstat version " + v + "\n"},
       }) {
    SCOPED_TRACE(c.name);
    RunResult r = run_in(dir, c.argv);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

TEST(InstallTest, ServerHelpListsTheEnvironment) {
  TempDir dir;
  RunResult help = run_in(dir, {e2e::bin("server"), "--help"});
  ASSERT_EQ(help.status, 0) << help.err;
  EXPECT_EQ(help.err, "");
  EXPECT_TRUE(help.out.starts_with("server " + std::string(vell::kVersion) + ": ")) << help.out;
  // Each variable on its own line with its default ("-" when it has none).
  for (const char* row : {"SERVER_PORT +9813 ", "LOG_LEVEL +info ", "LOG_FORMAT +console ",
                          "BROWSER_POOL_SIZE +3 ", "CHROMIUM_PATH +- ", "PDF_TIMEOUT +30 ",
                          "MAX_CONTENT_SIZE +5242880 ", "ALLOWED_ORIGINS +\\* ",
                          "TEMPLATES_DIR +- ", "ASSETS_DIR +- ", "MAX_QUEUE +- ",
                          "MAX_CONNECTIONS +1024 ", "API_KEYS +- ", "API_KEYS_FILE +- "}) {
    // The rows are regular expressions: " +" spans the padding between columns and "\\*" is a
    // literal asterisk. The line break and two spaces in front tie the name to the start of its
    // line, and the space at the end of a row closes the default, so "3 " does not accept 30.
    EXPECT_TRUE(std::regex_search(help.out, std::regex(std::string("\n  ") + row)))
        << row << "\n" << help.out;
  }
  // And the routes.
  for (const char* route : {"POST /api/v1/pdf/generate", "GET  /api/v1/pdf/barcode", "GET  /ready",
                            "GET  /metrics"}) {
    // A plain search this time, so the two spaces after GET are meant literally.
    EXPECT_NE(help.out.find(route), std::string::npos) << route;
  }
  EXPECT_EQ(run_in(dir, {e2e::bin("server"), "-h"}).out, help.out);

  // Anything else is refused before a browser starts.
  RunResult bad = run_in(dir, {e2e::bin("server"), "--port=1"});
  // A wrong argument gives status 2 and leaves standard output empty; the message, a blank line
  // and the full help text go to standard error.
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_TRUE(bad.err.starts_with("server: unknown argument --port=1\n\n" + help.out)) << bad.err;
}

TEST(InstallTest, ServerOutsideTheCheckout) {
  TempDir dir;
  // No templates/ here and none installed beside the build: a fatal record
  // that says how to fix it.
  RunResult missing = run_in(dir, {e2e::bin("server")},
                             {{"SERVER_PORT", std::to_string(testsupport::free_port())},
                              {"BROWSER_POOL_SIZE", "1"}});
  // The run ends by itself with status 1, unlike the usage error above, which gives 2.
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("Failed to initialize template builder"), std::string::npos)
      << missing.err;
  EXPECT_NE(missing.err.find("set TEMPLATES_DIR"), std::string::npos) << missing.err;

  // TEMPLATES_DIR names them.
  e2e::ServerProcess server(
      e2e::Env{{"BROWSER_POOL_SIZE", "1"},
               {"TEMPLATES_DIR", std::string(VELL_SOURCE_DIR) + "/templates"}},
      dir.path());
  // The working directory is still the temporary one, passed in place of the source tree that
  // ServerProcess uses by default, so the templates have to come from the variable.
  ASSERT_TRUE(server.ready()) << server.log();
  e2e::Reply r = e2e::call(server.port(), "POST", "/api/v1/pdf/generate",
                           R"({"html": "<p>Rendered from elsewhere</p>"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_NE(testsupport::pdf_text(r.body).find("Rendered from elsewhere"), std::string::npos);
}

// Installs into a staging folder through DESTDIR, so the real prefix is not written to, and then
// runs the installed program from there.
TEST(InstallTest, InstalledVellprintRendersFromAnEmptyFolder) {
  TempDir root;
  const fs::path dest = root / "dest";
  RunResult install =
      run_in(root, {"cmake", "--install", VELL_BINARY_DIR}, {{"DESTDIR", dest.string()}});
  ASSERT_EQ(install.status, 0) << install.out << install.err;

  // relative_path() drops the leading slash; joining an absolute path would discard dest. With a
  // prefix of /usr/local the files are looked for in dest/usr/local.
  const fs::path prefix = dest / fs::path(VELL_INSTALL_PREFIX).relative_path();
  for (const char* file : {"bin/server", "bin/vellprint", "bin/vellstat",
                           "share/vell/templates/base.html",
                           "share/vell/templates/table-wrapper.html",
                           "share/vell/templates/styles.css"}) {
    EXPECT_TRUE(fs::exists(prefix / file)) << file;
  }

  // Holds just the input page, so there is no templates folder here for the program to pick up.
  const fs::path work = root / "work";
  fs::create_directory(work);
  write_file(work / "doc.html", "<h1>Installed and working</h1>");
  // Calls run directly because run_in would start the program in root. The relative names doc.html
  // and doc.pdf are resolved against work, and HOME and TMPDIR point there too.
  RunResult r = testsupport::run({(prefix / "bin/vellprint").string(), "-html", "doc.html", "-out",
                                  "doc.pdf"},
                                 {{"HOME", work.string()}, {"TMPDIR", work.string()}}, work);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string pdf = read_file(work / "doc.pdf");
  // Stops here if the output cannot be read as a PDF, before its text is searched.
  ASSERT_TRUE(testsupport::pdf_info(pdf));
  EXPECT_NE(testsupport::pdf_text(pdf).find("Installed and working"), std::string::npos);
}

}  // namespace
