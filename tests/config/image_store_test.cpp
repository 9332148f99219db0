/*
 * Runs ImageStore on real files in temporary directories: creation loads a JSON object that maps
 * image URLs to data URIs, get_replacements looks at the file again and merges in what changed,
 * and add_image and remove_image write the table back. Whether a changed file is noticed depends
 * on its modification time and on which file it is, so several tests set times by hand or rename
 * files. Others put two stores on one file, or check the mode, links and neighbours that an edit
 * leaves. The permission test forks a child that gives up root, since root would not be refused.
 */
#include "config/image_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "support/process.h"

namespace vell::config {
namespace {

using namespace std::string_literals;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

// The s suffix keeps the NUL bytes; a plain literal would end the string at the first one. These
// 16 bytes, the PNG signature and the start of its first chunk, are enough for the store to label
// the content image/png.
const std::string kPng = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s;

// Sets a file's modification time to `sec` seconds after the epoch.
void set_mtime(const std::filesystem::path& p, long sec) {
  // utimes takes the access time first and the modification time second; both get the same value.
  timeval times[2] = {{sec, 0}, {sec, 0}};
  // A failed ASSERT returns from this helper only, and the calling test runs on.
  ASSERT_EQ(utimes(p.c_str(), times), 0);
}

// A failure is recorded here but does not stop the test, so callers assert on the pointer before
// using it.
std::shared_ptr<ImageStore> open_store(const std::filesystem::path& p) {
  auto store = ImageStore::new_image_store(p.string());
  EXPECT_TRUE(store) << store.error().what();
  return store ? *store : nullptr;
}

// A missing file is no error at creation, and the same store picks the file up on the next
// get_replacements without being opened again.
TEST(ImageStore, MissingFileGivesEmptyStoreThatSeesALaterFile) {
  TempDir dir;
  auto file = dir / "image_replacements.json";
  auto store = open_store(file);
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->get_replacements().empty());
  write_file(file, R"({"https://a/x.png": "data:image/png;base64,AAAA"})");
  auto got = store->get_replacements();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got["https://a/x.png"], "data:image/png;base64,AAAA");
}

// At creation a bad file is an error, unlike later on, when a store that already has a table keeps
// it. The content must be one JSON object with string values and nothing after it.
TEST(ImageStore, UnreadableFilesFailCreation) {
  struct Row {
    const char* name;
    std::string content;
  };
  const Row rows[] = {
      {"not json", "{oops"},
      {"an array", R"(["a"])"},
      {"a number value", R"({"a": 1})"},
      {"an object value", R"({"a": {}})"},
      {"trailing text", R"({"a": "b"} x)"},
  };
  for (const auto& row : rows) {
    TempDir dir;
    write_file(dir / "image_replacements.json", row.content);
    auto store = ImageStore::new_image_store((dir / "image_replacements.json").string());
    EXPECT_FALSE(store) << row.name;
  }
}

TEST(ImageStore, NullFileIsAnEmptyTable) {
  TempDir dir;
  write_file(dir / "image_replacements.json", "null");
  auto store = open_store(dir / "image_replacements.json");
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->get_replacements().empty());
}

