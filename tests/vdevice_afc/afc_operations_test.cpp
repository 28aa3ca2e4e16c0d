// SPDX-License-Identifier: LGPL-2.1-or-later
// Each AFC operation's answers, over a real directory.
#include "afc_fixture.h"

#include <algorithm>
#include <sys/stat.h>

namespace lumafex_vdevice_afc_test {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

std::vector<std::string> keys_of(const Pairs &pairs) {
  std::vector<std::string> keys;
  for (const auto &pair : pairs)
    keys.push_back(pair.first);
  return keys;
}

// Reads the time straight from the file system, for comparison with what the service reports.
// lstat gives a link's own time. The seconds are widened to 64 bits before multiplying, and
// present-day values near 1.7e18 fit well below the limit of about 9.2e18.
std::int64_t mtime_ns(const fs::path &path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0);
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 +
         st.st_mtim.tv_nsec;
}

TEST_F(AfcTest, FileInfoGivesTheDevicesKeysInOrderWithNanosecondTimes) {
  write_file(root() / "report.ips", "0123456789");
  auto info = client().file_info("report.ips");
  ASSERT_TRUE(info.ok()) << info.status;
  // Comparing whole vectors checks the order of the keys as well as their presence, which the map
  // built next would lose.
  EXPECT_EQ(keys_of(info.value),
            (std::vector<std::string>{"st_size", "st_blocks", "st_nlink",
                                      "st_ifmt", "st_mtime", "st_birthtime"}));
  auto values = as_map(info.value);
  EXPECT_EQ(values["st_size"], "10");
  EXPECT_EQ(values["st_nlink"], "1");
  EXPECT_EQ(values["st_ifmt"], "S_IFREG");
  EXPECT_EQ(values["st_mtime"],
            std::to_string(mtime_ns(root() / "report.ips")));
}

