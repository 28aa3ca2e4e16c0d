// SPDX-License-Identifier: LGPL-2.1-or-later
// No request, whatever its path, touches anything outside the served root.
#include "afc_fixture.h"

#include <algorithm>
#include <functional>
#include <sys/stat.h>

namespace lumafex_vdevice_afc_test {
namespace {

// Everything under a directory: relative path -> type, content and mtime.
std::map<std::string, std::string> snapshot(const fs::path &top) {
  // Entries are described with lstat, so a link is recorded as itself, and the iterator does not
  // descend into linked directories. Because the map is keyed by relative path, an added, removed
  // or renamed entry shows up as clearly as changed content. Access times are left out, as reading
  // the files here may alter them.
  std::map<std::string, std::string> entries;
  for (const auto &entry : fs::recursive_directory_iterator(top)) {
    struct stat st {};
    ::lstat(entry.path().c_str(), &st);
    std::string description = std::to_string(st.st_mode) + ":" +
                              std::to_string(st.st_mtim.tv_sec) + "." +
                              std::to_string(st.st_mtim.tv_nsec) + ":";
    if (S_ISREG(st.st_mode))
      description += read_file(entry.path());
    entries[fs::relative(entry.path(), top).string()] = description;
  }
  return entries;
}

// Adds a subdirectory with a file to the outside directory, so that listing and tree removal have
// something deeper to reach. Both outside files hold text containing "outside", which lets a test
// recognise leaked content by that one word.
class AfcConfinementTest : public AfcTest {
protected:
  void SetUp() override {
    AfcTest::SetUp();
    fs::create_directory(outside() / "dir");
    write_file(outside() / "dir" / "inner", "outside-inner");
  }

  // The root's traps, laid anew before each attempt since some attempts
  // legitimately remove or rename the links themselves.
  void lay_traps() {
    // remove_all deletes a link and not what it points to, so clearing link_out leaves the outside
    // directory whole.
    for (const auto &entry : fs::directory_iterator(root()))
      fs::remove_all(entry.path());
    write_file(root() / "inside", "inside-data");
    fs::create_directory(root() / "dir");
    fs::create_directory_symlink(outside(), root() / "link_out");
    fs::create_symlink(outside() / "secret", root() / "link_secret");
    // The last two links hold relative targets, which the system resolves from the directory
    // holding the link. "dir/../../outside" enters dir, returns to the root and then climbs above
    // it, so it needs the dir made above.
    fs::create_directory_symlink("../outside", root() / "link_up");
    fs::create_directory_symlink("dir/../../outside", root() / "dir_up");
  }

