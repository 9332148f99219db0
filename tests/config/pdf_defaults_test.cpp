/*
 * Writes real JSON files into a scratch directory tree and loads them by relative name through
 * load_pdf_defaults, so path lookup, reading and parsing are exercised together. The fixture
 * redirects the working directory and HOME for each test, because both decide where the file is
 * found. The tests then check the loaded fields or the exact error text, whose prefix tells a read
 * failure from a parse failure. Working directory and environment belong to the whole process, so
 * these tests must not share it with threads that depend on either.
 */
#include "config/pdf_defaults.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace vell::config {
namespace {

namespace fs = std::filesystem;

// Runs each test in a scratch working directory with a scratch home.
class PDFDefaultsTest : public ::testing::Test {
 protected:
  // The old directory and HOME are recorded before anything changes, and the scratch directories
  // exist before the test moves into them. The process id in the name keeps test processes running
  // side by side apart.
  void SetUp() override {
    old_cwd_ = fs::current_path();
    // The text is copied because the setenv call below may invalidate the pointer from getenv. An
    // unset HOME leaves old_home_ empty.
    if (const char* h = std::getenv("HOME")) old_home_ = h;
    root_ = fs::temp_directory_path() / ("vell-defaults-" + std::to_string(::getpid()));
    // Clears what an aborted run with the same process id may have left; a stale file would change
    // which path is found.
    fs::remove_all(root_);
    fs::create_directories(root_ / "work");
    fs::create_directories(root_ / "home" / ".zelvellora");
    fs::current_path(root_ / "work");
    ::setenv("HOME", (root_ / "home").c_str(), 1);
  }
  void TearDown() override {
    // Leaves the scratch tree before it is deleted, so the process does not end up in a removed
    // directory.
    fs::current_path(old_cwd_);
    // A HOME that was unset must become unset again, which is not the same as being empty.
    if (old_home_) {
      ::setenv("HOME", old_home_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    fs::remove_all(root_);
  }
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before a test loads it. Opening also truncates, so repeated writes to one path replace
  // the content.
  void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
  void write_here(const std::string& text) { write(root_ / "work" / "pdf_defaults.json", text); }
  void write_home(const std::string& text) {
    write(root_ / "home" / ".zelvellora" / "pdf_defaults.json", text);
  }

  fs::path old_cwd_;
  std::optional<std::string> old_home_;
  fs::path root_;
};

// The expected values differ from the zero, false and empty defaults, so a field that is not read
// shows up. Exact comparison of doubles works because both sides are the double nearest to the
// same decimal text.
TEST_F(PDFDefaultsTest, CompleteFile) {
  write_here(R"({"default_format": "A4", "formats": {"A4": {"width": 8.27, "height": 11.69},
    "Letter": {"width": 8.5, "height": 11}}, "margins": {"top": 0.8, "bottom": 0.7,
    "left": 0.4, "right": 0.3}, "print_background": true, "scale": 1.0, "landscape": true})");
  auto d = load_pdf_defaults("pdf_defaults.json");
  // ASSERT stops the test here, since the lines below dereference the result.
  ASSERT_TRUE(d) << d.error().what();
  EXPECT_EQ(d->default_format, "A4");
  ASSERT_EQ(d->formats.size(), 2u);
  EXPECT_EQ(d->formats.at("A4").width, 8.27);
  EXPECT_EQ(d->formats.at("A4").height, 11.69);
  EXPECT_EQ(d->formats.at("Letter").width, 8.5);
  EXPECT_EQ(d->formats.at("Letter").height, 11.0);
  EXPECT_EQ(d->margins.top, 0.8);
  EXPECT_EQ(d->margins.bottom, 0.7);
  EXPECT_EQ(d->margins.left, 0.4);
  EXPECT_EQ(d->margins.right, 0.3);
  EXPECT_TRUE(d->print_background);
  EXPECT_EQ(d->scale, 1.0);
  EXPECT_TRUE(d->landscape);
}

// Absent keys are no error and get no substitute: scale comes back as 0, not 1. Code that uses the
// result has to treat such zeros as not set.
TEST_F(PDFDefaultsTest, OnlyDefaultFormat) {
  write_here(R"({"default_format": "Letter"})");
  auto d = load_pdf_defaults("pdf_defaults.json");
  ASSERT_TRUE(d) << d.error().what();
  EXPECT_EQ(d->default_format, "Letter");
  EXPECT_TRUE(d->formats.empty());
  EXPECT_EQ(d->margins.top, 0);
  EXPECT_EQ(d->margins.bottom, 0);
  EXPECT_EQ(d->margins.left, 0);
  EXPECT_EQ(d->margins.right, 0);
  EXPECT_EQ(d->scale, 0);
  EXPECT_FALSE(d->print_background);
  EXPECT_FALSE(d->landscape);
}

// Field names match in any case, but format names are data: "a4" and "A4" remain two entries with
// widths 1 and 2. A null leaves its field at zero, and an unknown key is skipped.
TEST_F(PDFDefaultsTest, KeysFoldButFormatNamesKeepTheirCase) {
  write_here(R"({"Default_Format": "a4", "FORMATS": {"a4": {"WIDTH": 1}, "A4": {"width": 2}},
    "Margins": {"Top": 0.5, "left": null}, "scale": null, "unknown": [1, 2]})");
  auto d = load_pdf_defaults("pdf_defaults.json");
  ASSERT_TRUE(d) << d.error().what();
  EXPECT_EQ(d->default_format, "a4");
  EXPECT_EQ(d->formats.at("a4").width, 1.0);
  EXPECT_EQ(d->formats.at("A4").width, 2.0);
  EXPECT_EQ(d->margins.top, 0.5);
  EXPECT_EQ(d->margins.left, 0);
  EXPECT_EQ(d->scale, 0);
}

