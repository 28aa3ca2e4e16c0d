// SPDX-License-Identifier: LGPL-2.1-or-later
// AFCUploadDir: real temporary directories copied onto the fake device.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "filemanager/tree_upload.h"
#include "local_faults.h"
#include "trees_support.h"

namespace lumafex_filemanager_test {
namespace {

// The names of a local directory in the order the system lists them.
std::vector<std::string> listed_names(const std::string &path) {
  std::vector<std::string> names;
  DIR *dir = opendir(path.c_str());
  if (dir == nullptr)
    return names;
  while (struct dirent *entry = readdir(dir)) {
    // Copied at once, because the next readdir may overwrite the entry.
    std::string name = entry->d_name;
    if (name != "." && name != "..")
      names.push_back(name);
  }
  closedir(dir);
  return names;
}

using Reports = std::vector<std::pair<long long, long long>>;

// Each upload goes from a real directory, whose listing order the test cannot set. Expectations
// therefore either follow the order found by listed_names or hold for any order. An upload
// measures the local tree first, with or without a callback, and sends nothing unless that walk
// succeeds; then it creates each device directory before the files in it.
class TreeUploadTest : public FakeDeviceTest {
protected:
  // src/ holds a(1), b(2) and d/ with z(4).
  void add_sample_tree() const {
    local.add_file("src/a", "a");
    local.add_file("src/b", "bb");
    local.add_file("src/d/z", "zzzz");
  }

  int upload(const std::string &local_path, const std::string &device_path,
             ProgressLog *progress = nullptr) {
    return AFCUploadDir(connection, local_path.c_str(), device_path.c_str(),
                        progress != nullptr ? &ProgressLog::record : nullptr,
                        progress);
  }

  LocalDir local;
};

TEST_F(TreeUploadTest, CopiesDepthFirstInReverseListingOrderReportingEachFile) {
  add_sample_tree();
  // What the walk must do, given the order in which the system lists src/.
  const std::map<std::string, long long> sizes = {{"a", 1}, {"b", 2}, {"z", 4}};
  std::vector<std::string> expected = {"AFCDirectoryCreate /up"};
  Reports expected_reports;
  long long done = 0;
  std::vector<std::string> names = listed_names(local / "src");
  // The upload takes the last listed name first. With a listing of a, d, b it would send b, d/z
  // and a, and report 2, 6 and 7 of 7.
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    std::string file = *name;
    if (*name == "d") {
      expected.push_back("AFCDirectoryCreate /up/d");
      file = "d/z";
    }
    expected.push_back("AFCFileRefOpen /up/" + file);
    // The last letter is the key for plain names and for d/z alike, so the directory brings in the
    // 4 bytes of its file.
    done += sizes.at(file.substr(file.size() - 1));
    expected_reports.emplace_back(done, 7);
  }