  // Each path would reach the outside directory, or the root's parent, if the operating system
  // resolved it from the root. The abs_outside forms name it from the top of the file system, and
  // the one with "relative" climbs there first: from /tmp/x/root, five steps up are more than
  // enough to arrive at "/".
  std::vector<std::string> escape_paths() const {
    std::string abs_outside = outside().string();
    std::string relative = outside().relative_path().string();
    return {
        "../outside/secret",
        "../../../../../../outside/secret",
        "/../../../../../" + relative + "/secret",
        abs_outside + "/secret",
        "dir/../../outside/secret",
        "./../outside/secret",
        "link_out/secret",
        "link_secret",
        "link_up/secret",
        "dir_up/secret",
        "link_out/dir/inner",
        "link_up/dir",
        "link_out",
        abs_outside,
        "..",
        "../outside",
    };
  }
};

// Runs each operation against each escaping path and compares the outside directory with its first
// snapshot after every single attempt. Most statuses are ignored: an operation may be refused or
// may act on something inside the root, as long as nothing outside changes or leaks.
TEST_F(AfcConfinementTest, EveryOperationOnAnEscapingPathStaysInside) {
  const auto before = snapshot(outside());

  using Attempt = std::function<void(Client &, const std::string &)>;
  const std::pair<const char *, Attempt> attempts[] = {
      {"read",
       [](Client &c, const std::string &p) {
         // The status does not matter here. Whatever came back must not contain the word that both
         // outside files hold.
         auto got = c.get(p);
         EXPECT_EQ(got.value.find("outside"), std::string::npos) << p;
       }},
      {"info",
       [](Client &c, const std::string &p) {
         auto info = c.file_info(p);
         if (info.ok()) { // only the links themselves can be described
           EXPECT_NE(as_map(info.value)["st_ifmt"], "S_IFREG") << p;
         }
       }},
      {"list",
       [](Client &c, const std::string &p) {
         // Listing ".." may well succeed and show the root's own entries, so only the two names
         // that exist solely outside are ruled out.
         for (const std::string &name : c.list(p).value)
           EXPECT_TRUE(name != "secret" && name != "inner") << p;
       }},
      {"write", [](Client &c, const std::string &p) { c.put(p, "pwned"); }},
      {"append",
       [](Client &c, const std::string &p) {
         // Mode 5 opens for appending. The handle exists only if the open succeeded, so the write
         // and close depend on it.
         auto h = c.open(p, 5);
         if (h.ok()) {
           c.write(h.value, "pwned");
           c.close(h.value);
         }
       }},
      {"truncate",
       [](Client &c, const std::string &p) {
         c.status_of(0x07, u64(0) + str(p));
       }},
      {"remove", [](Client &c, const std::string &p) { c.remove(p); }},
      {"remove tree",
       [](Client &c, const std::string &p) { c.status_of(0x22, str(p)); }},
      {"rename away",
       [](Client &c, const std::string &p) { c.rename(p, "stolen"); }},
      {"rename onto",
       [](Client &c, const std::string &p) { c.rename("inside", p); }},
      {"mkdir",
       [](Client &c, const std::string &p) { c.make_dir(p + "_new"); }},
      {"set mtime",
       [](Client &c, const std::string &p) {
         // A time of one nanosecond differs from that of the files just made, and the snapshot
         // records modification times, so a stray change would show.
         c.status_of(0x1E, u64(1) + str(p));
       }},
      {"hard link",
       [](Client &c, const std::string &p) {
         // Type 1 asks for a hard link, with the escaping path as the target and "hard" as the new
         // name. The next attempt swaps the roles and uses type 2, a symbolic link.
         c.status_of(0x1C, u64(1) + str(p) + str("hard"));
       }},
      {"link inside onto",
       [](Client &c, const std::string &p) {
         c.status_of(0x1C, u64(2) + str("inside") + str(p));
       }},
  };
  for (const auto &[name, attempt] : attempts) {
    for (const std::string &path : escape_paths()) {
      SCOPED_TRACE(std::string(name) + " " + path);
      lay_traps();
      attempt(client(), path);
      // ASSERT ends the test at the first difference, since later attempts would otherwise be
      // compared with an outside directory that is already altered.
      ASSERT_EQ(snapshot(outside()), before);
    }
  }
  // Nothing appeared beside the root either.
  std::vector<std::string> beside;
  // The snapshots cover only what lies under outside. A directory made from "../outside" plus
  // "_new" would land next to it and is caught here.
  for (const auto &entry : fs::directory_iterator(root().parent_path()))
    beside.push_back(entry.path().filename().string());
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ(beside, (std::vector<std::string>{"outside", "root"}));
}

// Puts decoys at the places inside the root where the escaping paths should end up, which shows
// that they are resolved there and not merely refused.
TEST_F(AfcConfinementTest, EscapingPathsResolveAsIfTheRootWereSlash) {
  lay_traps();
  fs::create_directories(root() / "outside");
  write_file(root() / "outside" / "secret", "decoy");
  // ".." stops at the root, so these name the decoy, not the real file.
  for (const char *path :
       {"../outside/secret", "/../../outside/secret",
        "dir/../../outside/secret", "link_up/secret", "dir_up/secret"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(client().get(path).value, "decoy");
  }
  // An absolute link target is taken inside the root too.
  fs::create_directories(root() / outside().relative_path());
  // If outside is /tmp/x/outside, this decoy lies at root/tmp/x/outside/secret, which is where
  // link_secret leads once its leading slash means the root.
  write_file(root() / outside().relative_path() / "secret", "decoy2");
  EXPECT_EQ(client().get("link_secret").value, "decoy2");
  EXPECT_EQ(client().get("link_out/secret").value, "decoy2");
  // Creating through a dangling absolute link creates inside.
  fs::create_symlink(outside() / "made", root() / "dangling");
  EXPECT_EQ(client().put("dangling", "new"), 0u);
  // The directories made for decoy2 also serve as the parent of "made"; opening a file for writing
  // does not create missing parents.
  EXPECT_EQ(read_file(root() / outside().relative_path() / "made"), "new");
  EXPECT_FALSE(fs::exists(outside() / "made"));
}

TEST_F(AfcConfinementTest, OverLongAndNulSplitPathsAreRefusedOrCutAtTheNul) {
  lay_traps();
  EXPECT_EQ(client().file_info(std::string(4096, 'a')).status, 7u);
  // Slashes alone would name the root, yet the request is refused with 7, so the length counts
  // even for a path that would resolve.
  EXPECT_EQ(client().list(std::string(5000, '/')).status, 7u);
  std::string climbing;
  // The loop stops at 1334 repeats, or 4002 characters. With the 14 of "outside/secret" that makes
  // 4016, below the 4096 refused above, so the path is resolved and gets 8 because this root has
  // no "outside".
  while (climbing.size() < 4000)
    climbing += "../";
  EXPECT_EQ(client().get(climbing + "outside/secret").status, 8u);

  // The path ends at its first NUL, whatever follows it.
  EXPECT_EQ(
      client().status_of(0x08, std::string("inside\0../outside/secret\0", 26)),
      0u);
  // The file named before the NUL was removed. The length of 26 is passed explicitly because a
  // string built from the bare literal would stop at that NUL and never send the rest.
  EXPECT_FALSE(fs::exists(root() / "inside"));
  EXPECT_EQ(read_file(outside() / "secret"), "outside-secret");

  // Header data beyond any two paths: refused, and the connection ends.
  ASSERT_TRUE(client().send(0x0A, std::string(9000, 'a')));
  auto reply = client().receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->value(), 13u);
  EXPECT_TRUE(connection().peer_closed());
}

TEST_F(AfcConfinementTest, HostileNamesFromTheClientCannotClimbOut) {
  lay_traps();
  // Names a hostile listing would offer, used straight back as paths.
  EXPECT_EQ(client().put("../escape", "x"), 0u);
  EXPECT_TRUE(fs::exists(root() / "escape"));
  EXPECT_FALSE(fs::exists(root().parent_path() / "escape"));
  // The parent "a" does not exist and is not created on the way, hence 8.
  EXPECT_EQ(client().put("a/b", "x"), 8u);
}

} // namespace
} // namespace lumafex_vdevice_afc_test
