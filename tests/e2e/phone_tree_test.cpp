// SPDX-License-Identifier: LGPL-2.1-or-later
// A device tree as a phone serves it to afcd's user mobile: media it may
// read but not write, a folder it may not read at all, and a folder it may
// not change. Downloads, uploads, removal and the clean-up after a cancel
// all meet them, whoever runs the test.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "local_files.h"

namespace lumafex_e2e {
namespace {

constexpr int kPermissionDenied = 10;

// The served tree:
//   DCIM/100APPLE/IMG_0001.JPG   0444, read-only as system media are
//   DCIM/100APPLE/IMG_0002.JPG   0444
//   DCIM/100APPLE                0555
//   PhotoData/UBF/hidden.bin     in a folder of mode 0000
//   Books/book.epub              in a folder of mode 0555
class PhoneTree : public testing::Test {
protected:
  PhoneTree() {
    write_pattern_file(served / "DCIM/100APPLE/IMG_0001.JPG", 300000, 1);
    write_pattern_file(served / "DCIM/100APPLE/IMG_0002.JPG", 5000, 2);
    write_pattern_file(served / "PhotoData/UBF/hidden.bin", 100, 3);
    write_pattern_file(served / "Books/book.epub", 2000, 4);
    write_pattern_file(local / "upload.bin", 300000, 5);
    write_pattern_file(local / "Album/a.jpg", 1000, 6);
    ::chmod(served.path().c_str(), 0755); // a private temporary directory
    ::chmod((served / "DCIM/100APPLE/IMG_0001.JPG").c_str(), 0444);
    ::chmod((served / "DCIM/100APPLE/IMG_0002.JPG").c_str(), 0444);
    ::chmod((served / "DCIM/100APPLE").c_str(), 0555);
    ::chmod((served / "PhotoData/UBF").c_str(), 0000);
    ::chmod((served / "Books").c_str(), 0555);
  }
  ~PhoneTree() override {
    // So that the tree can go.
    for (const char *folder : {"DCIM/100APPLE", "PhotoData/UBF", "Books"})
      ::chmod((served / folder).c_str(), 0755);
  }

  // The device, as a phone whose mobile user owns the served files, or as
  // one whose files all belong to someone else (other bits count).
  void attach(bool files_are_mobiles = true) {
    std::vector<std::string> arguments = {"--afc-root", served.path()};
    if (!files_are_mobiles) {
      arguments.push_back("--mobile-uid");
      arguments.push_back(std::to_string(::geteuid() + 1));
    }
    attached = std::make_unique<AttachedDevice>(arguments);
    int status = 0;
    afc = std::make_unique<AfcConnection>(
        AFCCreateManager(attached->device(), &status));
    ASSERT_TRUE(*afc) << "status " << status;
  }

