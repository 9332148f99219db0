/*
 * Exercises locking a file by path and replacing it whole, each test in its own temporary
 * directory. A lock is held for as long as its FileHandle is open, and the held handle is also
 * what the text is read from. Replacement can happen while others wait, so a waiter has to end up
 * with the file the path names now.
 */
#include "core/shared_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/process.h"

using namespace vell;
using namespace std::chrono_literals;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

TEST(SharedFile, LockCreatesAMissingFileWhole) {
  TempDir dir;
  const std::string path = (dir / "table.json").string();
  auto held = lock_file(path, "{}", 0644, 1s);
  ASSERT_TRUE(held) << held.error().what();
  auto text = read_rest(held->get(), path);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "{}");
  EXPECT_EQ(read_file(path), "{}");
}

TEST(SharedFile, ASecondLockWaitsForTheFirst) {
  TempDir dir;
  const std::string path = (dir / "table.json").string();
  write_file(path, "1");
  auto first = lock_file(path, "", 0644, 1s);
  ASSERT_TRUE(first);
  // The two handles conflict even inside one process, so the test needs no child. The short limit
  // makes the refusal quick.
  auto refused = lock_file(path, "", 0644, 20ms);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().what(), "lock " + path + ": another process holds it for too long");
  *first = FileHandle();
  EXPECT_TRUE(lock_file(path, "", 0644, 1s));
}

TEST(SharedFile, AWaiterEndsUpHoldingTheReplacement) {
  TempDir dir;
  const std::string path = (dir / "table.json").string();
  write_file(path, "old");
  auto first = lock_file(path, "", 0644, 1s);
  ASSERT_TRUE(first);
  Result<FileHandle> second;
  // The thread writes second, which is read only after the join.
  std::thread waiter([&] { second = lock_file(path, "", 0644, 60s); });
  // Whether the waiter opened the old file or the new one, it reads the new.
  ASSERT_TRUE(replace_file(path, "new"));
  *first = FileHandle();
  waiter.join();
  ASSERT_TRUE(second) << second.error().what();
  auto text = read_rest(second->get(), path);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "new");
}

TEST(SharedFile, ReplaceKeepsThePermissionBits) {
  TempDir dir;
  const std::string path = (dir / "table.json").string();
  write_file(path, "old");
  // The mode is set explicitly because the umask can alter the one given at creation.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  auto st = replace_file(path, "new");
  ASSERT_TRUE(st) << st.error().what();
  // The mask strips the file type from st_mode.
  EXPECT_EQ(st->st_mode & 07777, 0640u);
  EXPECT_EQ(read_file(path), "new");
  auto missing_dir = replace_file((dir / "nowhere" / "x.json").string(), "x");
  ASSERT_FALSE(missing_dir);
  EXPECT_TRUE(missing_dir.error().has_code(kNotExistCode)) << missing_dir.error().what();
}
