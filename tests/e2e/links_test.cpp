// SPDX-License-Identifier: LGPL-2.1-or-later
// Symbolic links on either side of a tree copy never take it outside the
// roots it was given: local links in a download's destination, made before
// the copy or while it runs, a device root that is a link, and device links
// where an upload's entries go.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "local_files.h"

namespace lumafex_e2e {
namespace {

bool is_link(const std::string &path) {
  struct stat about;
  return lstat(path.c_str(), &about) == 0 && S_ISLNK(about.st_mode);
}

// The names in a directory, "." and ".." left out.
std::set<std::string> names_in(const std::string &path) {
  std::set<std::string> names;
  if (DIR *dir = opendir(path.c_str())) {
    while (dirent *entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..")
        names.insert(name);
    }
    closedir(dir);
  }
  return names;
}

class Links : public ::testing::Test {
protected:
  Links() : attached_({"--afc-root", served.path()}) {}
  void SetUp() override {
    int status = 0;
    afc_ = std::make_unique<AfcConnection>(
        AFCCreateManager(attached_.device(), &status));
    ASSERT_TRUE(*afc_) << "status " << status;
  }
  void *afc() const { return afc_->get(); }

  TempDir served;

private:
  AttachedDevice attached_;
  std::unique_ptr<AfcConnection> afc_;
};

TEST_F(Links, ADownloadFollowsNoLocalLinkBelowItsRoot) {
  write_pattern_file(served / "tree/f", 1000, 1);
  for (const char *name : {"x", "y", "z"})
    write_pattern_file(served / "tree/d/" + name, 200000, 2);

  struct Case {
    const char *name;
    std::function<void(const TempDir &)> before;
    // Run at the second report: the first file of d or f, and one more.
    std::function<void(const TempDir &)> during;
  };
  const Case cases[] = {
      {"a link to a file outside where a file goes",
       [](const TempDir &l) {
         ASSERT_EQ(symlink("../outside/victim", (l / "dst/f").c_str()), 0);
       },
       nullptr},
      {"a link to a directory outside where a directory goes",
       [](const TempDir &l) {
         ASSERT_EQ(symlink((l / "outside").c_str(), (l / "dst/d").c_str()), 0);
       },
       nullptr},
      {"a directory being copied swapped for a link from the progress "
       "function",
       nullptr,
       [](const TempDir &l) {
         // d is open by now, and at least one of its files is to come.
         ASSERT_EQ(rename((l / "dst/d").c_str(), (l / "dst/d.old").c_str()), 0);
         ASSERT_EQ(symlink((l / "outside").c_str(), (l / "dst/d").c_str()), 0);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir local;
    write_pattern_file(local / "outside/victim", 10, 3);
    const Entry victim = entry_of(local / "outside/victim");
    make_directories(local / "dst");
    if (c.before)
      c.before(local);
    struct Hook {
      const Case *c;
      const TempDir *local;
      int reports = 0;
      static int on_report(long long, long long, void *context) {
        auto *hook = static_cast<Hook *>(context);
        if (++hook->reports == 2 && hook->c->during)
          hook->c->during(*hook->local);
        return 0;
      }
    } hook{&c, &local};

    ASSERT_EQ(AFCDownloadDir(afc(), "/tree", (local / "dst").c_str(),
                             &Hook::on_report, &hook),
              0);
    EXPECT_EQ(names_in(local / "outside"), std::set<std::string>{"victim"});
    EXPECT_EQ(entry_of(local / "outside/victim"), victim);
    EXPECT_EQ(entry_of(local / "dst/f"), entry_of(served / "tree/f"));
    EXPECT_FALSE(is_link(local / "dst/f"));
    // Every file of d arrived in the directory the copy made for it.
    const std::string d = c.during ? local / "dst/d.old" : local / "dst/d";
    EXPECT_FALSE(is_link(d));
    for (const char *name : {"x", "y", "z"})
      EXPECT_EQ(entry_of(d + "/" + name), entry_of(served / "tree/d/" + name))
          << name;
  }
}

TEST_F(Links, ADownloadOfADeviceLinkIsRefused) {
  write_pattern_file(served / "A/sub/f", 100, 4);
  make_directories(served / "outside");
  ASSERT_EQ(symlink("../outside", (served / "A/link").c_str()), 0);
  TempDir local;
  make_directories(local / "backup");
  EXPECT_EQ(AFCDownloadDir(afc(), "/A/link", (local / "backup/DCIM").c_str(),
                           nullptr, nullptr),
            -1);
  EXPECT_TRUE(names_in(local / "backup").empty());
  // Inside a tree, the same link is left out: its target climbs with "..".
  ASSERT_EQ(AFCDownloadDir(afc(), "/A", (local / "backup/A").c_str(), nullptr,
                           nullptr),
            0);
  EXPECT_EQ(names_in(local / "backup/A"), std::set<std::string>{"sub"});
}

TEST_F(Links, AnUploadWritesNothingThroughADeviceLink) {
  TempDir local;
  write_pattern_file(local / "src/f", 100, 5);
  write_pattern_file(local / "src/d/g", 100, 6);
  struct Case {
    const char *name;
    const char *link;   // in the served directory
    const char *target; // relative to the link
  };
  const Case cases[] = {
      {"the device root is a link", "up", "elsewhere"},
      {"a link where a directory goes", "up/d", "../elsewhere"},
      {"a link where a file goes", "up/f", "../elsewhere/victim"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    write_pattern_file(served / "elsewhere/victim", 10, 7);
    const Entry victim = entry_of(served / "elsewhere/victim");
    if (std::string(c.link) != "up")
      make_directories(served / "up");
    ASSERT_EQ(symlink(c.target, (served / c.link).c_str()), 0);

    EXPECT_EQ(
        AFCUploadDir(afc(), (local / "src").c_str(), "/up", nullptr, nullptr),
        -1);
    EXPECT_EQ(names_in(served / "elsewhere"), std::set<std::string>{"victim"});
    EXPECT_EQ(entry_of(served / "elsewhere/victim"), victim);
    EXPECT_TRUE(is_link(served / c.link)); // left as it was
    std::filesystem::remove_all(served / "up");
    std::filesystem::remove_all(served / "elsewhere");
  }
}

} // namespace
} // namespace lumafex_e2e
