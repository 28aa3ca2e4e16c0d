// SPDX-License-Identifier: LGPL-2.1-or-later
// AFCDownloadDir: device trees copied into real temporary directories.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <limits>
#include <optional>

#include "filemanager/tree_download.h"
#include "trees_support.h"

namespace lumafex_filemanager_test {
namespace {

// Downloads small device trees and checks the returned status, the progress reports, the order of
// device requests and what lies on disk afterwards. A download that reports progress first walks
// the tree to add up the sizes, then walks it again to copy; without a callback the copy walk runs
// alone, so several tests try both. Entries are taken from the end of each listing, which is why
// the shared tree fixes its listing order. Tests that loop over cases reset the fake, reopen the
// connection and then build the tree, in that order.
class TreeDownloadTest : public FakeDeviceTest {
protected:
  // /r lists a(1), d/ with z(4), and b(2), in that order.
  static void add_ordered_tree() {
    tree().add_file("/r/a", "a");
    tree().add_file("/r/d/z", "zzzz");
    tree().add_file("/r/b", "bb");
    // The walk takes entries from the end, so this order gives /r/b, then /r/d with /r/d/z, then
    // /r/a; the sizes 2, 4 and 1 tell in a running total which file was copied.
    tree().set_listing("/r", {"a", "d", "b"});
  }

  int download(const std::string &device_path, const std::string &local_path,
               ProgressLog *progress = nullptr) {
    return AFCDownloadDir(connection, device_path.c_str(), local_path.c_str(),
                          progress != nullptr ? &ProgressLog::record : nullptr,
                          progress);
  }