  TempDir served;
  TempDir local;
  std::unique_ptr<AttachedDevice> attached;
  std::unique_ptr<AfcConnection> afc;
};

// Read-only to mobile: its own files of mode 0444, or another owner's.
class ReadOnlyFiles : public PhoneTree,
                      public testing::WithParamInterface<bool> {};

TEST_P(ReadOnlyFiles, DownloadAloneAndInATree) {
  attach(GetParam());
  std::string copy = local / "IMG_0001.JPG";
  EXPECT_EQ(AFCGetFile(afc->get(), "/DCIM/100APPLE/IMG_0001.JPG", copy.c_str(),
                       nullptr, nullptr),
            0);
  EXPECT_EQ(entry_of(copy), entry_of(served / "DCIM/100APPLE/IMG_0001.JPG"));

  std::string tree = local / "DCIM";
  ProgressLog progress;
  EXPECT_EQ(AFCDownloadDir(afc->get(), "/DCIM", tree.c_str(),
                           &ProgressLog::record, &progress),
            0);
  EXPECT_EQ(snapshot(tree), snapshot(served / "DCIM"));
  EXPECT_EQ(progress.reports.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Owners, ReadOnlyFiles, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) {
                           return info.param ? "MobilesOwn" : "AnotherOwners";
                         });

// A folder mobile may not read ends a tree walk with its status; with a
// progress function the measuring walk meets it first, and nothing is made.
TEST_F(PhoneTree, AnUnreadableFolderEndsATreeDownloadWithPermissionDenied) {
  attach();
  std::string copy = local / "PhotoData";
  EXPECT_EQ(
      AFCDownloadDir(afc->get(), "/PhotoData", copy.c_str(), nullptr, nullptr),
      kPermissionDenied);
  EXPECT_TRUE(exists(copy + "/UBF"));
  EXPECT_FALSE(exists(copy + "/UBF/hidden.bin"));

  AFCFileInfo_t totals{};
  EXPECT_EQ(AFCGetDirectoryInfoEx(afc->get(), "/PhotoData", &totals),
            kPermissionDenied);
  std::string measured = local / "measured";
  ProgressLog progress;
  EXPECT_EQ(AFCDownloadDir(afc->get(), "/PhotoData", measured.c_str(),
                           &ProgressLog::record, &progress),
            -1);
  EXPECT_FALSE(exists(measured));
  EXPECT_TRUE(progress.reports.empty());
}

TEST_F(PhoneTree, AWriteProtectedFolderTakesNoUploadsAndLosesNothing) {
  attach();
  std::string source = local / "upload.bin";
  std::string album = local / "Album";
  EXPECT_EQ(AFCPutFile(afc->get(), source.c_str(), "/Books/new.bin", nullptr,
                       nullptr),
            kPermissionDenied);
  EXPECT_EQ(AFCMkdir(afc->get(), "/Books/Shelf"), kPermissionDenied);
  EXPECT_EQ(
      AFCUploadDir(afc->get(), album.c_str(), "/Books/Album", nullptr, nullptr),
      kPermissionDenied);
  EXPECT_EQ(AFCDeleteFile(afc->get(), "/Books/book.epub"), kPermissionDenied);
  EXPECT_EQ(snapshot(served / "Books"),
            (std::map<std::string, Entry>{
                {"book.epub", entry_of(served / "Books/book.epub")}}));

  // A read-only file in a folder mobile may change can be replaced only by
  // removing it first, as on a phone.
  ::chmod((served / "DCIM/100APPLE").c_str(), 0755);
  EXPECT_EQ(AFCPutFile(afc->get(), source.c_str(),
                       "/DCIM/100APPLE/IMG_0002.JPG", nullptr, nullptr),
            kPermissionDenied);
  EXPECT_EQ(entry_of(served / "DCIM/100APPLE/IMG_0002.JPG").size, 5000);
  EXPECT_EQ(AFCDeleteFile(afc->get(), "/DCIM/100APPLE/IMG_0002.JPG"), 0);
  EXPECT_EQ(AFCPutFile(afc->get(), source.c_str(),
                       "/DCIM/100APPLE/IMG_0002.JPG", nullptr, nullptr),
            0);
}

// A cancelled copy cleans up after itself on either side, read-only
// sources included.
TEST_F(PhoneTree, CancelledCopiesOfReadOnlyFilesCleanUp) {
  attach();
  std::string copy = local / "IMG_0001.JPG";
  ProgressLog first_chunk;
  first_chunk.cancel_at = 1;
  EXPECT_EQ(AFCGetFile(afc->get(), "/DCIM/100APPLE/IMG_0001.JPG", copy.c_str(),
                       &ProgressLog::record, &first_chunk),
            -22);
  EXPECT_FALSE(exists(copy));

  std::string tree = local / "DCIM";
  ProgressLog first_file;
  first_file.cancel_at = 1;
  EXPECT_EQ(AFCDownloadDir(afc->get(), "/DCIM", tree.c_str(),
                           &ProgressLog::record, &first_file),
            -22);
  EXPECT_EQ(snapshot(tree).size(), 2u); // 100APPLE and the one file

  std::string source = local / "upload.bin";
  ProgressLog up;
  up.cancel_at = 1;
  EXPECT_EQ(AFCPutFile(afc->get(), source.c_str(), "/DCIM/partial.bin",
                       &ProgressLog::record, &up),
            -22);
  EXPECT_FALSE(exists(served / "DCIM/partial.bin"));
}

} // namespace
} // namespace lumafex_e2e