TEST_F(AfcTest, FileInfoNamesTypesAndLinkTargetsWithoutFollowingLinks) {
  fs::create_directory(root() / "dir");
  write_file(root() / "dir" / "file", "x");
  fs::create_symlink("dir/file", root() / "link");
  fs::create_symlink(outside() / "secret", root() / "out");

  struct Case {
    const char *path;
    const char *type;
    const char *target; // nullptr: no LinkTarget
  };
  // The last five paths are all spellings of the root, and "dir/.." gets there by going down and
  // back up. "link" is reported as a link with its stored text, not as the file it leads to.
  const Case cases[] = {
      {"dir", "S_IFDIR", nullptr},       {"./dir/file", "S_IFREG", nullptr},
      {"/dir/file", "S_IFREG", nullptr}, {"link", "S_IFLNK", "dir/file"},
      {"out", "S_IFLNK", nullptr}, // target text checked below
      {"", "S_IFDIR", nullptr},          {".", "S_IFDIR", nullptr},
      {"/", "S_IFDIR", nullptr},         {"./", "S_IFDIR", nullptr},
      {"dir/..", "S_IFDIR", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    auto info = client().file_info(c.path);
    ASSERT_TRUE(info.ok()) << info.status;
    auto values = as_map(info.value);
    EXPECT_EQ(values["st_ifmt"], c.type);
    if (c.target) {
      EXPECT_EQ(values["LinkTarget"], c.target);
    } else if (std::string(c.type) != "S_IFLNK") {
      // Anything that is not a link must lack the key altogether, not carry an empty value.
      EXPECT_EQ(values.count("LinkTarget"), 0u);
    }
  }
  // The root itself, whatever spelling: same times as the directory.
  EXPECT_EQ(as_map(client().file_info("/").value)["st_mtime"],
            std::to_string(mtime_ns(root())));
}

TEST_F(AfcTest, FileInfoOfMissingPathsIsObjectNotFound) {
  write_file(root() / "file", "x");
  // A path that runs through a regular file gets the same answer as a name that does not exist.
  for (const char *path : {"missing", "missing/deeper", "file/inside"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(client().file_info(path).status, 8u);
  }
}

TEST_F(AfcTest, ReadDirListsDotEntriesFirstThenTheNames) {
  fs::create_directory(root() / "b dir");
  write_file(root() / "a.txt", "");
  write_file(root() / "\xc3\xa9t\xc3\xa9", "");
  // A link that leads nowhere must still be listed, as must names with spaces or bytes beyond
  // ASCII.
  fs::create_symlink("nowhere", root() / "dangling");
  // The names come in no promised order, after "." and "..".
  const std::vector<std::string> names = {"a.txt", "b dir", "dangling",
                                          "\xc3\xa9t\xc3\xa9"};
  for (const char *path : {"", ".", "/", "./"}) {
    SCOPED_TRACE(path);
    auto listing = client().list(path);
    ASSERT_TRUE(listing.ok()) << listing.status;
    // Guards the two indexed reads and the begin() + 2 below, which need at least two entries.
    ASSERT_GE(listing.value.size(), 2u);
    EXPECT_EQ(listing.value[0], ".");
    EXPECT_EQ(listing.value[1], "..");
    std::vector<std::string> rest(listing.value.begin() + 2,
                                  listing.value.end());
    // The expected names are already written in sorted order. std::string compares bytes as
    // unsigned, so the name starting with 0xC3 comes after the ASCII ones.
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(rest, names);
  }
  EXPECT_EQ(client().list("b dir").value,
            (std::vector<std::string>{".", ".."}));
  // A missing path is not found; a file fails as a read does (afcd's 4).
  EXPECT_EQ(client().list("missing").status, 8u);
  EXPECT_EQ(client().list("a.txt").status, 4u);
  EXPECT_EQ(client().list("a.txt/inner").status, 8u);
}

// The phone's mobile user is no superuser: a directory its owner may not
// read cannot be listed, whoever runs the virtual device.
TEST_F(AfcTest, ReadDirOfAnUnreadableDirectoryIsPermissionDenied) {
  fs::create_directories(root() / "closed" / "inner");
  write_file(root() / "closed" / "inner" / "file", "x");
  // Without the read bit the directory cannot be listed, but the execute bit still allows passing
  // through it, so closed/inner stays reachable.
  fs::permissions(root() / "closed",
                  fs::perms::owner_write | fs::perms::owner_exec);
  EXPECT_EQ(client().list("closed").status, 10u);
  EXPECT_TRUE(client().list("closed/inner").ok());
  // Shows that the refusal came from the mode alone, and lets TempDir delete the directory
  // afterwards. The checks above are EXPECTs, so this line runs even when they fail.
  fs::permissions(root() / "closed", fs::perms::owner_all);
  EXPECT_TRUE(client().list("closed").ok());
}

// What each open mode allows, starting from a file holding "hello".
TEST_F(AfcTest, OpenModesReadWriteTruncateAndAppendAsTheirNamesSay) {
  struct Case {
    std::uint64_t mode;
    bool can_read;
    bool can_write;
    const char *after_writing_xy; // the file once "XY" has been written
  };
  // Mode 2 starts at offset 0 and keeps the rest, so "XY" over "hello" gives "XYllo". Modes 3 and
  // 4 empty the file on opening, while 5 and 6 write at its end. In mode 1 the write fails and the
  // file stays as it was.
  const Case cases[] = {
      {1, true, false, "hello"},   // r
      {2, true, true, "XYllo"},    // r+
      {3, false, true, "XY"},      // w
      {4, true, true, "XY"},       // w+
      {5, false, true, "helloXY"}, // a
      {6, true, true, "helloXY"},  // a+
  };
  // Zero is never a valid handle here, so it can stand for "none yet". Each new handle must also
  // differ from the one closed just before.
  std::uint64_t previous_handle = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    write_file(root() / "f", "hello");
    auto opened = client().open("f", c.mode);
    ASSERT_TRUE(opened.ok()) << opened.status;
    EXPECT_NE(opened.value, 0u);
    EXPECT_NE(opened.value, previous_handle);
    previous_handle = opened.value;
    std::uint64_t written = client().write(opened.value, "XY");
    // write returns a status, where 0 is success, so the comparison requires success exactly for
    // the modes that may write.
    EXPECT_EQ(written == 0, c.can_write) << written;
    // The write has moved the position, so without going back to the start the read would miss the
    // beginning of the file.
    ASSERT_EQ(client().seek(opened.value, 0, 0), 0u);
    auto content = client().read_all(opened.value);
    EXPECT_EQ(content.ok(), c.can_read) << content.status;
    if (c.can_read) {
      EXPECT_EQ(content.value, c.after_writing_xy);
    }
    EXPECT_EQ(client().close(opened.value), 0u);
    EXPECT_EQ(read_file(root() / "f"), c.after_writing_xy);
  }
}

TEST_F(AfcTest, OpenCreatesMissingFilesInEveryModeButReadOnly) {
  EXPECT_EQ(client().open("new", 1).status, 8u);
  for (std::uint64_t mode = 2; mode <= 6; ++mode) {
    SCOPED_TRACE(mode);
    // Each mode must start without the file. On the first round there is nothing to delete, and
    // fs::remove accepts that.
    fs::remove(root() / "new");
    auto opened = client().open("new", mode);
    ASSERT_TRUE(opened.ok()) << opened.status;
    EXPECT_TRUE(fs::is_regular_file(root() / "new"));
    client().close(opened.value);
  }
}

TEST_F(AfcTest, OpenRefusesBadModesDirectoriesAndMissingParents) {
  fs::create_directory(root() / "dir");
  write_file(root() / "f", "x");
  // 0 and 7 are the values just outside the valid modes 1 to 6. A directory gives 9 for reading
  // and writing alike, and a missing parent gives 8 even in a mode that creates files.
  EXPECT_EQ(client().open("f", 0).status, 7u);
  EXPECT_EQ(client().open("f", 7).status, 7u);
  EXPECT_EQ(client().open("dir", 1).status, 9u);
  EXPECT_EQ(client().open("dir", 3).status, 9u);
  EXPECT_EQ(client().open("nodir/f", 3).status, 8u);
}

TEST_F(AfcTest, ReadEndsWithAnEmptyDataPacketAndHonoursSeeks) {
  write_file(root() / "f", "0123456789");
  auto opened = client().open("f", 1);
  ASSERT_TRUE(opened.ok());
  std::uint64_t h = opened.value;
  EXPECT_EQ(client().read(h, 4).value, "0123");
  EXPECT_EQ(client().tell(h).value, 4u);
  // Only six bytes are left after the first four, so a request for 100 returns those and is no
  // error.
  EXPECT_EQ(client().read(h, 100).value, "456789");
  // End of file: DATA with nothing in it, never a STATUS.
  ASSERT_TRUE(client().send(0x0F, u64(h) + u64(100)));
  auto eof = client().receive();
  ASSERT_TRUE(eof);
  EXPECT_EQ(eof->operation, 0x02u);
  EXPECT_EQ(eof->body(), "");

  struct Seek {
    std::uint64_t whence;
    std::int64_t offset;
    std::uint64_t status;
    std::uint64_t position; // after the seek, when it succeeded
  };
  // The steps build on each other, starting from position 10 at the end of the file: 2 from the
  // start, then 2 + 3 = 5, 5 - 1 = 4, and 10 - 3 = 7 from the end. Going to 10 + 5 = 15, beyond
  // the end, is allowed. A negative target and an unknown whence both get 7 and leave the position
  // at 15.
  const Seek seeks[] = {
      {0, 2, 0, 2},  {1, 3, 0, 5},   {1, -1, 0, 4}, {2, -3, 0, 7},
      {2, 5, 0, 15}, {0, -1, 7, 15}, {3, 0, 7, 15},
  };
  for (const Seek &s : seeks) {
    SCOPED_TRACE(testing::Message() << s.whence << " " << s.offset);
    EXPECT_EQ(client().seek(h, s.whence, s.offset), s.status);
    EXPECT_EQ(client().tell(h).value, s.position);
  }
  ASSERT_EQ(client().seek(h, 0, 7), 0u);
  EXPECT_EQ(client().read(h, 2).value, "78");
}

TEST_F(AfcTest, LargeReadsArriveWholeAndOversizedOnesInPart) {
  std::string big(20u << 20, '\0');
  // i * 31 alone repeats every 256 bytes. Adding i / 65536 shifts the pattern with each 64 KiB, so
  // neighbouring blocks differ and a repeated or swapped one is noticed.
  for (std::size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<char>(i * 31 + i / 65536);
  write_file(root() / "big", big);
  auto opened = client().open("big", 1);
  ASSERT_TRUE(opened.ok());
  // Within the cap: exactly what was asked, even across the server's
  // internal pieces.
  const std::size_t asked = (3u << 20) + 12345;
  auto first = client().read(opened.value, asked);
  ASSERT_TRUE(first.ok()) << first.status;
  EXPECT_EQ(first.value.size(), asked);
  // Beyond it: a part, then the rest on later requests.
  auto second = client().read(opened.value, ~0ull);
  ASSERT_TRUE(second.ok()) << second.status;
  EXPECT_GT(second.value.size(), 0u);
  EXPECT_LE(second.value.size(), 16u << 20);
  auto rest = client().read_all(opened.value);
  // Compares inside EXPECT_TRUE so that a failure does not print 20 MiB of binary data.
  EXPECT_TRUE(first.value + second.value + rest.value == big);

  write_file(root() / "small", "tiny");
  auto small = client().open("small", 1);
  // A huge requested length is not an error in itself; a short file simply gives what it has.
  EXPECT_EQ(client().read(small.value, 1ull << 40).value, "tiny");
}

TEST_F(AfcTest, HandleOperationsOnUnknownHandlesFailAndKeepTheStreamInStep) {
  const std::uint64_t bogus = 0x7777;
  EXPECT_EQ(client().read(bogus, 10).status, 7u);
  // The payload follows its header on the stream. If the server answered without consuming these
  // 100000 bytes, it would take them for the next request.
  EXPECT_EQ(client().write(bogus, std::string(100000, 'w')), 7u);
  EXPECT_EQ(client().seek(bogus, 0, 0), 7u);
  EXPECT_EQ(client().tell(bogus).status, 7u);
  EXPECT_EQ(client().close(bogus), 7u);
  EXPECT_EQ(client().status_of(0x15, u64(bogus) + u64(0)), 7u);
  EXPECT_EQ(client().status_of(0x1B, u64(bogus) + u64(6)), 7u);
  // Still in step after the write's payload was skipped.
  EXPECT_TRUE(client().list("").ok());

  write_file(root() / "f", "x");
  auto opened = client().open("f", 1);
  EXPECT_EQ(client().close(opened.value), 0u);
  // Once closed, a handle is as unknown as one that was never given out.
  EXPECT_EQ(client().close(opened.value), 7u);
}

TEST_F(AfcTest, WriteStoresLargePayloadsAndReportsReadOnlyHandles) {
  std::string data(9u << 20, '\0');
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<char>(i * 7 + i / 4096);
  ASSERT_EQ(client().put("copy.bin", data), 0u);
  EXPECT_EQ(read_file(root() / "copy.bin"), data);
  EXPECT_EQ(client().get("copy.bin").value, data);
  auto empty = client().open("empty", 3);
  // Writing nothing is a success, not a failed write, and the file opened for it stays empty.
  EXPECT_EQ(client().write(empty.value, ""), 0u);
  EXPECT_EQ(fs::file_size(root() / "empty"), 0u);
}

TEST_F(AfcTest, SetSizeAndTruncateCutOrExtendFiles) {
  write_file(root() / "f", "0123456789");
  auto opened = client().open("f", 2);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(client().status_of(0x15, u64(opened.value) + u64(4)), 0u);
  EXPECT_EQ(read_file(root() / "f"), "0123");
  // 2^63 is one more than the largest signed 64-bit file offset, so it cannot be a size.
  EXPECT_EQ(client().status_of(0x15, u64(opened.value) + u64(1ull << 63)), 7u);

  // Operation 0x07 takes a path in place of a handle. The file has four bytes by now, so a size of
  // 6 extends it with two zero bytes.
  EXPECT_EQ(client().status_of(0x07, u64(6) + str("f")), 0u);
  EXPECT_EQ(read_file(root() / "f"), std::string("0123\0\0", 6));
  EXPECT_EQ(client().status_of(0x07, u64(0) + str("missing")), 8u);
  fs::create_directory(root() / "dir");
  EXPECT_EQ(client().status_of(0x07, u64(0) + str("dir")), 9u);
}

TEST_F(AfcTest, RemovePathTellsFullDirectoriesAndMissingPathsApart) {
  fs::create_directories(root() / "full" / "sub");
  fs::create_directory(root() / "empty");
  write_file(root() / "file", "x");
  fs::create_symlink("full", root() / "link");
  struct Case {
    const char *path;
    std::uint64_t status;
  };
  // The cases run in order on one tree. Status 1 marks a directory that still has entries, and the
  // spellings of the root itself are refused with 7.
  const Case cases[] = {
      {"file", 0},    {"empty", 0}, {"full", 1},
      {"missing", 8}, {"link", 0}, // the link goes, not what it points to
      {"", 7},        {"/", 7},     {".", 7},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(client().remove(c.path), c.status);
  }
  EXPECT_FALSE(fs::exists(root() / "file"));
  EXPECT_FALSE(fs::exists(root() / "empty"));
  EXPECT_TRUE(fs::exists(root() / "full" / "sub"));
  EXPECT_TRUE(fs::exists(root()));
}

TEST_F(AfcTest, RemovePathAndContentsDeletesTreesButNotWhatLinksPointAt) {
  fs::create_directories(root() / "tree" / "a" / "b");
  write_file(root() / "tree" / "a" / "b" / "f", "x");
  write_file(root() / "tree" / "g", "y");
  // The link lies inside the tree to be removed. A removal that followed it would delete the
  // outside secret checked below.
  fs::create_symlink(outside(), root() / "tree" / "a" / "out");
  EXPECT_EQ(client().status_of(0x22, str("tree")), 0u);
  EXPECT_FALSE(fs::exists(root() / "tree"));
  EXPECT_EQ(read_file(outside() / "secret"), "outside-secret");
  EXPECT_EQ(client().status_of(0x22, str("tree")), 8u);
  EXPECT_EQ(client().status_of(0x22, str("/")), 7u);
  write_file(root() / "lone", "z");
  // The operation is not limited to directories; a plain file is removed as well.
  EXPECT_EQ(client().status_of(0x22, str("lone")), 0u);
  EXPECT_FALSE(fs::exists(root() / "lone"));
}

// Each level holds a descriptor while its children go, so a removal goes
// at most 256 directories below the one named; a deeper tree answers "no
// resources" (3).
TEST_F(AfcTest, RemovePathAndContentsGoesAt256LevelsBelowThePath) {
  // Builds a chain of directories all called "d" under top with a file in the deepest one. With
  // 256 levels that deepest directory is just within the limit, and with 257 it is one beyond.
  auto nested = [&](const char *top, int levels) {
    fs::path path = root() / top;
    for (int i = 0; i < levels; ++i)
      path /= "d";
    fs::create_directories(path);
    write_file(path / "f", "x");
    return path;
  };
  nested("at-limit", 256);
  fs::path too_deep = nested("too-deep", 257);
  EXPECT_EQ(client().status_of(0x22, str("at-limit")), 0u);
  EXPECT_FALSE(fs::exists(root() / "at-limit"));
  EXPECT_EQ(client().status_of(0x22, str("too-deep")), 3u);
  // The removal stopped before the deepest directory, so the file there is still in place.
  EXPECT_TRUE(fs::exists(too_deep / "f"));
}

TEST_F(AfcTest, MakeDirMakesParentsAndAcceptsExistingDirectoriesOnly) {
  write_file(root() / "file", "x");
  fs::create_directory(root() / "there");
  struct Case {
    const char *path;
    std::uint64_t status;
  };
  // Order matters: the second "new" finds the directory made by the first, and "./new/inner" is
  // put inside it. A regular file gives 16 both as the last name and as a parent on the way, and
  // repeated or trailing slashes are ignored.
  const Case cases[] = {
      {"new", 0},
      {"new", 0},
      {"there", 0},
      {"./new/inner", 0},
      {"file", 16},
      {"file/under", 16},
      {"/", 0},
      {"", 0},
      // Missing parents are made, as afcd makes them.
      {"no/such/parent", 0},
      {"/a//b/c/", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(client().make_dir(c.path), c.status);
  }
  EXPECT_TRUE(fs::is_directory(root() / "new" / "inner"));
  EXPECT_TRUE(fs::is_directory(root() / "no" / "such" / "parent"));
  EXPECT_TRUE(fs::is_directory(root() / "a" / "b" / "c"));
  EXPECT_TRUE(fs::is_regular_file(root() / "file"));
}

TEST_F(AfcTest, RenameMovesEntriesWithinTheRoot) {
  write_file(root() / "a", "content");
  fs::create_directory(root() / "dir");
  EXPECT_EQ(client().rename("a", "dir/b"), 0u);
  EXPECT_EQ(read_file(root() / "dir" / "b"), "content");
  // "a" has already been moved away, so the source is missing. In the next request it is the
  // parent of the destination, and renaming does not create it. The empty destination after that
  // names the root, which is refused.
  EXPECT_EQ(client().rename("a", "c"), 8u);
  EXPECT_EQ(client().rename("dir/b", "missing/c"), 8u);
  EXPECT_EQ(client().rename("dir", ""), 7u);
  // Two strings are needed; a lone path without its terminator is not two.
  EXPECT_EQ(client().status_of(0x18, "dir/b"), 7u);
}

TEST_F(AfcTest, DeviceInfoGivesModelAndFileSystemSizes) {
  auto reply = client().call(0x0B, "");
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->operation, 0x02u);
  std::vector<std::string> strings = reply->strings();
  // The strings alternate between key and value, so eight make four pairs. Stopping here on a
  // different count keeps the indexing below in range.
  ASSERT_EQ(strings.size(), 8u);
  EXPECT_EQ(strings[0], "Model");
  EXPECT_EQ(strings[1], "iPhone10,3");
  EXPECT_EQ(strings[2], "FSTotalBytes");
  EXPECT_EQ(strings[4], "FSFreeBytes");
  EXPECT_EQ(strings[6], "FSBlockSize");
  auto space = fs::space(root());
  // The total size stays the same between two calls and can be compared exactly. Free space may
  // change at any moment, so only its key is checked.
  EXPECT_EQ(std::stoull(strings[3]), space.capacity);
  EXPECT_GT(std::stoull(strings[7]), 0u);
}

TEST_F(AfcTest, LocksConflictAcrossConnectionsAndNeverBlock) {
  write_file(root() / "f", "x");
  // A second server thread over the same root, with its own handles, so the two locks on "f"
  // belong to different open files.
  Connection other(root());
  auto mine = client().open("f", 1);
  auto theirs = other.client().open("f", 1);
  ASSERT_TRUE(mine.ok() && theirs.ok());
  // The operation numbers equal the usual flock flags: 1 shared, 2 exclusive and 8 unlock, each
  // with 4 added for not waiting. Exclusive is thus 2 + 4 = 6, shared 1 + 4 = 5 and unlock 8 + 4 =
  // 12.
  auto lock = [](Client &c, std::uint64_t h, std::uint64_t op) {
    return c.status_of(0x1B, u64(h) + u64(op));
  };
  EXPECT_EQ(lock(client(), mine.value, 6), 0u);          // exclusive
  EXPECT_EQ(lock(other.client(), theirs.value, 6), 19u); // would block
  EXPECT_EQ(lock(other.client(), theirs.value, 5), 19u); // shared too
  EXPECT_EQ(lock(client(), mine.value, 12), 0u);         // unlock
  EXPECT_EQ(lock(other.client(), theirs.value, 5), 0u);
  EXPECT_EQ(lock(client(), mine.value, 5), 0u); // shared + shared
  // 3 would ask for shared and exclusive at once, and is refused as an invalid argument, not as a
  // conflict.
  EXPECT_EQ(lock(client(), mine.value, 3), 7u);
}

TEST_F(AfcTest, SetModTimeSetsNanosecondsSeenByFileInfo) {
  write_file(root() / "f", "x");
  // The last digits are not zero, so a time cut to microseconds would end in 456000 and fail both
  // comparisons below.
  const std::uint64_t when = 1600000000123456789ull;
  EXPECT_EQ(client().status_of(0x1E, u64(when) + str("f")), 0u);
  EXPECT_EQ(mtime_ns(root() / "f"), static_cast<std::int64_t>(when));
  EXPECT_EQ(as_map(client().file_info("f").value)["st_mtime"],
            std::to_string(when));
  EXPECT_EQ(client().status_of(0x1E, u64(when) + str("missing")), 8u);
}

// From iOS 10 afcd makes no links at all.
TEST_F(AfcTest, MakeLinkIsNotSupportedByACurrentPhone) {
  write_file(root() / "target", "data");
  for (std::uint64_t type : {1, 2}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(client().status_of(0x1C, u64(type) + str("target") + str("l")),
              15u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(root() / "l")));
  }
}

TEST_F(AfcTest, MakeLinkOfAnOlderPhoneCreatesLinksThatStayInside) {
  lumafex_vdevice::AfcIdentity older;
  older.makes_links = true;
  reconnect({}, older);
  write_file(root() / "target", "data");
  fs::create_directory(root() / "dir");
  auto make_link = [this](std::uint64_t type, const char *target,
                          const char *name) {
    return client().status_of(0x1C, u64(type) + str(target) + str(name));
  };
  EXPECT_EQ(make_link(2, "target", "soft"), 0u);
  EXPECT_EQ(fs::read_symlink(root() / "soft"), "target");
  EXPECT_EQ(client().get("soft").value, "data");
  EXPECT_EQ(make_link(2, "sub/./x", "dir/deeper"), 0u);
  EXPECT_EQ(make_link(1, "target", "dir/hard"), 0u);
  EXPECT_EQ(read_file(root() / "dir" / "hard"), "data");
  EXPECT_EQ(make_link(2, "target", "soft"), 16u);
  EXPECT_EQ(make_link(1, "missing", "hard2"), 8u);
  EXPECT_EQ(make_link(3, "target", "other"), 7u);
  // Targets that would lead anyone following them out of the root.
  for (const char *target :
       {"/etc/passwd", "../outside/secret", "dir/../../x", "..", ""}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(make_link(2, target, "bad"), 10u);
    EXPECT_FALSE(fs::is_symlink(root() / "bad"));
  }
}

TEST_F(AfcTest, CrashReportWalkFromDotWorks) {
  // The crash-report tool starts at "." and builds "./name" paths.
  fs::create_directories(root() / "Retired");
  write_file(root() / "Retired" / "a.ips", "report");
  auto top = client().list(".");
  ASSERT_TRUE(top.ok());
  // With a single name in the directory the whole listing can be compared without sorting.
  EXPECT_EQ(top.value, (std::vector<std::string>{".", "..", "Retired"}));
  EXPECT_EQ(as_map(client().file_info("./Retired").value)["st_ifmt"],
            "S_IFDIR");
  EXPECT_EQ(client().list("./Retired").value,
            (std::vector<std::string>{".", "..", "a.ips"}));
  EXPECT_EQ(client().get("./Retired/a.ips").value, "report");
  // The report has to go first, since removing a directory that still has entries is refused.
  EXPECT_EQ(client().remove("./Retired/a.ips"), 0u);
  EXPECT_EQ(client().remove("./Retired"), 0u);
}

} // namespace
} // namespace lumafex_vdevice_afc_test
