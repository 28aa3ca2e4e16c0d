// SPDX-License-Identifier: LGPL-2.1-or-later
// afcd's user: every operation decided by the served objects' mode bits as
// the mobile user meets them, whoever runs the test. An object of another
// owner is made by naming another uid as mobile, so the same table runs as
// root and as an unprivileged user.
#include "afc_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

namespace lumafex_vdevice_afc_test {
namespace {

constexpr std::uint64_t kDenied = 10;
const std::string kContent = "original";

enum class Owner { mobile, other };

const char *owner_name(Owner owner) {
  return owner == Owner::mobile ? "mobile's" : "another owner's";
}

class AfcPermissions : public AfcTest {
protected:
  // Serves as a mobile user who owns what this process makes, or as one
  // who owns none of it.
  void serve_as(Owner owner) {
    lumafex_vdevice::AfcIdentity identity;
    identity.mobile_uid =
        owner == Owner::mobile ? ::geteuid() : ::geteuid() + 1;
    reconnect({}, identity);
  }

  // box/ (0777, so every change inside it is allowed as far as the box
  // goes) holding `name`.
  fs::path box() const { return root() / "box"; }
  void make_box() {
    fs::create_directory(box());
    ::chmod(box().c_str(), 0777);
  }
  // Whatever a case left behind goes, whatever its modes.
  void clear_box() {
    std::error_code ignored;
    for (auto &entry : fs::recursive_directory_iterator(box(), ignored))
      ::chmod(entry.path().c_str(), 0777);
    fs::remove_all(box(), ignored);
  }
};

// A file's operations, each on a fresh box/f holding kContent.
struct FileOperation {
  const char *name;
  std::function<std::uint64_t(Client &)> run;
  bool writes; // a refusal must leave the content as it was
};

std::vector<FileOperation> file_operations() {
  auto open_mode = [](std::uint64_t mode) {
    return [mode](Client &client) {
      auto opened = client.open("box/f", mode);
      if (opened.ok())
        client.close(opened.value);
      return opened.status;
    };
  };
  return {
      {"get", [](Client &c) { return c.get("box/f").status; }, false},
      {"open r+", open_mode(2), false},
      {"open w (truncates)", open_mode(3), true},
      {"open a", open_mode(5), false},
      {"truncate",
       [](Client &c) { return c.status_of(0x07, u64(0) + str("box/f")); },
       true},
      {"set mtime",
       [](Client &c) {
         return c.status_of(0x1E, u64(1600000000000000000ull) + str("box/f"));
       },
       false},
      {"stat", [](Client &c) { return c.file_info("box/f").status; }, false},
      {"remove", [](Client &c) { return c.remove("box/f"); }, false},
  };
}

struct FileCase {
  Owner owner;
  mode_t mode;
  // One status per operation of file_operations(), in order.
  std::vector<std::uint64_t> expected;
};

TEST_F(AfcPermissions, FileOperationsFollowTheFilesModeForMobile) {
  const FileCase cases[] = {
      {Owner::mobile, 0644, {0, 0, 0, 0, 0, 0, 0, 0}},
      {Owner::mobile, 0444, {0, kDenied, kDenied, kDenied, kDenied, 0, 0, 0}},
      {Owner::mobile,
       0000,
       {kDenied, kDenied, kDenied, kDenied, kDenied, 0, 0, 0}},
      {Owner::mobile, 0200, {kDenied, kDenied, 0, 0, 0, 0, 0, 0}},
      {Owner::other,
       0644,
       {0, kDenied, kDenied, kDenied, kDenied, kDenied, 0, 0}},
      {Owner::other, 0666, {0, 0, 0, 0, 0, kDenied, 0, 0}},
      {Owner::other,
       0600,
       {kDenied, kDenied, kDenied, kDenied, kDenied, kDenied, 0, 0}},
      // Another owner's file is judged by the others' bits, never the
      // group's: mobile is in no group of the served tree.
      {Owner::other,
       0660,
       {kDenied, kDenied, kDenied, kDenied, kDenied, kDenied, 0, 0}},
      {Owner::other, 0606, {0, 0, 0, 0, 0, kDenied, 0, 0}},
  };
  const std::vector<FileOperation> operations = file_operations();
  for (const FileCase &c : cases) {
    serve_as(c.owner);
    for (std::size_t i = 0; i < operations.size(); ++i) {
      SCOPED_TRACE(
          std::string(operations[i].name) + " on " + owner_name(c.owner) +
          " file, mode 0" + std::to_string(c.mode >> 6) +
          std::to_string((c.mode >> 3) & 7) + std::to_string(c.mode & 7));
      make_box();
      write_file(box() / "f", kContent);
      ::chmod((box() / "f").c_str(), c.mode);
      EXPECT_EQ(operations[i].run(client()), c.expected[i]);
      if (c.expected[i] == kDenied && operations[i].writes) {
        ::chmod((box() / "f").c_str(), 0644);
        EXPECT_EQ(read_file(box() / "f"), kContent);
      }
      clear_box();
    }
  }
}

// A folder's operations, each on a fresh box/d holding the file f (0666)
// and the folder sub (0777).
struct FolderOperation {
  const char *name;
  std::function<std::uint64_t(Client &)> run;
  // What must still be there after a refusal ("" for nothing to check).
  const char *kept;
};

std::vector<FolderOperation> folder_operations() {
  return {
      {"list", [](Client &c) { return c.list("box/d").status; }, ""},
      {"stat inside", [](Client &c) { return c.file_info("box/d/f").status; },
       ""},
      {"get inside", [](Client &c) { return c.get("box/d/f").status; }, ""},
      {"list below", [](Client &c) { return c.list("box/d/sub").status; }, ""},
      {"create inside", [](Client &c) { return c.put("box/d/new", "n"); }, ""},
      {"mkdir inside", [](Client &c) { return c.make_dir("box/d/made"); }, ""},
      {"mkdir existing", [](Client &c) { return c.make_dir("box/d/sub"); }, ""},
      {"remove inside", [](Client &c) { return c.remove("box/d/f"); }, "f"},
      {"rename out", [](Client &c) { return c.rename("box/d/f", "box/moved"); },
       "f"},
      {"remove with contents",
       [](Client &c) { return c.status_of(0x22, str("box/d")); }, "f"},
  };
}

struct FolderCase {
  Owner owner;
  mode_t mode;
  std::vector<std::uint64_t> expected; // per folder_operations()
};

TEST_F(AfcPermissions, FolderOperationsFollowTheFoldersModeForMobile) {
  const std::uint64_t D = kDenied;
  const FolderCase cases[] = {
      {Owner::mobile, 0755, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {Owner::mobile, 0555, {0, 0, 0, 0, D, D, 0, D, D, D}},
      {Owner::mobile, 0000, {D, D, D, D, D, D, D, D, D, D}},
      // Searchable but unreadable: names can be used, not listed.
      {Owner::mobile, 0300, {D, 0, 0, 0, 0, 0, 0, 0, 0, D}},
      // Readable but not searchable: listed, and nothing inside reached.
      {Owner::mobile, 0600, {0, D, D, D, D, D, D, D, D, D}},
      {Owner::other, 0755, {0, 0, 0, 0, D, D, 0, D, D, D}},
      {Owner::other, 0777, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {Owner::other, 0700, {D, D, D, D, D, D, D, D, D, D}},
  };
  const std::vector<FolderOperation> operations = folder_operations();
  for (const FolderCase &c : cases) {
    serve_as(c.owner);
    for (std::size_t i = 0; i < operations.size(); ++i) {
      SCOPED_TRACE(
          std::string(operations[i].name) + " in " + owner_name(c.owner) +
          " folder, mode 0" + std::to_string(c.mode >> 6) +
          std::to_string((c.mode >> 3) & 7) + std::to_string(c.mode & 7));
      make_box();
      fs::create_directories(box() / "d" / "sub");
      write_file(box() / "d" / "f", kContent);
      ::chmod((box() / "d" / "f").c_str(), 0666);
      ::chmod((box() / "d" / "sub").c_str(), 0777);
      ::chmod((box() / "d").c_str(), c.mode);
      EXPECT_EQ(operations[i].run(client()), c.expected[i]);
      ::chmod((box() / "d").c_str(), 0777);
      if (c.expected[i] == kDenied) {
        if (*operations[i].kept) {
          EXPECT_EQ(read_file(box() / "d" / operations[i].kept), kContent);
        }
        EXPECT_FALSE(fs::exists(box() / "d" / "new"));
        EXPECT_FALSE(fs::exists(box() / "d" / "made"));
      }
      clear_box();
    }
  }
}

// The root is a folder like any other: one that mobile may not change
// takes no new entries at the top.
TEST_F(AfcPermissions, ARootOfAnotherOwnerTakesNothingNew) {
  serve_as(Owner::other);
  ::chmod(root().c_str(), 0755);
  EXPECT_EQ(client().put("top", "x"), kDenied);
  EXPECT_EQ(client().make_dir("top-dir"), kDenied);
  EXPECT_FALSE(fs::exists(root() / "top"));
  EXPECT_TRUE(client().list("/").ok());
}

// Opening checks the file that was opened: a link to a read-only file
// cannot be written through, and one to a file in a folder mobile may not
// enter cannot be read through.
TEST_F(AfcPermissions, LinksAreJudgedByWhatTheyLeadTo) {
  serve_as(Owner::mobile);
  fs::create_directory(root() / "closed");
  write_file(root() / "closed" / "inside", kContent);
  write_file(root() / "readonly", kContent);
  ::chmod((root() / "readonly").c_str(), 0444);
  fs::create_symlink("readonly", root() / "to-readonly");
  fs::create_symlink("closed/inside", root() / "to-inside");
  ::chmod((root() / "closed").c_str(), 0000);

  EXPECT_TRUE(client().get("to-readonly").ok());
  EXPECT_EQ(client().put("to-readonly", "changed"), kDenied);
  EXPECT_EQ(client().get("to-inside").status, kDenied);
  ::chmod((root() / "closed").c_str(), 0755);
  EXPECT_EQ(read_file(root() / "readonly"), kContent);
}

// What afcd makes is mobile's own, so it can change it again. Only root
// can give a file to another owner; otherwise the device's files stay its
// own.
TEST_F(AfcPermissions, WhatMobileMakesIsItsOwn) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "giving a file to another owner needs root";
  serve_as(Owner::other);
  make_box();
  ASSERT_EQ(client().make_dir("box/made"), 0u);
  ASSERT_EQ(client().put("box/made/new", "first"), 0u);
  ::chmod((box() / "made" / "new").c_str(), 0644);
  EXPECT_EQ(client().put("box/made/new", "second"), 0u);
  EXPECT_EQ(client().put("box/made/other", "x"), 0u); // the folder too
  struct stat st {};
  ASSERT_EQ(::stat((box() / "made" / "new").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::geteuid() + 1);
  clear_box();
}

// A phone's folders have APFS's sizes, not the host file system's.
TEST_F(AfcPermissions, FolderSizesAreApfsSizes) {
  fs::create_directories(root() / "empty");
  fs::create_directories(root() / "three" / "sub");
  write_file(root() / "three" / "a", "x");
  write_file(root() / "three" / "b", "y");
  EXPECT_EQ(as_map(client().file_info("empty").value)["st_size"], "64");
  EXPECT_EQ(as_map(client().file_info("three").value)["st_size"], "160");
  EXPECT_EQ(client().file_info("three/a/below").status, 8u);
}

} // namespace
} // namespace lumafex_vdevice_afc_test