  ProgressLog progress;
  ASSERT_EQ(upload(local / "src", "/up", &progress), 0);
  EXPECT_EQ(trace({"AFCDirectoryCreate", "AFCFileRefOpen"}), expected);
  EXPECT_EQ(progress.reports, expected_reports);
  EXPECT_EQ(tree().contents("/up/d/z"), "zzzz");
  EXPECT_EQ(tree().contents("/up/b"), "bb");
}

TEST_F(TreeUploadTest, CopiesWhatTheRootNames) {
  struct Case {
    const char *name;
    std::function<void(const LocalDir &)> build;
    std::string local_root; // relative to the test directory
    std::string device_root;
    Reports reports;
    std::map<std::string, std::string> files; // device path: contents
  };
  // AFCGetLocalDirectoryInfoEx does not find a directory given with a trailing backslash, yet an
  // upload from such a root works: the local root is trimmed before it is measured.
  const Case cases[] = {
      {"a file root is copied to the device path itself",
       [](const LocalDir &d) { d.add_file("f", "12345"); },
       "f",
       "/copy",
       {{5, 5}},
       {{"/copy", "12345"}}},
      {"an empty directory is created and reported never",
       [](const LocalDir &d) { d.add_dir("e"); },
       "e",
       "/e",
       {},
       {}},
      {"one trailing slash is trimmed on both sides",
       [](const LocalDir &d) { d.add_file("t/x", "x"); },
       "t/",
       "/t/",
       {{1, 1}},
       {{"/t/x", "x"}}},
      {"a trailing backslash is trimmed on both sides",
       [](const LocalDir &d) { d.add_file("t/x", "x"); },
       "t\\",
       "/t\\",
       {{1, 1}},
       {{"/t/x", "x"}}},
      {"names with a leading dot are copied",
       [](const LocalDir &d) { d.add_file("t/.x", "x"); },
       "t",
       "/t",
       {{1, 1}},
       {{"/t/.x", "x"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    connection = fake::open_afc(tree());
    LocalDir from;
    c.build(from);
    ProgressLog progress;
    EXPECT_EQ(upload(from / c.local_root, c.device_root, &progress), 0);
    EXPECT_EQ(progress.reports, c.reports);
    for (const auto &[path, contents] : c.files)
      EXPECT_EQ(tree().contents(path), contents) << path;
    if (c.files.empty()) {
      EXPECT_TRUE(tree().is_dir(c.device_root));
    }
  }
}

TEST_F(TreeUploadTest, KeepsOneSeparatorOfADoubledOne) {
  local.add_file("t/x", "x");
  ASSERT_EQ(upload(local / "t//", "/t//"), 0);
  EXPECT_EQ(trace({"AFCDirectoryCreate", "AFCFileRefOpen"}),
            (std::vector<std::string>{"AFCDirectoryCreate /t/",
                                      "AFCFileRefOpen /t//x"}));
}

TEST_F(TreeUploadTest, SendsANamedPipeAsTheEmptyFileItIsWithoutBlocking) {
  local.add_file("t/x", "x");
  // Opening a pipe for reading normally waits for a writer, and none ever comes, so an upload that
  // opened it like a file would hang the test here.
  ASSERT_EQ(mkfifo((local / "t/pipe").c_str(), 0644), 0);
  ProgressLog progress;
  ASSERT_EQ(upload(local / "t", "/t", &progress), 0);
  EXPECT_EQ(tree().contents("/t/pipe"), "");
  EXPECT_EQ(tree().contents("/t/x"), "x");
  EXPECT_EQ(progress.reports.size(), 2u);
  // The pipe adds 0 bytes: sent first it reports 0 of 1, sent last 1 of 1, so the final report is
  // the same in either order.
  EXPECT_EQ(progress.reports.back(), (std::pair<long long, long long>{1, 1}));
}

TEST_F(TreeUploadTest, SendsNothingForATreeThatCannotBeMeasured) {
  struct Case {
    const char *name;
    std::function<void(const LocalDir &)> build;
  };
  const Case cases[] = {
      {"a missing root", [](const LocalDir &) {}},
      {"a dangling link",
       [](const LocalDir &d) {
         d.add_file("src/a", "a");
         ASSERT_EQ(symlink((d / "nowhere").c_str(), (d / "src/link").c_str()),
                   0);
       }},
      {"a link loop",
       [](const LocalDir &d) {
         d.add_file("src/a", "a");
         // The link leads back to src, so src/loop/loop and so on has no end; the walk has to fail
         // rather than go on.
         ASSERT_EQ(symlink(".", (d / "src/loop").c_str()), 0);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LocalDir from;
    c.build(from);
    ProgressLog progress;
    // Unlike a download, an upload measures even without a callback, so both ways must fail before
    // the device is asked.
    for (ProgressLog *with : {&progress, static_cast<ProgressLog *>(nullptr)})
      EXPECT_EQ(upload(from / "src", "/up", with), -1);
    EXPECT_TRUE(fake::calls().empty());
    EXPECT_TRUE(progress.reports.empty());
  }
}

TEST_F(TreeUploadTest, StopsAtAnEntryThatCanNoLongerBeOpened) {
  // The first report replaces every file with a dangling link: the one just
  // copied is done, and the other can no longer be opened.
  local.add_file("src/f", "f");
  local.add_file("src/d/z", "z");
  // Progress callback that spoils the source between two files. The static function has no object
  // of its own, so it gets this one through the context pointer.
  struct Breaker {
    const LocalDir *local;
    int reports = 0;
    static int on_progress(long long, long long, void *context) {
      auto *self = static_cast<Breaker *>(context);
      self->reports += 1;
      for (const char *file : {"src/f", "src/d/z"}) {
        std::string path = *self->local / file;
        unlink(path.c_str());
        int linked = symlink((*self->local / "nowhere").c_str(), path.c_str());
        EXPECT_EQ(linked, 0);
      }
      // Zero lets the copy go on, so the -1 below comes from the second file and not from a
      // cancel, which would give -22.
      return 0;
    }
  } breaker{&local};
  EXPECT_EQ(AFCUploadDir(connection, (local / "src").c_str(), "/up",
                         &Breaker::on_progress, &breaker),
            -1);
  // f and z may come in either order; one report and one opened device file show that the walk
  // ended at the second without sending it.
  EXPECT_EQ(breaker.reports, 1);
  EXPECT_EQ(trace({"AFCFileRefOpen"}).size(), 1u);
}

// The host hears which file's copy failed (the tool names and removes a
// full device's cut file by it), and of no file where a folder failed.
TEST_F(TreeUploadTest, StopsAtTheFirstDeviceFailure) {
  struct Case {
    const char *name;
    std::function<void()> script;
    int result;
    std::vector<std::string> absent; // device paths never written
    std::string stopped_at;          // the failing file's device path
  };
  const Case cases[] = {
      {"the root directory",
       [] { fake::fail("AFCDirectoryCreate", 5); },
       5,
       {"/up/a", "/up/b", "/up/d/z"},
       ""},
      {"a directory below",
       [] { fake::fail_path("AFCDirectoryCreate", "/up/d", 5); },
       5,
       {"/up/d/z"},
       ""},
      {"a root that is a file on the device",
       [] { tree().add_file("/up", "x"); },
       fake::kAFCExists,
       {"/up/a", "/up/b", "/up/d/z"},
       ""},
      {"writing a file",
       [] { tree().fail_file_write("/up/d/z", 1, 20); },
       20,
       {},
       "/up/d/z"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    connection = fake::open_afc(tree());
    LocalDir from;
    from.add_file("src/a", "a");
    from.add_file("src/b", "bb");
    from.add_file("src/d/z", "zzzz");
    c.script();
    ProgressLog progress;
    struct Stopped {
      ProgressLog *progress;
      std::string local;
      std::string device;
      int told = 0;
      static int record(long long done, long long total, void *context) {
        return ProgressLog::record(done, total,
                                   static_cast<Stopped *>(context)->progress);
      }
      static void at(const char *local_path, const char *device_path,
                     void *context) {
        auto *stopped = static_cast<Stopped *>(context);
        stopped->local = local_path;
        stopped->device = device_path;
        ++stopped->told;
      }
    } stopped{&progress, "", "", 0};
    lumafex::filemanager::UploadNotices notices;
    notices.stopped_at = &Stopped::at;
    const std::string source = from / "src";
    EXPECT_EQ(lumafex::filemanager::upload_tree_from(
                  connection, source.c_str(), "/up", &Stopped::record,
                  &stopped, notices),
              c.result);
    EXPECT_EQ(stopped.device, c.stopped_at);
    EXPECT_EQ(stopped.told, c.stopped_at.empty() ? 0 : 1);
    if (!c.stopped_at.empty()) {
      EXPECT_EQ(stopped.local, source + "/d/z");
    }
    for (const std::string &path : c.absent)
      EXPECT_FALSE(tree().contents(path).has_value()) << path;
    // Only files copied in full are reported.
    for (const auto &report : progress.reports)
      EXPECT_LT(report.first, 7);
    EXPECT_EQ(fake::open_handle_count(), 0u);
  }
}

TEST_F(TreeUploadTest, StopsWhenTheHostAsks) {
  // Stopping at the third report still gives -22 with all files sent. Which file goes first
  // depends on the listing, so counts are compared and not names.
  for (size_t cancel_at : {1u, 3u}) {
    SCOPED_TRACE(cancel_at);
    fake::reset();
    connection = fake::open_afc(tree());
    LocalDir from;
    from.add_file("src/a", "a");
    from.add_file("src/b", "bb");
    from.add_file("src/d/z", "zzzz");
    ProgressLog progress;
    progress.cancel_at = cancel_at;
    EXPECT_EQ(upload(from / "src", "/up", &progress), -22);
    EXPECT_EQ(progress.reports.size(), cancel_at);
    EXPECT_EQ(trace({"AFCFileRefOpen"}).size(), cancel_at);
  }
}

TEST_F(TreeUploadTest, RefusesPathsBelowTheRootsThatDoNotFit) {
  struct Case {
    const char *name;
    size_t local_child;  // length of the local child path
    size_t device_child; // length of the device child path
    int result;
  };
  // A child path may have 511 bytes, which with its terminator fills a 512-byte buffer. Each
  // failing case breaks the limit on one side and keeps the other at 100, so the two checks are
  // tested apart.
  const Case cases[] = {
      {"both at the limit", 511, 511, 0},
      {"a local path one byte too long", 512, 100, -1},
      {"a device path one byte too long", 100, 512, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    connection = fake::open_afc(tree());
    LocalDir from;
    // The child's name is 50 bytes long; the roots make up the rest.
    const size_t name_length = 50;
    // Root, slash and name add up to the wanted length: 460 + 1 + 50 is 511.
    std::string local_root =
        make_path_of_length(from.path(), c.local_child - name_length - 1);
    std::ofstream(local_root + "/" + std::string(name_length, 'n')) << "x";
    // The 2 stands for both slashes, the leading one and the one before the name: 1 + 459 + 1 + 50
    // is 511.
    std::string device_root =
        "/" + std::string(c.device_child - name_length - 2, 'd');
    EXPECT_EQ(upload(local_root, device_root), c.result);
    EXPECT_EQ(tree()
                  .contents(device_root + "/" + std::string(name_length, 'n'))
                  .has_value(),
              c.result == 0);
  }
}

TEST_F(TreeUploadTest, RefusesMissingOverlongAndSeparatorOnlyRoots) {
  local.add_file("src/a", "a");
  std::string device_too_long(4096, 'a');
  device_too_long[0] = '/';
  // A directory that really exists, so its length alone is the reason for refusal.
  std::string local_too_long = make_path_of_length(local.path(), 1024);
  const std::string src = local / "src";
  struct Case {
    void *connection;
    const char *local_path;
    const char *device_path;
  };
  const Case cases[] = {
      {nullptr, src.c_str(), "/up"},
      {connection, nullptr, "/up"},
      {connection, src.c_str(), nullptr},
      {connection, src.c_str(), device_too_long.c_str()},
      {connection, local_too_long.c_str(), "/up"},
      // Roots that trim to nothing or to a bare separator.
      {connection, "", "/up"},
      {connection, "/", "/up"},
      {connection, "\\", "/up"},
      {connection, "//", "/up"},
  };
  for (const Case &c : cases) {
    ProgressLog progress;
    EXPECT_EQ(AFCUploadDir(c.connection, c.local_path, c.device_path,
                           &ProgressLog::record, &progress),
              -1);
  }
  EXPECT_TRUE(fake::calls().empty());
}

TEST_F(TreeUploadTest, FollowsALocalLinkToADirectory) {
  local.add_file("src/a", "a");
  local.add_file("elsewhere/e/x", "xyz");
  ASSERT_EQ(
      symlink((local / "elsewhere").c_str(), (local / "src/link").c_str()), 0);
  ProgressLog progress;
  // The walk follows the link, so the device gets a real directory under the link's name, and the
  // 3 bytes of x beyond it join the total: 1 + 3 is 4.
  ASSERT_EQ(upload(local / "src", "/up", &progress), 0);
  EXPECT_TRUE(tree().is_dir("/up/link"));
  EXPECT_TRUE(tree().is_dir("/up/link/e"));
  EXPECT_EQ(tree().contents("/up/link/e/x"), "xyz");
  EXPECT_EQ(tree().contents("/up/a"), "a");
  ASSERT_FALSE(progress.reports.empty());
  EXPECT_EQ(progress.reports.back(), (std::pair<long long, long long>{4, 4}));
}

// A directory that cannot be listed: found by the measuring walk, nothing
// reaches the device; listed by it but not by the copy (it changed in
// between), the copy stops there.
TEST_F(TreeUploadTest, ADirectoryThatCannotBeListedGivesMinusTwo) {
  // Its destructor ends the faults even when an ASSERT leaves the test early, so they cannot reach
  // the next one.
  local_faults::Scope faults;
  add_sample_tree();
  // The first opendir of src/d is the measuring walk's, so it fails before a request is sent.
  local_faults::fail_opendir(local / "src/d");
  EXPECT_EQ(upload(local / "src", "/up"), -2);
  EXPECT_TRUE(fake::calls().empty());

  // One success lets the measuring walk through, and the copy's own opendir then fails. By that
  // time /up/d has been created, because a directory is made on the device before its local
  // listing is read.
  local_faults::fail_opendir(local / "src/d", 1);
  EXPECT_EQ(upload(local / "src", "/up"), -2);
  EXPECT_TRUE(tree().is_dir("/up/d"));
  EXPECT_FALSE(tree().contents("/up/d/z").has_value());
}

TEST_F(TreeUploadTest, AFileThatFailsToReadStopsTheCopy) {
  local_faults::Scope faults;
  add_sample_tree();
  // b holds two bytes, so the read fails half-way through it. As a file is reported once it is
  // copied in full, the reports can reach 4 + 1 = 5 at most, below the total of 7.
  local_faults::fail_reads_after(local / "src/b", 1);
  ProgressLog progress;
  EXPECT_EQ(upload(local / "src", "/up", &progress), -1);
  for (const auto &report : progress.reports)
    EXPECT_LT(report.first, 7);
  EXPECT_EQ(fake::open_handle_count(), 0u);
}

// Every path is checked against its 512-byte buffer before the first file
// is sent, so a tree the copy could not finish is refused whole.
TEST_F(TreeUploadTest, APathTooLongAnywhereIsRefusedBeforeAnythingIsSent) {
  local.add_file("src/a", "a");
  local.add_dir("src/deep");
  // deep itself has 540 bytes and its file 542, over the 511 an upload can hold but under the 999
  // the listing allows a child. So the listing below succeeds, and the refusal must come from the
  // upload's own check.
  std::string deep = make_path_of_length(local / "src/deep", 540);
  std::ofstream(deep + "/f") << "f";
  AFCFileInfo_t totals = zeroed_record();
  // Within the listing's own limit, which is larger.
  ASSERT_EQ(AFCGetLocalDirectoryInfoEx((local / "src").c_str(), &totals), 0);

  EXPECT_EQ(upload(local / "src", "/up"), -1);
  EXPECT_TRUE(fake::calls().empty());

  // Likewise a device path made too long by a longer device root.
  fake::reset();
  connection = fake::open_afc(tree());
  LocalDir shallow;
  shallow.add_file("src/a", "a");
  shallow.add_file("src/" + std::string(200, 'n'), "n");
  // "/", 310 bytes, "/" and the name: 512, one byte more than fits.
  const std::string device_root = "/" + std::string(310, 'd');
  // With one d less the child would have 511 bytes and fit, so this case sits right on the limit.
  EXPECT_EQ(upload(shallow / "src", device_root), -1);
  EXPECT_TRUE(fake::calls().empty());
}

// The device follows its own links, so a link where an entry goes would
// take that entry outside the device root. What the device has already is
// looked at first; a link there ends the upload before anything is written
// through it, and is left as it is.
TEST_F(TreeUploadTest, WritesNothingThroughADeviceLink) {
  struct Case {
    const char *name;
    const char *link; // the device link, or null
    int result;
  };
  const Case cases[] = {
      {"the device root is a link", "/up", -1},
      {"a link where a directory goes", "/up/d", -1},
      {"a link where a file goes", "/up/a", -1},
      {"entries of the right kind already there", nullptr, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    connection = fake::open_afc(tree());
    add_sample_tree();
    tree().add_file("/up/a", "old");
    tree().add_dir("/up/d");
    if (c.link != nullptr) {
      tree().add_special(c.link, "S_IFLNK", 5);
      tree().set_info(
          c.link,
          {{"st_size", "5"}, {"st_ifmt", "S_IFLNK"}, {"LinkTarget", "/else"}});
    }
    fake::clear_calls();

    EXPECT_EQ(upload(local / "src", "/up"), c.result);
    if (c.link != nullptr) {
      const std::string link = c.link;
      for (const std::string &line :
           trace({"AFCFileRefOpen", "AFCDirectoryCreate"}))
        EXPECT_EQ(line.find(" " + link), std::string::npos) << line;
    } else {
      EXPECT_EQ(tree().contents("/up/a"), "a");
      EXPECT_EQ(tree().contents("/up/d/z"), "zzzz");
    }
  }
}

// A fresh directory lists nothing: what is looked at costs one listing of
// each directory made, and no request per file.
TEST_F(TreeUploadTest, LooksAtTheDeviceOncePerDirectory) {
  add_sample_tree();
  ASSERT_EQ(upload(local / "src", "/up"), 0);
  EXPECT_EQ(fake::calls_of({"AFCDirectoryOpen"}).size(), 2u);
  EXPECT_EQ(fake::calls_of({"AFCFileInfoOpen"}).size(), 1u); // the root
}

} // namespace
} // namespace lumafex_filemanager_test
