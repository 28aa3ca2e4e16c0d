// SPDX-License-Identifier: LGPL-2.1-or-later
// The fake's AFC service over an in-memory tree: listings, information
// pairs, reads and writes, path operations, injected faults and handles.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fake/fake_platform.h"

namespace {

namespace fake = lumafex::fake;

class FakeAfc : public testing::Test {
protected:
  void SetUp() override {
    fake::reset();
    tree.add_dir("/d/sub");
    tree.add_file("/d/z", "zzz", 1600000000123456789);
    tree.add_file("/d/a", std::string(10000, 'a'));
    conn = fake::open_afc(tree);
  }
  void TearDown() override { fake::reset(); }

  std::vector<std::string> list(const char *path) {
    AFCDirectoryRef dir = nullptr;
    EXPECT_EQ(AFCDirectoryOpen(conn, path, &dir), 0) << path;
    std::vector<std::string> names;
    char *name = nullptr;
    while (AFCDirectoryRead(conn, dir, &name) == 0 && name != nullptr)
      names.push_back(name);
    EXPECT_EQ(AFCDirectoryClose(conn, dir), 0);
    return names;
  }

  fake::FileTree::Pairs info(const char *path) {
    AFCDictionaryRef handle = nullptr;
    EXPECT_EQ(AFCFileInfoOpen(conn, path, &handle), 0) << path;
    fake::FileTree::Pairs pairs;
    char *key = nullptr, *value = nullptr;
    while (AFCKeyValueRead(handle, &key, &value) == 0 && key != nullptr)
      pairs.emplace_back(key, value);
    EXPECT_EQ(AFCKeyValueClose(handle), 0);
    return pairs;
  }