TEST(ImageStore, FileLayout) {
  struct Row {
    const char* name;
    // A vector and not a map, because the order counts and one URL may be added twice.
    std::vector<std::pair<std::string, std::string>> add;  // url, file content
    std::vector<std::string> remove;
    std::string file;
  };
  // Base64 of the 16 bytes in kPng: five groups of three bytes and one left over, hence 24
  // characters ending in "==".
  const std::string png64 = "iVBORw0KGgoAAAANSUhEUg==";
  const Row rows[] = {
      {"empty table", {}, {"https://nothing/here"}, "{}"},
      {"urls in byte order",
       {{"https://b.example/logo.png", kPng}, {"https://a.example/Logo.png", kPng}},
       {},
       "{\n  \"https://a.example/Logo.png\": \"data:image/png;base64," + png64 +
           "\",\n  \"https://b.example/logo.png\": \"data:image/png;base64," + png64 + "\"\n}"},
      {"ampersand escaped",
       {{"https://a.example/img?x=1&y=<2>", kPng}},
       {},
       "{\n  \"https://a.example/img?x=1\\u0026y=\\u003c2\\u003e\": \"data:image/png;base64," +
           png64 + "\"\n}"},
      {"second add wins",
       {{"https://a/x", "hello"}, {"https://a/x", kPng}},
       {},
       "{\n  \"https://a/x\": \"data:image/png;base64," + png64 + "\"\n}"},
      {"text keeps its charset",
       {{"https://a/t", "hi"}},
       {},
       "{\n  \"https://a/t\": \"data:text/plain; charset=utf-8;base64,aGk=\"\n}"},
      {"removed",
       {{"https://a/x", kPng}, {"https://a/y", kPng}},
       {"https://a/x"},
       "{\n  \"https://a/y\": \"data:image/png;base64," + png64 + "\"\n}"},
  };
  for (const auto& row : rows) {
    TempDir dir;
    auto store = open_store(dir / "image_replacements.json");
    ASSERT_TRUE(store) << row.name;
    for (const auto& [url, content] : row.add) {
      write_file(dir / "image.jpg", content);  // the name plays no part
      ASSERT_TRUE(store->add_image(url, (dir / "image.jpg").string())) << row.name;
    }
    for (const auto& url : row.remove) ASSERT_TRUE(store->remove_image(url)) << row.name;
    EXPECT_EQ(read_file(dir / "image_replacements.json"), row.file) << row.name;
    struct stat st {};
    ASSERT_EQ(stat((dir / "image_replacements.json").c_str(), &st), 0);
    // The mask drops the file type bits. A file that the store creates itself is readable by other
    // accounts.
    EXPECT_EQ(st.st_mode & 0777, 0644u) << row.name;

    // Read back by a fresh store: the same entries.
    auto reread = open_store(dir / "image_replacements.json");
    ASSERT_TRUE(reread) << row.name;
    EXPECT_EQ(reread->get_replacements(), store->get_replacements()) << row.name;
  }
}

TEST(ImageStore, AddImageOfMissingFile) {
  TempDir dir;
  auto store = open_store(dir / "image_replacements.json");
  ASSERT_TRUE(store);
  auto r = store->add_image("https://a/x", (dir / "missing.png").string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().what(), "failed to read file: open " + (dir / "missing.png").string() +
                                  ": no such file or directory");
  // The image is read before the table is saved, so a failed add creates no table file.
  EXPECT_FALSE(std::filesystem::exists(dir / "image_replacements.json"));
}

