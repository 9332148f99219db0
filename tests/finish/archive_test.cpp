// ZIP archives: entry names that cannot leave the folder they are unpacked
// in, and archives that unzip reads back whole.
#include "finish/archive.h"

#include <gtest/gtest.h>

#include <string>

#include "support/process.h"

namespace {

using vell::finish::kMaxEntryName;
using vell::finish::zip_entry_name;

TEST(ZipEntryName, OneSafeComponentEndingPdf) {
  // Separators become underscores and leading dots go: "../../etc/passwd" turns into
  // "_.._etc_passwd.pdf", where the dots left in the middle no longer form a folder of their own.
  // The control character case gives its length, because the NUL would otherwise end the literal.
  const struct {
    const char* name;
    std::string wanted;
    std::string want;
  } cases[] = {
      {"plain", "Invoice 7", "Invoice 7.pdf"},
      {"suffix kept once", "report.PDF", "report.pdf"},
      {"parent folders", "../../etc/passwd", "_.._etc_passwd.pdf"},
      {"backslash and drive", "C:\\Windows\\x", "C__Windows_x.pdf"},
      {"dots only", "..", "document-4.pdf"},
      {"hidden file", ".bashrc", "bashrc.pdf"},
      {"control characters", std::string("a\nb\0c", 5), "a_b_c.pdf"},
      {"empty", "", "document-4.pdf"},
      {"trailing dots", "x. . .", "x.pdf"},
  };
  for (const auto& c : cases) {
    // A new set for each case, as two of them want "document-4.pdf" and the second would otherwise
    // get a different name. The index 3 counts from zero, hence the 4.
    std::set<std::string> used;
    EXPECT_EQ(zip_entry_name(c.wanted, 3, used), c.want) << c.name;
  }
}

TEST(ZipEntryName, UniqueWithoutRegardToCaseAndBoundedOnWholeCharacters) {
  std::set<std::string> used;
  EXPECT_EQ(zip_entry_name("Q3", 0, used), "Q3.pdf");
  // Clashes with "Q3.pdf" on file systems that ignore case. The caller's own spelling is kept and
  // a number is added.
  EXPECT_EQ(zip_entry_name("q3.pdf", 1, used), "q3-2.pdf");
  EXPECT_EQ(zip_entry_name("Q3", 2, used), "Q3-3.pdf");
  std::string long_name;
  for (int i = 0; i < 100; ++i) long_name += "é";  // two bytes each
  // The name is 200 bytes long and the index stays 0, so the index alone cannot make the three
  // names differ, and the added number has to fit within the limit too.
  for (int i = 0; i < 3; ++i) {
    std::string name = zip_entry_name(long_name, 0, used);
    EXPECT_LE(name.size(), kMaxEntryName);
    EXPECT_TRUE(name.ends_with(".pdf"));
    // Cut between characters, never inside one.
    EXPECT_EQ(name.find("é.pdf") != std::string::npos || name.find("é-") != std::string::npos,
              true)
        << name;
  }
  // Three short names and three long ones: each call records the name it hands out.
  EXPECT_EQ(used.size(), 6u);
}

TEST(ZipWriter, WritesAnArchiveUnzipReadsAndStopsWhenTheSinkFails) {
  std::string zip;
  std::size_t calls = 0;
  auto w = vell::finish::ZipWriter::open([&](std::string_view b) -> vell::Result<> {
    ++calls;
    zip.append(b);
    return {};
  });
  ASSERT_TRUE(w);
  ASSERT_TRUE((*w)->add("a.pdf", "%PDF-a"));
  const std::size_t after_first = zip.size();
  EXPECT_GT(after_first, 6u) << "the first entry reaches the sink before the next is added";
  // A size easily recognised in the listing below.
  ASSERT_TRUE((*w)->add("b.pdf", std::string(100000, 'b')));
  ASSERT_TRUE((*w)->close());
  // The count must include the directory that closing writes at the end.
  EXPECT_EQ((*w)->written(), zip.size());
  testsupport::TempDir dir;
  testsupport::write_file(dir / "a.zip", zip);
  auto listing = testsupport::run({"unzip", "-l", (dir / "a.zip").string()});
  ASSERT_EQ(listing.status, 0) << listing.err;
  EXPECT_NE(listing.out.find("a.pdf"), std::string::npos);
  EXPECT_NE(listing.out.find("100000"), std::string::npos);
  EXPECT_EQ(testsupport::run({"unzip", "-tq", (dir / "a.zip").string()}).status, 0);

  // An error from the sink must come back from add with its own text.
  auto failing = vell::finish::ZipWriter::open(
      [](std::string_view) -> vell::Result<> { return vell::fail("client gone"); });
  ASSERT_TRUE(failing);
  auto added = (*failing)->add("a.pdf", "%PDF-a");
  ASSERT_FALSE(added);
  EXPECT_NE(added.error().what().find("client gone"), std::string::npos) << added.error().what();
}

}  // namespace