  fake::FileTree &tree = fake::afc_tree();
  AFCConnectionRef conn = nullptr;
};

TEST_F(FakeAfc, ListingGivesDotsThenChildrenInInsertionOrder) {
  EXPECT_EQ(list("/d"), (std::vector<std::string>{".", "..", "sub", "z", "a"}));
  EXPECT_EQ(list("//d/"), list("/d")); // empty components are ignored
  EXPECT_EQ(list("/d/sub"), (std::vector<std::string>{".", ".."}));
  tree.set_listing("/d/sub", {"x/y", ""});
  EXPECT_EQ(list("/d/sub"), (std::vector<std::string>{".", "..", "x/y", ""}));
  EXPECT_EQ(fake::open_handle_count(), 0u);
}

TEST_F(FakeAfc, InformationPairsComeInADevicesOrder) {
  EXPECT_EQ(info("/d/z"),
            (fake::FileTree::Pairs{{"st_size", "3"},
                                   {"st_blocks", "8"},
                                   {"st_nlink", "1"},
                                   {"st_ifmt", "S_IFREG"},
                                   {"st_mtime", "1600000000123456789"},
                                   {"st_birthtime", "1600000000123456789"}}));
  EXPECT_EQ(info("/d")[3],
            (std::pair<std::string, std::string>{"st_ifmt", "S_IFDIR"}));
  tree.add_special("/d/link", "S_IFLNK", 11);
  EXPECT_EQ(info("/d/link")[0].second, "11");
  EXPECT_EQ(info("/d/link")[3].second, "S_IFLNK");
  tree.set_info("/d/z", {{"odd", "1"}});
  EXPECT_EQ(info("/d/z"), (fake::FileTree::Pairs{{"odd", "1"}}));
  AFCDictionaryRef missing = nullptr;
  EXPECT_EQ(AFCFileInfoOpen(conn, "/nope", &missing), fake::kAFCNotFound);
}

TEST_F(FakeAfc, ReadsDeliverWhatIsLeftThenZero) {
  AFCFileRef file = 0;
  ASSERT_EQ(AFCFileRefOpen(conn, "/d/a", kAFCModeRead, 0, &file), 0);
  std::vector<char> buffer(8192);
  std::vector<uint32_t> delivered;
  std::string got;
  for (;;) {
    uint32_t length = 8192;
    ASSERT_EQ(AFCFileRefRead(conn, file, buffer.data(), &length), 0);
    delivered.push_back(length);
    got.append(buffer.data(), length);
    if (length == 0)
      break;
  }
  EXPECT_EQ(delivered, (std::vector<uint32_t>{8192, 1808, 0}));
  EXPECT_EQ(got, std::string(10000, 'a'));
  EXPECT_EQ(tree.read_sizes("/d/a"), (std::vector<uint32_t>(3, 8192)));
  EXPECT_EQ(AFCFileRefClose(conn, file), 0);
}

TEST_F(FakeAfc, WriteModeCreatesOrTruncates) {
  AFCFileRef file = 0;
  ASSERT_EQ(AFCFileRefOpen(conn, "/d/z", kAFCModeWrite, 0, &file), 0);
  EXPECT_EQ(tree.contents("/d/z"), "");
  ASSERT_EQ(AFCFileRefWrite(conn, file, "hello ", 6), 0);
  ASSERT_EQ(AFCFileRefWrite(conn, file, "world", 5), 0);
  AFCFileRefClose(conn, file);
  EXPECT_EQ(tree.contents("/d/z"), "hello world");
  EXPECT_EQ(tree.write_sizes("/d/z"), (std::vector<uint32_t>{6, 5}));

  ASSERT_EQ(AFCFileRefOpen(conn, "/d/new", kAFCModeWrite, 0, &file), 0);
  AFCFileRefClose(conn, file);
  EXPECT_EQ(tree.contents("/d/new"), "");

  struct Case {
    const char *path;
    uint64_t mode;
    int32_t status;
  } cases[] = {{"/no/such", kAFCModeWrite, fake::kAFCNotFound},
               {"/d/missing", kAFCModeRead, fake::kAFCNotFound},
               {"/d/sub", kAFCModeRead, fake::kAFCIsDirectory},
               {"/d/sub", kAFCModeWrite, fake::kAFCIsDirectory}};
  for (const Case &c : cases)
    EXPECT_EQ(AFCFileRefOpen(conn, c.path, c.mode, 0, &file), c.status)
        << c.path << " mode " << c.mode;
  EXPECT_EQ(fake::open_handle_count(), 0u);
}

TEST_F(FakeAfc, PathOperationsAnswerLikeADevice) {
  struct Case {
    const char *op;
    const char *path;
    int32_t status;
  } cases[] = {
      {"mkdir", "/d/sub", 0}, // exists: fine
      {"mkdir", "/d/new", 0},
      {"mkdir", "/x/y", fake::kAFCNotFound}, // parent missing
      {"mkdir", "/d/z", fake::kAFCExists},   // a file is in the way
      {"remove", "/d", fake::kAFCNotEmpty},
      {"remove", "/d/nothing", fake::kAFCNotFound},
      {"remove", "/d/z", 0},
      {"remove", "/d/new", 0},
  };
  for (const Case &c : cases) {
    const std::string op = c.op;
    const int32_t status = op == "mkdir" ? AFCDirectoryCreate(conn, c.path)
                                         : AFCRemovePath(conn, c.path);
    EXPECT_EQ(status, c.status) << c.op << " " << c.path;
  }
  EXPECT_FALSE(tree.exists("/d/z"));
  EXPECT_EQ(tree.created_dirs(),
            (std::vector<std::string>{"/d/sub", "/d/new"}));
  EXPECT_EQ(tree.removed(), (std::vector<std::string>{"/d/z", "/d/new"}));
}

TEST_F(FakeAfc, InjectedFaultsHitTheNthOperation) {
  tree.fail_listing_read("/d", 3, 20);
  AFCDirectoryRef dir = nullptr;
  ASSERT_EQ(AFCDirectoryOpen(conn, "/d", &dir), 0);
  char *name = nullptr;
  EXPECT_EQ(AFCDirectoryRead(conn, dir, &name), 0); // "."
  EXPECT_EQ(AFCDirectoryRead(conn, dir, &name), 0); // ".."
  EXPECT_EQ(AFCDirectoryRead(conn, dir, &name), 20);
  AFCDirectoryClose(conn, dir);

  tree.fail_file_read("/d/a", 2, 4);
  AFCFileRef file = 0;
  ASSERT_EQ(AFCFileRefOpen(conn, "/d/a", kAFCModeRead, 0, &file), 0);
  char buffer[100];
  uint32_t length = sizeof buffer;
  EXPECT_EQ(AFCFileRefRead(conn, file, buffer, &length), 0);
  length = sizeof buffer;
  EXPECT_EQ(AFCFileRefRead(conn, file, buffer, &length), 4);
  EXPECT_EQ(length, 0u);
  AFCFileRefClose(conn, file);

  tree.fail_file_write("/d/up", 1, 5); // set before the file exists
  ASSERT_EQ(AFCFileRefOpen(conn, "/d/up", kAFCModeWrite, 0, &file), 0);
  EXPECT_EQ(AFCFileRefWrite(conn, file, "x", 1), 5);
  AFCFileRefClose(conn, file);

  // Path scripts hit only their path; skip counts only matching calls.
  fake::fail_path("AFCFileInfoOpen", "/d/z", 9, 1, 1);
  AFCDictionaryRef handle = nullptr;
  std::vector<int32_t> got;
  for (const char *path : {"/d/z", "/d/a", "/d/z", "/d/z"}) {
    got.push_back(AFCFileInfoOpen(conn, path, &handle));
    if (got.back() == 0)
      AFCKeyValueClose(handle);
  }
  EXPECT_EQ(got, (std::vector<int32_t>{0, 0, 9, 0}));
  EXPECT_EQ(fake::open_handle_count(), 0u);
}

// A broken device's answers: a close that fails, and reads that claim
// byte counts they did not deliver.
TEST_F(FakeAfc, ScriptedClosesAndReadLengths) {
  tree.fail_file_close("/d/z", 7);
  AFCFileRef file = 0;
  ASSERT_EQ(AFCFileRefOpen(conn, "/d/z", kAFCModeRead, 0, &file), 0);
  EXPECT_EQ(AFCFileRefClose(conn, file), 7);
  EXPECT_EQ(fake::open_handle_count(), 0u);

  std::string digits;
  for (int i = 0; i < 300; ++i)
    digits += static_cast<char>('0' + i % 10);
  tree.add_file("/d/n", digits);
  tree.script_read_lengths("/d/n", {0, 200, 5});
  ASSERT_EQ(AFCFileRefOpen(conn, "/d/n", kAFCModeRead, 0, &file), 0);
  char buffer[100];
  std::vector<uint32_t> lengths;
  for (int read = 0; read < 4; ++read) {
    uint32_t length = sizeof buffer;
    ASSERT_EQ(AFCFileRefRead(conn, file, buffer, &length), 0);
    lengths.push_back(length);
  }
  EXPECT_EQ(lengths, (std::vector<uint32_t>{0, 200, 5, 100}));
  // Copied: nothing, 100 bytes (all there was room for), 5, then 100 from
  // position 105.
  EXPECT_EQ(std::string(buffer, 100), digits.substr(105, 100));
  AFCFileRefClose(conn, file);
}

TEST_F(FakeAfc, StaleHandlesAreRefusedAndOpenOnesCounted) {
  AFCFileRef file = 0;
  AFCDictionaryRef info = nullptr;
  AFCDirectoryRef dir = nullptr;
  ASSERT_EQ(AFCFileRefOpen(conn, "/d/z", kAFCModeRead, 0, &file), 0);
  ASSERT_EQ(AFCFileInfoOpen(conn, "/d/z", &info), 0);
  ASSERT_EQ(AFCDirectoryOpen(conn, "/d", &dir), 0);
  EXPECT_EQ(fake::open_handle_count(), 3u);

  EXPECT_EQ(AFCFileRefClose(conn, file), 0);
  EXPECT_EQ(AFCKeyValueClose(info), 0);
  EXPECT_EQ(AFCDirectoryClose(conn, dir), 0);
  EXPECT_EQ(fake::open_handle_count(), 0u);
  EXPECT_EQ(AFCFileRefClose(conn, file), fake::kAFCBadHandle);
  EXPECT_EQ(AFCKeyValueClose(info), fake::kAFCBadHandle);
  EXPECT_EQ(AFCDirectoryClose(conn, dir), fake::kAFCBadHandle);
  EXPECT_EQ(AFCFileRefClose(conn, 12345), fake::kAFCBadHandle);
  char *key = nullptr, *value = nullptr;
  EXPECT_EQ(AFCKeyValueRead(info, &key, &value), fake::kAFCBadHandle);

  EXPECT_EQ(fake::open_afc_connection_count(), 1u);
  EXPECT_EQ(AFCConnectionClose(conn), 0);
  EXPECT_EQ(AFCConnectionClose(conn), fake::kAFCBadHandle);
  EXPECT_EQ(fake::open_afc_connection_count(), 0u);
}

} // namespace