TEST(ImageStore, ReloadRules) {
  TempDir dir;
  auto file = dir / "image_replacements.json";
  write_file(file, R"({"u1": "v1"})");
  // The baseline for the steps below, which lie one second before it, exactly on it, and one and
  // two seconds after.
  set_mtime(file, 1'000'000);
  auto store = open_store(file);
  ASSERT_TRUE(store);

  struct Step {
    const char* name;
    std::string content;  // empty: delete the file
    long mtime;
    std::map<std::string, std::string> expect;
  };
  // The steps share one store and build on each other. Reading a newer file adds entries and drops
  // none, so u1 outlives a file that holds only u2. The half-written file and its completed form
  // have the same time, 1'000'002: a failed read must not record that time as seen, or u3 would be
  // missed until the next change.
  const Step steps[] = {
      {"older file is not read", R"({"u1": "old"})", 999'999, {{"u1", "v1"}}},
      {"same time is not read", R"({"u1": "same"})", 1'000'000, {{"u1", "v1"}}},
      {"newer file is read, entries merge",
       R"({"u2": "v2"})",
       1'000'001,
       {{"u1", "v1"}, {"u2", "v2"}}},
      {"half-written newer file keeps the table",
       R"({"u3": )",
       1'000'002,
       {{"u1", "v1"}, {"u2", "v2"}}},
      {"and is read once complete",
       R"({"u3": "v3"})",
       1'000'002,
       {{"u1", "v1"}, {"u2", "v2"}, {"u3", "v3"}}},
      {"deleted file keeps serving", "", 0, {{"u1", "v1"}, {"u2", "v2"}, {"u3", "v3"}}},
  };
  for (const auto& step : steps) {
    if (step.content.empty()) {
      std::filesystem::remove(file);
    } else {
      write_file(file, step.content);
      // Has to follow the write, which sets the time to now.
      set_mtime(file, step.mtime);
    }
    EXPECT_EQ(store->get_replacements(), step.expect) << step.name;
  }
}

TEST(ImageStore, OwnSaveIsNotReloadedAndCopiesArePrivate) {
  TempDir dir;
  auto file = dir / "image_replacements.json";
  auto store = open_store(file);
  ASSERT_TRUE(store);
  write_file(dir / "a.png", kPng);
  ASSERT_TRUE(store->add_image("https://a/x", (dir / "a.png").string()));
  // Another writer with the very time of our save is not seen.
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  write_file(file, R"({"https://other": "v"})");
  // The nanoseconds are copied as well; set_mtime works in whole seconds and would give the file a
  // different time from the save.
  timespec times[2] = {st.st_mtim, st.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  auto copy = store->get_replacements();
  EXPECT_EQ(copy.size(), 1u);
  EXPECT_TRUE(copy.contains("https://a/x"));
  // The caller gets its own map, so emptying it leaves the store's table alone.
  copy.clear();
  EXPECT_EQ(store->get_replacements().size(), 1u);
}

TEST(ImageStore, EditsReadTheFileAsItIsNow) {
  TempDir dir;
  auto file = dir / "image_replacements.json";
  write_file(dir / "a.png", kPng);
  const std::string png = (dir / "a.png").string();
  // Two editors that both loaded the file before either wrote it.
  auto a = open_store(file);
  auto b = open_store(file);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->add_image("https://a/x", png));
  ASSERT_TRUE(b->add_image("https://a/y", png));  // keeps a's entry
  ASSERT_TRUE(b->remove_image("https://a/x"));
  ASSERT_TRUE(a->add_image("https://a/z", png));  // does not bring x back
  const std::string uri = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUg==";
  EXPECT_EQ(read_file(file),
            "{\n  \"https://a/y\": \"" + uri + "\",\n  \"https://a/z\": \"" + uri + "\"\n}");
  // Store a had x in memory from its own add. An edit replaces the table by the file's entries,
  // where a plain reload would have merged and kept x.
  EXPECT_EQ(a->get_replacements(),
            (std::map<std::string, std::string>{{"https://a/y", uri}, {"https://a/z", uri}}));
  // No temporary file is left behind.
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    names.insert(e.path().filename().string());
  }
  // Compares the whole directory, so a leftover lock file would fail the test too. A set is used
  // because the iterator gives no fixed order.
  EXPECT_EQ(names, (std::set<std::string>{"a.png", "image_replacements.json"}));
}

TEST(ImageStore, EditsKeepTheFilesModeAndLinks) {
  TempDir dir;
  write_file(dir / "a.png", kPng);
  auto file = dir / "image_replacements.json";
  // Opens a new store each time, because the file behind the path is swapped between calls.
  auto add = [&] {
    auto store = open_store(file);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->add_image("https://a/x", (dir / "a.png").string()));
  };

  write_file(file, "{}");
  // Differs from the 0644 of a newly created file, so the check below shows that an edit carries
  // the old mode over.
  std::filesystem::permissions(file, std::filesystem::perms(0600));
  add();
  EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(0600));
  std::filesystem::remove(file);

  // A link, also one to a file that does not exist yet, stays a link; the
  // file it points at is written.
  std::filesystem::create_directory(dir / "real");
  for (const char* target : {"real/existing.json", "real/new.json"}) {
    SCOPED_TRACE(target);
    // Only the first target exists beforehand; for real/new.json the link dangles and the edit has
    // to create the file.
    if (std::string(target) == "real/existing.json") write_file(dir / target, "{}");
    // A relative target is resolved from the link's own directory, so this works whatever the
    // working directory is.
    std::filesystem::create_symlink(target, file);
    add();
    // Renaming a new file onto the link's path would replace the link itself, so the store has to
    // write to the path it points at.
    EXPECT_TRUE(std::filesystem::is_symlink(file));
    EXPECT_NE(read_file(dir / target).find("https://a/x"), std::string::npos);
    std::filesystem::remove(file);
  }
}