  LocalDir local;
};

using Reports = std::vector<std::pair<long long, long long>>;

TEST_F(TreeDownloadTest, CopiesDepthFirstLastListedFirstReportingEachFile) {
  add_ordered_tree();
  ProgressLog progress;
  ASSERT_EQ(download("/r", local / "out", &progress), 0);
  EXPECT_EQ(progress.reports, (Reports{{2, 7}, {6, 7}, {7, 7}}));
  EXPECT_EQ(local.entries(), (std::set<std::string>{"out", "out/a", "out/b",
                                                    "out/d", "out/d/z"}));
  EXPECT_EQ(read_local(local / "out/d/z"), "zzzz");
  EXPECT_EQ(read_local(local / "out/a"), "a");
  // The platform heard of the entries to come at every step, and was told
  // to drop what it asked ahead once the walk was done.
  EXPECT_EQ(fake::expect_hint_count(), 5u);
  EXPECT_TRUE(fake::expected_files_forgotten());
}

// Whatever the host's umask allows of rwxr-xr-x: with none, exactly that.
TEST_F(TreeDownloadTest, MakesLocalDirectoriesWithMode0755) {
  add_ordered_tree();
  const mode_t host_mask = umask(0);
  const int result = download("/r", local / "out");
  // The mask belongs to the whole process; it is put back before the first assertion, because a
  // failing ASSERT_EQ returns at once and would leave later tests running with mask 0.
  umask(host_mask);
  ASSERT_EQ(result, 0);
  for (const char *directory : {"out", "out/d"}) {
    struct stat about;
    ASSERT_EQ(stat((local / directory).c_str(), &about), 0) << directory;
    EXPECT_EQ(about.st_mode & 07777, 0755u) << directory;
  }
}

TEST_F(TreeDownloadTest, MeasuresOnlyWhenAskedForProgress) {
  add_ordered_tree();
  const std::vector<std::string> copy_walk = {
      "AFCDirectoryOpen /r", "AFCFileRefOpen /r/b", "AFCDirectoryOpen /r/d",
      "AFCFileRefOpen /r/d/z", "AFCFileRefOpen /r/a"};
  ASSERT_EQ(download("/r", local / "plain"), 0);
  EXPECT_EQ(trace({"AFCDirectoryOpen", "AFCFileRefOpen"}), copy_walk);

  fake::clear_calls();
  ProgressLog progress;
  ASSERT_EQ(download("/r", local / "measured", &progress), 0);
  // Sizes come from the entries' information, so measuring opens both directories but no file; the
  // copy walk then repeats the directory opens.
  std::vector<std::string> measured_then_copied = {"AFCDirectoryOpen /r",
                                                   "AFCDirectoryOpen /r/d"};
  measured_then_copied.insert(measured_then_copied.end(), copy_walk.begin(),
                              copy_walk.end());
  EXPECT_EQ(trace({"AFCDirectoryOpen", "AFCFileRefOpen"}),
            measured_then_copied);
}

TEST_F(TreeDownloadTest, CopiesWhatTheRootNames) {
  struct Case {
    const char *name;
    std::function<void()> build;
    std::string device_root;
    std::string local_root; // relative to the test directory
    Reports reports;
    std::set<std::string> entries;
  };
  const Case cases[] = {
      {"a file root is copied to the local path itself",
       [] { tree().add_file("/f", "12345"); },
       "/f",
       "copy",
       {{5, 5}},
       {"copy"}},
      {"an empty directory is created and reported never",
       [] { tree().add_dir("/e"); },
       "/e",
       "e",
       {},
       {"e"}},
      {"one trailing slash is trimmed on both sides",
       [] { tree().add_file("/t/x", "x"); },
       "/t/",
       "t/",
       {{1, 1}},
       {"t", "t/x"}},
      {"a trailing backslash is trimmed",
       [] { tree().add_file("/t/x", "x"); },
       "/t\\",
       "t",
       {{1, 1}},
       {"t", "t/x"}},
      {"names with a leading dot are copied",
       [] { tree().add_file("/t/.x", "x"); },
       "/t",
       "t",
       {{1, 1}},
       {"t", "t/.x"}},
      {"an entry of another type is copied as a file",
       [] {
         tree().add_file("/t/odd", "odd");
         // The size stays at the true length of 3, so the total measured from it agrees with the
         // bytes the copy then reads.
         tree().set_info("/t/odd", {{"st_size", "3"}, {"st_ifmt", "S_IFIFO"}});
       },
       "/t",
       "t",
       {{3, 3}},
       {"t", "t/odd"}},
      {"an entry without a type is copied as a file",
       [] {
         tree().add_file("/t/odd", "odd");
         tree().set_info("/t/odd", {{"st_size", "3"}});
       },
       "/t",
       "t",
       {{3, 3}},
       {"t", "t/odd"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    connection = fake::open_afc(tree());
    LocalDir into;
    c.build();
    ProgressLog progress;
    EXPECT_EQ(download(c.device_root, into / c.local_root, &progress), 0);
    EXPECT_EQ(progress.reports, c.reports);
    EXPECT_EQ(into.entries(), c.entries);
  }
}

TEST_F(TreeDownloadTest, NamesTheChildrenOfTheSlashRootWithOneSlash) {
  tree().add_file("/x", "x");
  // Trimming takes the only slash of the root and leaves an empty path. The child is joined to
  // that with one slash as /x, where an untrimmed root would give //x.
  ASSERT_EQ(download("/", local / "all"), 0);
  EXPECT_EQ(
      trace({"AFCDirectoryOpen", "AFCFileRefOpen"}),
      (std::vector<std::string>{"AFCDirectoryOpen ", "AFCFileRefOpen /x"}));
  EXPECT_EQ(read_local(local / "all/x"), "x");
}

TEST_F(TreeDownloadTest, KeepsOneSeparatorOfADoubledOne) {
  tree().add_file("/t/x", "x");
  // One separator is trimmed, which leaves /t/; joining the child with a slash then gives /t//x.
  // On the local side the file system reads a doubled slash as one, so the file is found at t/x.
  ASSERT_EQ(download("/t//", local / "t//"), 0);
  EXPECT_EQ(trace({"AFCFileRefOpen"}),
            (std::vector<std::string>{"AFCFileRefOpen /t//x"}));
  EXPECT_EQ(read_local(local / "t/x"), "x");
}

TEST_F(TreeDownloadTest, UsesALocalDirectoryThatExists) {
  add_ordered_tree();
  // Longer than the four bytes that replace it: a copy that overwrote without truncating would
  // leave the tail of the old text.
  local.add_file("out/d/z", "old contents, longer than the new ones");
  local.add_file("out/kept", "kept");
  ASSERT_EQ(download("/r", local / "out"), 0);
  EXPECT_EQ(read_local(local / "out/d/z"), "zzzz");
  EXPECT_EQ(read_local(local / "out/kept"), "kept");
}

TEST_F(TreeDownloadTest, ReportsNoMoreThanTheLargestTotalForHugeSizes) {
  // Nothing bounds the sizes a device gives. Those of links are counted
  // without a copy that would find them false.
  const std::string largest = "9223372036854775807";
  for (const char *name : {"/big/a", "/big/b"}) {
    tree().add_special(name, "S_IFLNK");
    tree().set_info(name, {{"st_size", largest}, {"st_ifmt", "S_IFLNK"}});
  }
  ProgressLog progress;
  ASSERT_EQ(download("/big", local / "out", &progress), 0);
  // Two sizes of 2^63 - 1 would overflow a signed sum, so the total stops at the largest value.
  // The running count reaches it with the first link and must stay there for the second, neither
  // wrapping nor passing the total.
  const long long most = std::numeric_limits<long long>::max();
  EXPECT_EQ(progress.reports, (Reports{{most, most}, {most, most}}));
}

TEST_F(TreeDownloadTest, StopsWhenTheHostAsks) {
  struct Case {
    size_t cancel_at;
    std::set<std::string> entries;
  };
  const Case cases[] = {
      {1, {"out", "out/b"}},
      {3, {"out", "out/a", "out/b", "out/d", "out/d/z"}}, // all was copied
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.cancel_at);
    fake::reset();
    connection = fake::open_afc(tree());
    add_ordered_tree();
    LocalDir into;
    ProgressLog progress;
    progress.cancel_at = c.cancel_at;
    EXPECT_EQ(download("/r", into / "out", &progress), -22);
    EXPECT_EQ(progress.reports.size(), c.cancel_at);
    EXPECT_EQ(into.entries(), c.entries);
    EXPECT_EQ(read_local(into / "out/b"), "bb");
    // What was asked ahead is dropped on the way out.
    EXPECT_TRUE(fake::expected_files_forgotten());
  }
}

TEST_F(TreeDownloadTest, StopsAtTheFirstFailure) {
  // The copy walk goes /r, /r/b, /r/d, /r/d/z, /r/a.
  struct Case {
    const char *name;
    std::function<void()> script;
    bool with_progress;
    int result;
    size_t reports;
    std::set<std::string> entries;
  };
  const Case cases[] = {
      {"the measuring walk fails",
       [] { fake::fail_path("AFCFileInfoOpen", "/r/d/z", 8, 1); },
       true,
       -1,
       0,
       {}},
      {"information of an entry",
       [] { fake::fail_path("AFCFileInfoOpen", "/r/d/z", 8); },
       false,
       8,
       0,
       {"out", "out/b", "out/d"}},
      {"opening a directory",
       [] { fake::fail_path("AFCDirectoryOpen", "/r/d", 5, -1, 1); },
       true,
       5,
       1,
       {"out", "out/b", "out/d"}},
      {"reading a directory part-way",
       [] { tree().fail_listing_read("/r", 5, 20); },
       false,
       20,
       0,
       {"out"}},
      // The file that failed is not left half-written.
      {"copying a file",
       [] { tree().fail_file_read("/r/d/z", 1, 20); },
       true,
       20,
       1,
       {"out", "out/b", "out/d"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    connection = fake::open_afc(tree());
    add_ordered_tree();
    c.script();
    LocalDir into;
    ProgressLog progress;
    EXPECT_EQ(
        download("/r", into / "out", c.with_progress ? &progress : nullptr),
        c.result);
    EXPECT_EQ(progress.reports.size(), c.reports);
    EXPECT_EQ(into.entries(), c.entries);
    EXPECT_EQ(fake::open_handle_count(), 0u);
    EXPECT_TRUE(fake::expected_files_forgotten());
  }
}

// The size the walk found may be out of date by the time the file is read:
// a read that comes back empty early sends the copy to the device for the
// size now. A file that shrank below what was already read has lost data
// the copy holds (it fails); one that shrank to exactly that much is
// complete.
TEST_F(TreeDownloadTest, AFileThatShrankDuringItsCopyFailsUnlessReadToItsEnd) {
  constexpr uint32_t kMiB = 1u << 20;
  struct Case {
    const char *name;
    const char *size_now;
    int result;
  };
  const Case cases[] = {{"below what was read", "1000", -1},
                        {"to exactly what was read", "1048576", 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    connection = fake::open_afc(tree());
    tree().add_file("/r/f", std::string(2 * kMiB, 'f'));
    tree().script_read_lengths("/r/f", {kMiB, 0});
    // The walk finds it 2 MiB long; asked again (after the read that came
    // back empty), the device gives its size now.
    tree().set_info_from("/r/f", 2,
                         {{"st_ifmt", "S_IFREG"}, {"st_size", c.size_now}});
    LocalDir into;
    EXPECT_EQ(AFCDownloadDir(connection, "/r", (into / "out").c_str(), nullptr,
                             nullptr),
              c.result);
    if (c.result == 0) {
      EXPECT_TRUE(read_local(into / "out/f") == std::string(kMiB, 'f'))
          << "the copy holds " << read_local(into / "out/f").size() << " bytes";
    }
    EXPECT_EQ(fake::open_handle_count(), 0u);
  }
}

// A download into a folder the caller holds keeps the device's times; a
// time no 64-bit count holds (a garbled record) is no time, and the copy
// goes on.
TEST_F(TreeDownloadTest, KeepsTheDevicesTimesAndSkipsOneThatIsNoTime) {
  tree().add_file("/r/dated", "d", 1600000000123456789);
  tree().add_file("/r/garbled", "g");
  tree().set_info("/r/garbled", {{"st_ifmt", "S_IFREG"},
                                 {"st_size", "1"},
                                 {"st_mtime", "9999999999999999999"}});
  LocalDir into;
  const int root = open(into.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(root, 0);
  EXPECT_EQ(lumafex::filemanager::download_tree_into(connection, "/r", root,
                                                     nullptr, nullptr),
            0);
  close(root);
  struct stat dated {};
  ASSERT_EQ(stat((into / "dated").c_str(), &dated), 0);
  EXPECT_EQ(dated.st_mtim.tv_sec, 1600000000);
  EXPECT_EQ(dated.st_mtim.tv_nsec, 123456789);
  EXPECT_EQ(read_local(into / "garbled"), "g");
}

TEST_F(TreeDownloadTest, AMissingLocalDirectoryFailsAtItsFirstFile) {
  add_ordered_tree();
  int result = download("/r", local / "missing/out");
  EXPECT_NE(result, 0);
  EXPECT_EQ(result,
            AFCGetFile(connection, "/r/b", (local / "missing/out/b").c_str(),
                       nullptr, nullptr));
  EXPECT_TRUE(local.entries().empty());
}

TEST_F(TreeDownloadTest, NeverWritesOutsideTheDestinationForAHostileListing) {
  // The last two pair a good name with an empty one, in both orders: whichever the walk would take
  // first, x must not be copied, so a listing is checked as a whole before its names are used.
  const std::vector<std::string> cases[] = {
      {"a/b"}, {"../escaped"}, {"..", "d/../../escaped"},
      {"/"},   {"x", ""},      {"", "x"}};
  for (const std::vector<std::string> &names : cases) {
    for (bool with_progress : {false, true}) {
      SCOPED_TRACE(::testing::PrintToString(names) +
                   (with_progress ? " measured" : ""));
      fake::reset();
      connection = fake::open_afc(tree());
      tree().add_file("/r/x", "x");
      // A real file at /r/a/b makes the name a/b lead somewhere, so it is refused for its slash
      // and not because nothing is found.
      tree().add_file("/r/a/b", "b");
      tree().add_file("/escaped", "e");
      tree().add_file("/r/d/x", "x");
      tree().set_listing("/r", names);
      LocalDir into;
      // The destination sits one level below the watched directory, so a file that climbed out by
      // one .. would land in it and show in entries().
      into.add_dir("dest");
      ProgressLog progress;
      EXPECT_EQ(
          download("/r", into / "dest", with_progress ? &progress : nullptr),
          -1);
      EXPECT_EQ(into.entries(), (std::set<std::string>{"dest"}));
      EXPECT_TRUE(progress.reports.empty());
      EXPECT_EQ(fake::open_handle_count(), 0u);
    }
  }
}

// A local root that trims to nothing, or to a bare separator, would name
// every child from the file system's root. The device's tree carries a name
// of its own, so a copy made there anyway is found (and removed).
TEST_F(TreeDownloadTest, RefusesALocalRootOfSeparatorsOnly) {
  const std::string canary = "lumafex-canary-" + std::to_string(getpid());
  tree().add_file("/r/" + canary, "x");
  for (const char *root : {"", "/", "\\", "//", "/\\"}) {
    SCOPED_TRACE(root);
    for (bool with_progress : {false, true}) {
      ProgressLog progress;
      EXPECT_EQ(AFCDownloadDir(connection, "/r", root,
                               with_progress ? &ProgressLog::record : nullptr,
                               &progress),
                -1);
      std::error_code ignored;
      EXPECT_FALSE(fs::remove("/" + canary, ignored));
    }
  }
  EXPECT_TRUE(fake::calls().empty());
}

// Device links are made again locally where they cannot lead outside the
// destination, and left out elsewhere; neither ends the download.
TEST_F(TreeDownloadTest, MakesTheLinksThatStayInside) {
  struct Case {
    const char *name;
    // Kept in order, and the cases vary it: the second gives the target before the type, which
    // must not matter.
    fake::FileTree::Pairs pairs;     // the link's information
    std::optional<std::string> made; // the local link's target
  };
  // d/../../x goes down one level, back up to the link's own directory and then above it, so it is
  // left out; a single dot stays at that directory and is made.
  const Case cases[] = {
      {"to a directory", {{"st_ifmt", "S_IFLNK"}, {"LinkTarget", "d"}}, "d"},
      {"to a file below",
       {{"LinkTarget", "d/z"}, {"st_ifmt", "S_IFLNK"}},
       "d/z"},
      {"to itself", {{"st_ifmt", "S_IFLNK"}, {"LinkTarget", "."}}, "."},
      {"absolute",
       {{"st_ifmt", "S_IFLNK"}, {"LinkTarget", "/etc"}},
       std::nullopt},
      {"to the parent",
       {{"st_ifmt", "S_IFLNK"}, {"LinkTarget", ".."}},
       std::nullopt},
      {"climbing part-way",
       {{"st_ifmt", "S_IFLNK"}, {"LinkTarget", "d/../../x"}},
       std::nullopt},
      {"empty", {{"st_ifmt", "S_IFLNK"}, {"LinkTarget", ""}}, std::nullopt},
      {"without a target", {{"st_ifmt", "S_IFLNK"}}, std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    connection = fake::open_afc(tree());
    add_ordered_tree();
    tree().add_special("/r/l", "S_IFLNK", 1);
    fake::FileTree::Pairs pairs = c.pairs;
    // The link's one byte raises the total from 7 to 8. Listed between d and b it is met second,
    // so the reports run 2, 3, 7, 8 whether or not the link is made.
    pairs.insert(pairs.begin(), {"st_size", "1"});
    tree().set_info("/r/l", pairs);
    tree().set_listing("/r", {"a", "d", "l", "b"});
    LocalDir into;
    ProgressLog progress;

    ASSERT_EQ(download("/r", into / "out", &progress), 0);
    std::set<std::string> entries = {"out", "out/a", "out/b", "out/d",
                                     "out/d/z"};
    if (c.made) {
      entries.insert("out/l");
      // read_symlink gives the stored text without following it, so the target must have been
      // written down just as the device gave it.
      EXPECT_EQ(fs::read_symlink(into / "out/l"), *c.made);
    }
    EXPECT_EQ(into.entries(), entries);
    // The link counts as the device counted it, its size included.
    EXPECT_EQ(progress.reports, (Reports{{2, 8}, {3, 8}, {7, 8}, {8, 8}}));
    // Never followed on the device.
    EXPECT_EQ(fake::calls_of({"AFCFileRefOpen"}).size(), 3u);
  }
}

TEST_F(TreeDownloadTest, ALinkReplacesAFileOfItsNameButNotADirectory) {
  tree().add_special("/r/l", "S_IFLNK", 1);
  // Nothing named x exists in the tree, and the link is made all the same.
  tree().set_info("/r/l", {{"st_ifmt", "S_IFLNK"}, {"LinkTarget", "x"}});
  local.add_file("out/l", "an earlier copy");
  ASSERT_EQ(download("/r", local / "out"), 0);
  EXPECT_EQ(fs::read_symlink(local / "out/l"), "x");

  LocalDir other;
  other.add_file("out/l/kept", "kept");
  // A directory in the way is not removed, so the link cannot be made; here that ends the download
  // with -1, unlike a link left out for its target.
  EXPECT_EQ(download("/r", other / "out"), -1);
  EXPECT_EQ(read_local(other / "out/l/kept"), "kept");
}

// Whoever may write into the destination can put links there, before the
// copy or while it runs (here from the progress function). None of them may
// take a write outside the destination: a link where an entry goes is
// replaced by the entry, and a directory the copy holds stays where its
// files go even when it is moved away and a link put in its place.
TEST_F(TreeDownloadTest, FollowsNoLocalLinkBelowTheRoot) {
  struct Case {
    const char *name;
    // What is in the destination before the copy, relative to the test
    // directory, which also holds "outside/victim".
    std::function<void(const LocalDir &)> before;
    size_t act_at; // the report whose call runs `during` (0: none)
    std::function<void(const LocalDir &)> during;
    std::set<std::string> copied; // entries of dst afterwards
  };
  const std::set<std::string> whole = {"d",   "d/x",   "d/y", "d/z",
                                       "sub", "sub/g", "f"};
  auto link = [](const std::string &target, const std::string &path) {
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
  };
  const Case cases[] = {
      {"a relative link where a file goes",
       [&](const LocalDir &l) { link("../outside/victim", l / "dst/f"); }, 0,
       nullptr, whole},
      {"an absolute link where a file goes",
       [&](const LocalDir &l) { link(l / "outside/victim", l / "dst/f"); }, 0,
       nullptr, whole},
      {"a dangling link where a file goes",
       [&](const LocalDir &l) { link(l / "outside/new", l / "dst/f"); }, 0,
       nullptr, whole},
      {"a link where a directory goes",
       [&](const LocalDir &l) { link(l / "outside", l / "dst/sub"); }, 0,
       nullptr, whole},
      {"a link made during the copy where a directory goes", nullptr,
       1, // after f, before sub
       [&](const LocalDir &l) { link(l / "outside", l / "dst/sub"); }, whole},
      {"a directory being copied swapped for a link",
       nullptr,
       2, // after d/z, before d/y and d/x
       [&](const LocalDir &l) {
         ASSERT_EQ(rename((l / "dst/d").c_str(), (l / "dst/d.old").c_str()), 0);
         link(l / "outside", l / "dst/d");
       },
       {"d", "d.old", "d.old/x", "d.old/y", "d.old/z", "sub", "sub/g", "f"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    connection = fake::open_afc(tree());
    // Copied in the order f, d/z, d/y, d/x, sub/g.
    tree().add_file("/r/f", "device f");
    tree().add_file("/r/sub/g", "device g");
    for (const char *name : {"x", "y", "z"})
      tree().add_file(std::string("/r/d/") + name, name);
    tree().set_listing("/r", {"sub", "d", "f"});
    tree().set_listing("/r/d", {"x", "y", "z"});
    LocalDir into;
    into.add_file("outside/victim", "precious");
    into.add_dir("dst");
    if (c.before)
      c.before(into);
    struct Hook {
      const Case *c;
      const LocalDir *into;
      size_t reports = 0;
    } hook{&c, &into};
    auto on_report = [](long long, long long, void *context) {
      auto *h = static_cast<Hook *>(context);
      if (++h->reports == h->c->act_at)
        h->c->during(*h->into);
      return 0;
    };

    ASSERT_EQ(AFCDownloadDir(connection, "/r", (into / "dst").c_str(),
                             on_report, &hook),
              0);
    std::set<std::string> outside;
    for (const std::string &entry : into.entries())
      if (entry.rfind("outside", 0) == 0)
        outside.insert(entry);
    EXPECT_EQ(outside, (std::set<std::string>{"outside", "outside/victim"}));
    EXPECT_EQ(read_local(into / "outside/victim"), "precious");
    std::set<std::string> copied;
    for (const std::string &entry : into.entries())
      if (entry.rfind("dst/", 0) == 0)
        copied.insert(entry.substr(4));
    EXPECT_EQ(copied, c.copied);
    EXPECT_EQ(read_local(into / "dst/f"), "device f");
    EXPECT_EQ(read_local(into / "dst/sub/g"), "device g");
    EXPECT_FALSE(fs::is_symlink(into / "dst/f"));
    EXPECT_FALSE(fs::is_symlink(into / "dst/sub"));
  }
}

// Only links give way. Any other entry of the wrong kind where an entry
// goes ends the download at once, and stays as it was.
TEST_F(TreeDownloadTest, AnEntryOfTheWrongKindInTheWayEndsTheDownload) {
  struct Case {
    const char *name;
    std::function<void(const LocalDir &)> in_the_way;
    std::string kept; // the entry in the way, relative to the destination
  };
  const Case cases[] = {
      {"a file where a directory goes",
       [](const LocalDir &l) { l.add_file("out/d", "mine"); }, "d"},
      {"a directory where a file goes",
       [](const LocalDir &l) { l.add_file("out/b/mine", "mine"); }, "b/mine"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    connection = fake::open_afc(tree());
    add_ordered_tree();
    LocalDir into;
    c.in_the_way(into);
    EXPECT_EQ(download("/r", into / "out"), -1);
    EXPECT_EQ(read_local(into / ("out/" + c.kept)), "mine");
  }
}

// The host may make the local root a link on purpose: it is followed, once.
TEST_F(TreeDownloadTest, FollowsALocalRootThatIsALink) {
  add_ordered_tree();
  local.add_dir("real");
  ASSERT_EQ(symlink("real", (local / "root").c_str()), 0);
  ASSERT_EQ(download("/r", local / "root/"), 0);
  EXPECT_TRUE(fs::is_symlink(local / "root"));
  EXPECT_EQ(read_local(local / "real/d/z"), "zzzz");
}

// A device root that is a link is refused before anything is made: made
// again locally, it would make the local root lead wherever it points, and
// the next copy into that root would follow it.
TEST_F(TreeDownloadTest, RefusesADeviceRootThatIsALink) {
  add_ordered_tree();
  tree().add_special("/l", "S_IFLNK", 1);
  tree().set_info(
      "/l", {{"st_size", "1"}, {"st_ifmt", "S_IFLNK"}, {"LinkTarget", "r"}});
  for (bool with_progress : {false, true}) {
    SCOPED_TRACE(with_progress);
    ProgressLog progress;
    EXPECT_EQ(
        download("/l", local / "out", with_progress ? &progress : nullptr), -1);
    EXPECT_TRUE(progress.reports.empty());
    EXPECT_TRUE(local.entries().empty());
    EXPECT_TRUE(fake::calls_of({"AFCFileRefOpen"}).empty());
  }
}

TEST_F(TreeDownloadTest, RefusesMissingAndOverlongArguments) {
  tree().add_file("/f", "x");
  // Counted without the terminator, 4096 and 1024 bytes are too long for the device and the local
  // path.
  std::string device_too_long(4096, 'a'),
      local_too_long = local / std::string(1024, 'a');
  device_too_long[0] = '/';
  local_too_long.resize(1024);
  struct Case {
    void *connection;
    const char *device_path;
    const char *local_path;
  };
  const std::string copy = local / "copy";
  const Case cases[] = {
      {nullptr, "/f", copy.c_str()},
      {connection, nullptr, copy.c_str()},
      {connection, "/f", nullptr},
      {connection, device_too_long.c_str(), copy.c_str()},
      {connection, "/f", local_too_long.c_str()},
  };
  for (const Case &c : cases) {
    ProgressLog progress;
    EXPECT_EQ(AFCDownloadDir(c.connection, c.device_path, c.local_path,
                             &ProgressLog::record, &progress),
              -1);
  }
  EXPECT_TRUE(fake::calls().empty());
  EXPECT_TRUE(local.entries().empty());
}

} // namespace
} // namespace lumafex_filemanager_test
