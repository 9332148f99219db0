/*
 * Pins down the search order of resolve_config_path: an absolute path is returned untouched, then
 * the path is tried from the working directory, then its base name in .zelvellora under HOME. If
 * nothing is found, the argument comes back unchanged, so the caller's own open reports the
 * failure. The fixture moves the process into scratch directories, and each test creates just the
 * files its case needs.
 */
#include "config/resolver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace vell::config {
namespace {

namespace fs = std::filesystem;

// A scratch working directory and home directory; both are restored after.
class ResolverTest : public ::testing::Test {
 protected:
  // Saves the old state first, then clears leftovers and builds the tree before entering it.
  void SetUp() override {
    old_cwd_ = fs::current_path();
    if (const char* h = std::getenv("HOME")) old_home_ = h;
    root_ = fs::temp_directory_path() / ("vell-resolver-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    work_ = root_ / "work";
    home_ = root_ / "home";
    fs::create_directories(work_);
    fs::create_directories(home_ / ".zelvellora");
    fs::current_path(work_);
    ::setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    // The process must leave root_ before remove_all deletes it.
    fs::current_path(old_cwd_);
    if (old_home_) {
      ::setenv("HOME", old_home_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    fs::remove_all(root_);
  }
  static void touch(const fs::path& p) {
    // Creates the parent directories first, since opening a stream for writing does not.
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "{}";
  }
  std::string in_home(const std::string& name) const {
    return (home_ / ".zelvellora" / name).string();
  }

  fs::path old_cwd_;
  std::optional<std::string> old_home_;
  fs::path root_, work_, home_;
};

// The same base name exists under home, yet it is not used as a fallback for an absolute path.
TEST_F(ResolverTest, AbsolutePathIsKept) {
  touch(home_ / ".zelvellora" / "x.json");
  EXPECT_EQ(resolve_config_path("/nowhere/x.json"), "/nowhere/x.json");
}

TEST_F(ResolverTest, WorkingDirectoryFirst) {
  touch(work_ / "pdf_defaults.json");
  touch(home_ / ".zelvellora" / "pdf_defaults.json");
  // The result is the relative path as given, not an absolute one, so it depends on the working
  // directory when it is used.
  EXPECT_EQ(resolve_config_path("pdf_defaults.json"), "pdf_defaults.json");
}

// Only existence is tested, so a directory of that name hides the readable file under home.
TEST_F(ResolverTest, ADirectoryCountsAsExisting) {
  fs::create_directories(work_ / "pdf_defaults.json");
  touch(home_ / ".zelvellora" / "pdf_defaults.json");
  EXPECT_EQ(resolve_config_path("pdf_defaults.json"), "pdf_defaults.json");
}

TEST_F(ResolverTest, ThenTheHomeDirectory) {
  touch(home_ / ".zelvellora" / "pdf_defaults.json");
  EXPECT_EQ(resolve_config_path("pdf_defaults.json"), in_home("pdf_defaults.json"));
}

TEST_F(ResolverTest, OnlyTheBaseNameIsLookedUpAtHome) {
  touch(home_ / ".zelvellora" / "pdf_defaults.json");
  EXPECT_EQ(resolve_config_path("conf/pdf_defaults.json"), in_home("pdf_defaults.json"));
  // A trailing slash does not make the base name empty: the last component is still
  // pdf_defaults.json.
  EXPECT_EQ(resolve_config_path("conf/deeper/pdf_defaults.json/"), in_home("pdf_defaults.json"));

  // The directory part is dropped for the home lookup, so a file in a conf directory there is not
  // found.
  touch(home_ / ".zelvellora" / "conf" / "other.json");
  EXPECT_EQ(resolve_config_path("conf/other.json"), "conf/other.json");
}

TEST_F(ResolverTest, NeitherPlaceGivesThePathBack) {
  EXPECT_EQ(resolve_config_path("pdf_defaults.json"), "pdf_defaults.json");
  EXPECT_EQ(resolve_config_path("conf/pdf_defaults.json"), "conf/pdf_defaults.json");
  // Looking a path up must not create its directories.
  EXPECT_FALSE(fs::exists(work_ / "conf"));
}

// Unset and empty HOME are treated alike. Joining an empty HOME would otherwise give a path
// relative to the working directory.
TEST_F(ResolverTest, UnknownHomeGivesThePathBack) {
  touch(home_ / ".zelvellora" / "pdf_defaults.json");
  ::unsetenv("HOME");
  EXPECT_EQ(resolve_config_path("pdf_defaults.json"), "pdf_defaults.json");
  ::setenv("HOME", "", 1);
  EXPECT_EQ(resolve_config_path("pdf_defaults.json"), "pdf_defaults.json");
}

}  // namespace
}  // namespace vell::config