TEST_F(PDFDefaultsTest, UnreadableFile) {
  // With no file in either place the given path is tried as it stands, so the message names the
  // relative path.
  auto missing = load_pdf_defaults("pdf_defaults.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().what(),
            "failed to read defaults file: open pdf_defaults.json: no such file or directory");

  // A directory can be found and opened but not read, so the message says "read" where the missing
  // file gave "open".
  fs::create_directories(root_ / "work" / "pdf_defaults.json");
  auto dir = load_pdf_defaults("pdf_defaults.json");
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().what(),
            "failed to read defaults file: read pdf_defaults.json: is a directory");
}

// Type errors name the offending key by its dotted path, such as formats.A4.width. One wrong field
// fails the whole load, even after valid keys.
TEST_F(PDFDefaultsTest, BadContent) {
  struct Case {
    const char* name;
    const char* text;
    const char* message;  // nullptr: only the prefix is checked
  };
  const Case cases[] = {
      {"string scale", R"({"scale": "1"})",
       R"(failed to parse defaults: json: "scale": expected number, got string)"},
      {"wrong kind after good keys", R"({"default_format": "A4", "landscape": 1})",
       R"(failed to parse defaults: json: "landscape": expected boolean, got number)"},
      {"dimension text", R"({"formats": {"A4": {"width": "8.27"}}})",
       R"(failed to parse defaults: json: "formats.A4.width": expected number, got string)"},
      {"formats list", R"({"formats": []})",
       R"(failed to parse defaults: json: "formats": expected object, got array)"},
      {"top level list", R"([])", R"(failed to parse defaults: json: expected object, got array)"},
      {"empty file", "", "failed to parse defaults: json: unexpected end of JSON input"},
      {"not JSON", "default_format = A4", nullptr},
      {"trailing text", R"({"scale": 1} {"scale": 2})", nullptr},
  };
  for (const auto& c : cases) {
    write_here(c.text);
    auto d = load_pdf_defaults("pdf_defaults.json");
    ASSERT_FALSE(d) << c.name;
    if (c.message != nullptr) {
      EXPECT_EQ(d.error().what(), c.message) << c.name;
    } else {
      EXPECT_TRUE(d.error().what().starts_with("failed to parse defaults: json: "))
          << c.name << ": " << d.error().what();
    }
  }
}

// The file under home is used only while the working directory has none: the first load gives 0.5,
// and after the second write the same call gives 2. The lookup therefore has to happen on each
// call.
TEST_F(PDFDefaultsTest, FoundUnderTheHomeDirectory) {
  write_home(R"({"scale": 0.5})");
  auto d = load_pdf_defaults("pdf_defaults.json");
  ASSERT_TRUE(d) << d.error().what();
  EXPECT_EQ(d->scale, 0.5);

  write_here(R"({"scale": 2})");
  auto here = load_pdf_defaults("pdf_defaults.json");
  ASSERT_TRUE(here) << here.error().what();
  EXPECT_EQ(here->scale, 2.0);
}

}  // namespace
}  // namespace vell::config