TEST(ImageStore, AFileRenamedOverWithTheSameTimeIsRead) {
  TempDir dir;
  auto file = dir / "image_replacements.json";
  write_file(file, R"({"u1": "v1"})");
  set_mtime(file, 1'000'000);
  auto store = open_store(file);
  ASSERT_TRUE(store);
  // An edit within the same tick of the file clock: another file, one time.
  write_file(dir / "next.json", R"({"u2": "v2"})");
  // Set before the rename, which keeps the time: the path then names a different file with the
  // time the store already knows. Time alone would hide the change, so the file's identity has to
  // count as well.
  set_mtime(dir / "next.json", 1'000'000);
  std::filesystem::rename(dir / "next.json", file);
  EXPECT_EQ(store->get_replacements(),
            (std::map<std::string, std::string>{{"u1", "v1"}, {"u2", "v2"}}));
}

// What an edit by an unprivileged account (nobody) in `dir` returns: "" on
// success, else the error's text. Root may write in any folder, so the
// edit runs in a child that gives root up.
std::string edit_as_nobody(const std::filesystem::path& file, const std::filesystem::path& image) {
  int out[2];
  if (::pipe(out) != 0) return "pipe failed";
  pid_t child = ::fork();
  // The child reports only through the pipe and leaves by _exit, so it neither returns into the
  // test runner nor runs the parent's exit handlers.
  if (child == 0) {
    ::close(out[0]);
    std::string said = "could not become nobody";
    // The group goes first: once the user is no longer root, the process may not change its group.
    // If either call fails, the text set above is reported.
    if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
      auto store = ImageStore::new_image_store(file.string());
      if (!store) {
        said = store.error().what();
      } else {
        auto added = (*store)->add_image("https://cdn.example.com/logo.png", image.string());
        said = added ? "" : added.error().what();
      }
    }
    (void)!::write(out[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string said;
  char buf[512];
  // Read returns 0 only when no write end is open, which is why the parent closed its own before
  // this loop; otherwise it would wait for ever.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) said.append(buf, n);
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return said;
}

// A writable file in a folder that takes no new file is written in place
// (under the edit lock); a failure names the file that failed.
TEST(ImageStore, WritableFileInAReadOnlyFolder) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another account";
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);  // nobody may enter, not create
  auto file = dir / "image_replacements.json";
  auto image = dir / "logo.png";
  write_file(image, kPng);
  write_file(file, R"({"kept": "v"})");
  // The child has to read the image, so the modes are set explicitly and do not depend on how the
  // helper created the files.
  ASSERT_EQ(::chmod(image.c_str(), 0644), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  EXPECT_EQ(edit_as_nobody(file, image), "");
  auto store = open_store(file);
  ASSERT_TRUE(store);
  auto table = store->get_replacements();
  // The old entry survives, so writing in place still starts from the table in the file.
  EXPECT_EQ(table.at("kept"), "v");
  EXPECT_TRUE(table.at("https://cdn.example.com/logo.png").starts_with("data:image/png;base64,"));
  // Nothing left behind beside it.
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    names.insert(e.path().filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{"image_replacements.json", "logo.png"}));

  // A file nobody may write either: the error names it, not a temporary one.
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  // With mode 0644 the child can still read the table, so its store opens and the refusal comes
  // from the edit.
  const std::string refused = edit_as_nobody(file, image);
  EXPECT_EQ(refused, "open " + file.string() + ": permission denied");
}

TEST(ImageStore, ResolvedOnceInTheWorkingDirectory) {
  TempDir dir;
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  write_file(dir / "image_replacements.json", R"({"k": "v"})");
  auto store = ImageStore::new_image_store("image_replacements.json");
  // The working directory belongs to the whole process, so it is put back before an assertion can
  // leave the test. From here on the relative name would point elsewhere, while the store goes on
  // serving the table it opened.
  std::filesystem::current_path(old);
  ASSERT_TRUE(store) << store.error().what();
  EXPECT_EQ((*store)->get_replacements().at("k"), "v");
}

}  // namespace
}  // namespace vell::config
