// SPDX-License-Identifier: LGPL-2.1-or-later
// Totals of local trees: AFCGetLocalDirectoryInfoEx over real temporary
// directories.
#include <sys/stat.h>
#include <unistd.h>

#include "local_faults.h"
#include "trees_support.h"

namespace lumafex_filemanager_test {
namespace {

struct Totals {
  long long size;
  unsigned files;
  unsigned dirs;
};

void expect_totals(const AFCFileInfo_t &record, const Totals &expected) {
  EXPECT_EQ(record.size, expected.size);
  EXPECT_EQ(record.file_count, expected.files);
  EXPECT_EQ(record.dir_count, expected.dirs);
}

class LocalListingTest : public ::testing::Test {
protected:
  // top/ holds a(1), b(2), .h(4) and d/ with z(8); f is a file of 16 bytes;
  // empty/ is an empty directory.
  void SetUp() override {
    local.add_file("top/a", "x");
    local.add_file("top/b", "xx");
    local.add_file("top/.h", "xxxx");
    local.add_file("top/d/z", std::string(8, 'x'));
    local.add_file("f", std::string(16, 'x'));
    local.add_dir("empty");
  }

  LocalDir local;
};

TEST_F(LocalListingTest, AddsTheTotalsOfTheTree) {
  struct Case {
    std::string path;
    int result;
    Totals totals;
  };
  const Case cases[] = {
      {local / "top", 0, {15, 4, 1}},
      {local / "top/", 0, {15, 4, 1}},
      {local / "top//", 0, {15, 4, 1}},
      {local / "top/d", 0, {8, 1, 0}},
      {local / "f", 0, {16, 1, 0}},
      {local / "empty", 0, {0, 0, 0}}, // the start is never counted
      {local / "missing", -1, {0, 0, 0}},
      // The existence test sees the path as given, where a backslash is part
      // of the name and a slash after a file is an error.
      {local / "top\\", -1, {0, 0, 0}},
      {local / "f/", -1, {0, 0, 0}},
      // Trimmed to the empty path, which cannot be opened.
      {"/", -1, {0, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    AFCFileInfo_t totals = zeroed_record();
    EXPECT_EQ(AFCGetLocalDirectoryInfoEx(c.path.c_str(), &totals), c.result);
    expect_totals(totals, c.totals);
  }
}

TEST_F(LocalListingTest, AddsOnTopOfTheRecordAndTakesNothingOff) {
  AFCFileInfo_t totals = zeroed_record();
  std::strcpy(totals.reserved_text, "host's");
  totals.size = 100;
  totals.file_count = 10;
  totals.dir_count = 5;
  ASSERT_EQ(AFCGetLocalDirectoryInfoEx((local / "f").c_str(), &totals), 0);
  expect_totals(totals, {116, 11, 5});
  EXPECT_STREQ(totals.reserved_text, "host's");
}

TEST_F(LocalListingTest, FollowsLinksAndStopsAtOneThatLeadsNowhere) {
  struct Case {
    const char *name;
    std::string target;
    int result;
    Totals totals;
  };
  const Case cases[] = {
      {"to a directory", local / "top/d", 0, {9, 2, 1}},
      {"to a file", local / "f", 0, {17, 2, 0}},
      {"dangling", local / "nowhere", -1, {0, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LocalDir tree;
    tree.add_file("a", "x");
    ASSERT_EQ(symlink(c.target.c_str(), (tree / "link").c_str()), 0);
    AFCFileInfo_t totals = zeroed_record();
    EXPECT_EQ(AFCGetLocalDirectoryInfoEx(tree.path().c_str(), &totals),
              c.result);
    if (c.result == 0)
      expect_totals(totals, c.totals);
  }
}

TEST_F(LocalListingTest, KeepsTheTotalsMetBeforeAFailure) {
  // Only the dangling link fails; whatever the directory order, the totals
  // of the entries examined before it stay in the record and are a part of
  // the whole.
  ASSERT_EQ(symlink((local / "nowhere").c_str(), (local / "top/d/x").c_str()),
            0);
  AFCFileInfo_t totals = zeroed_record();
  EXPECT_EQ(AFCGetLocalDirectoryInfoEx((local / "top").c_str(), &totals), -1);
  EXPECT_LE(totals.size, 15);
  EXPECT_LE(totals.file_count, 4u);
  EXPECT_EQ(totals.dir_count, 1u); // d was counted when it was examined
}

TEST_F(LocalListingTest, CountsANamedPipeWithoutWaitingForAWriter) {
  ASSERT_EQ(mkfifo((local / "top/pipe").c_str(), 0644), 0);
  AFCFileInfo_t totals = zeroed_record();
  EXPECT_EQ(AFCGetLocalDirectoryInfoEx((local / "top").c_str(), &totals), 0);
  expect_totals(totals, {15, 5, 1});
}

TEST_F(LocalListingTest, EndsALinkLoopWithAFailure) {
  const char *targets[] = {".", ".."};
  for (const char *target : targets) {
    SCOPED_TRACE(target);
    LocalDir tree;
    tree.add_file("d/a", "x");
    ASSERT_EQ(symlink(target, (tree / "d/loop").c_str()), 0);
    AFCFileInfo_t totals = zeroed_record();
    EXPECT_EQ(AFCGetLocalDirectoryInfoEx(tree.path().c_str(), &totals), -1);
  }
}

TEST_F(LocalListingTest, RefusesPathsLongerThanTheirBuffers) {
  struct Case {
    const char *name;
    size_t root_length;  // terminator not included
    size_t child_length; // 0: no child
    int result;
  };
  const Case cases[] = {
      {"the longest root", 1023, 0, 0},
      {"a root one byte too long", 1024, 0, -1},
      {"the longest child", 800, 999, 0},
      {"a child one byte too long", 800, 1000, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LocalDir tree;
    std::string root = make_path_of_length(tree.path(), c.root_length);
    ASSERT_EQ(root.size(), c.root_length);
    long long size = 0;
    if (c.child_length != 0) {
      std::string child =
          root + "/" + std::string(c.child_length - root.size() - 1, 'c');
      std::ofstream(child) << "xyz";
      size = 3;
    }
    AFCFileInfo_t totals = zeroed_record();
    EXPECT_EQ(AFCGetLocalDirectoryInfoEx(root.c_str(), &totals), c.result);
    if (c.result == 0)
      expect_totals(totals, {size, c.child_length != 0 ? 1u : 0u, 0});
  }
}

// A root of separators only would trim to nothing, like the empty one.
TEST_F(LocalListingTest, RefusesNullArgumentsAndRootsOfSeparatorsOnly) {
  AFCFileInfo_t totals = zeroed_record();
  EXPECT_EQ(AFCGetLocalDirectoryInfoEx(nullptr, &totals), -1);
  EXPECT_EQ(AFCGetLocalDirectoryInfoEx(local.path().c_str(), nullptr), -1);
  for (const char *root : {"", "/", "//", "\\"})
    EXPECT_EQ(AFCGetLocalDirectoryInfoEx(root, &totals), -1) << root;
  expect_totals(totals, {0, 0, 0});
}

TEST_F(LocalListingTest, ADirectoryThatCannotBeListedGivesMinusTwo) {
  local_faults::Scope faults;
  for (const char *unlistable : {"top", "top/d"}) {
    SCOPED_TRACE(unlistable);
    local_faults::fail_opendir(local / unlistable);
    AFCFileInfo_t record = zeroed_record();
    EXPECT_EQ(AFCGetLocalDirectoryInfoEx((local / "top").c_str(), &record), -2);
  }
}

} // namespace
} // namespace lumafex_filemanager_test
