// SPDX-License-Identifier: LGPL-2.1-or-later
// A copy either reaches the disk whole or fails: a device file cut short
// while it is copied, a size that is not a number, a close the device
// refuses, and the links a device tree holds.
#include <limits.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "local_files.h"

namespace lumafex_e2e {
namespace {

std::string link_target(const std::string &path) {
  char target[PATH_MAX];
  ssize_t length = readlink(path.c_str(), target, sizeof target);
  return length < 0 ? std::string() : std::string(target, length);
}

TEST(Integrity, AFileCutShortDuringItsDownloadFails) {
  TempDir served;
  TempDir local;
  const std::string source = served / "growing.log";
  write_pattern_file(source, 4 << 20, 1);
  AttachedDevice attached({"--afc-root", served.path()});
  int status = 0;
  AfcConnection afc(AFCCreateManager(attached.device(), &status));
  ASSERT_TRUE(afc) << "status " << status;

  // After the first chunk the file on the device shrinks to 1 MiB.
  struct Cut {
    std::string path;
    bool done = false;
    static int after_chunk(long long, long long, void *context) {
      auto *cut = static_cast<Cut *>(context);
      if (!cut->done && truncate(cut->path.c_str(), 1 << 20) == 0)
        cut->done = true;
      return 0;
    }
  } cut{source};
  const std::string copy = local / "growing.log";
  const std::string original = local / "original";
  write_pattern_file(original, 4 << 20, 1);
  EXPECT_EQ(AFCGetFile(afc.get(), "/growing.log", copy.c_str(),
                       &Cut::after_chunk, &cut),
            -1);
  ASSERT_TRUE(cut.done);
  // What did arrive is kept, as after any failure part-way: the file's
  // bytes in order (the device may have sent some read ahead before the
  // cut), and no more than the file held.
  const std::string arrived = read_file(copy);
  EXPECT_GE(arrived.size(), 1u << 20);
  EXPECT_LT(arrived.size(), 4u << 20);
  EXPECT_TRUE(arrived == read_file(original).substr(0, arrived.size()));
}

// A device whose "st_size" is not a number gives no size: the copies fail,
// and a local file of the name keeps what it held.
class SizeText : public ::testing::TestWithParam<const char *> {};

TEST_P(SizeText, ThatIsNotANumberFailsTheCopies) {
  TempDir served;
  TempDir local;
  write_pattern_file(served / "tree/photo.jpg", 300000, 6);
  AttachedDevice attached({"--afc-root", served.path(), "--fault",
                           std::string("size-text=") + GetParam()});
  int status = 0;
  AfcConnection afc(AFCCreateManager(attached.device(), &status));
  ASSERT_TRUE(afc) << "status " << status;

  write_pattern_file(local / "photo.jpg", 10, 7);
  const Entry before = entry_of(local / "photo.jpg");
  EXPECT_EQ(AFCGetFile(afc.get(), "/tree/photo.jpg",
                       (local / "photo.jpg").c_str(), nullptr, nullptr),
            -1);
  EXPECT_EQ(entry_of(local / "photo.jpg"), before);
  const std::string copy = local / "copy";
  EXPECT_EQ(AFCDownloadDir(afc.get(), "/tree", copy.c_str(), nullptr, nullptr),
            -1);
  EXPECT_FALSE(exists(copy + "/photo.jpg"));
}

INSTANTIATE_TEST_SUITE_P(Integrity, SizeText,
                         ::testing::Values("-1", "12abc", ""),
                         [](const auto &info) {
                           const std::string text = info.param;
                           return text == "-1"      ? std::string("Negative")
                                  : text == "12abc" ? std::string("WithLetters")
                                                    : std::string("Empty");
                         });

// A refused close means a written file may not all be on the device,
// however little was written (an empty file too: it was made or emptied);
// a file read from has every byte by then.
class RefusedClose : public ::testing::TestWithParam<int64_t> {};

TEST_P(RefusedClose, FailsAnUploadNotADownload) {
  TempDir served;
  TempDir local;
  write_pattern_file(served / "there.bin", GetParam(), 2);
  write_pattern_file(local / "up.bin", GetParam(), 3);
  AttachedDevice attached(
      {"--afc-root", served.path(), "--fault", "afc-error=FILE_CLOSE:7"});
  int status = 0;
  AfcConnection afc(AFCCreateManager(attached.device(), &status));
  ASSERT_TRUE(afc) << "status " << status;

  const std::string up = local / "up.bin";
  EXPECT_EQ(AFCPutFile(afc.get(), up.c_str(), "/up.bin", nullptr, nullptr), 7);
  const std::string down = local / "there.bin";
  EXPECT_EQ(AFCGetFile(afc.get(), "/there.bin", down.c_str(), nullptr, nullptr),
            0);
  EXPECT_EQ(entry_of(down), entry_of(served / "there.bin"));
}

INSTANTIATE_TEST_SUITE_P(Integrity, RefusedClose,
                         ::testing::Values(0, 1, 300000), [](const auto &info) {
                           return "Bytes" + std::to_string(info.param);
                         });

// A file that grows on the device while it is downloaded is longer than
// its size said: the copy fails rather than keep the old length. Whole
// numbers of requests (1 MiB) are the sizes where the last read the host
// sent ahead ends exactly at the old size.
class GrowingFile : public ::testing::TestWithParam<int64_t> {};

TEST_P(GrowingFile, FailsItsDownload) {
  TempDir served;
  TempDir local;
  const std::string path = served / "growing.bin";
  write_pattern_file(path, GetParam(), 4);
  AttachedDevice attached({"--afc-root", served.path()});
  int status = 0;
  AfcConnection afc(AFCCreateManager(attached.device(), &status));
  ASSERT_TRUE(afc) << "status " << status;

  struct Growth {
    std::string path;
    int reports = 0;
    static int on_report(long long, long long, void *context) {
      auto *growth = static_cast<Growth *>(context);
      if (++growth->reports == 1)
        std::ofstream(growth->path, std::ios::binary | std::ios::app)
            << std::string(1000, 'g');
      return 0;
    }
  } growth{path};
  const std::string down = local / "growing.bin";
  EXPECT_EQ(AFCGetFile(afc.get(), "/growing.bin", down.c_str(),
                       &Growth::on_report, &growth),
            -1);
  EXPECT_GE(growth.reports, 1);
}

INSTANTIATE_TEST_SUITE_P(Integrity, GrowingFile,
                         ::testing::Values(2 << 20, (2 << 20) + 5, 3 << 20),
                         [](const auto &info) {
                           return "Bytes" + std::to_string(info.param);
                         });

TEST(Integrity, ADownloadMakesTheLinksThatStayInsideAndGoesOn) {
  TempDir served;
  TempDir local;
  write_pattern_file(served / "tree/d/f.txt", 5000, 4);
  write_pattern_file(served / "tree/z.txt", 100, 5);
  const std::pair<const char *, const char *> links[] = {
      {"to_dir", "d"},
      {"to_file", "d/f.txt"},
      {"absolute", "/etc"},
      {"up", "../tree/z.txt"},
      {"dangling", "nowhere"}};
  for (const auto &[name, target] : links)
    ASSERT_EQ(symlink(target, (served / "tree/" + name).c_str()), 0) << name;
  AttachedDevice attached({"--afc-root", served.path()});
  int status = 0;
  AfcConnection afc(AFCCreateManager(attached.device(), &status));
  ASSERT_TRUE(afc) << "status " << status;

  const std::string copy = local / "copy";
  ProgressLog progress;
  ASSERT_EQ(AFCDownloadDir(afc.get(), "/tree", copy.c_str(),
                           &ProgressLog::record, &progress),
            0);
  EXPECT_EQ(link_target(copy + "/to_dir"), "d");
  EXPECT_EQ(link_target(copy + "/to_file"), "d/f.txt");
  EXPECT_EQ(link_target(copy + "/dangling"), "nowhere");
  EXPECT_FALSE(exists(copy + "/absolute"));
  EXPECT_FALSE(exists(copy + "/up"));
  EXPECT_EQ(entry_of(copy + "/d/f.txt"), entry_of(served / "tree/d/f.txt"));
  EXPECT_EQ(entry_of(copy + "/z.txt"), entry_of(served / "tree/z.txt"));
  // Every file and link counted, as the measuring walk counted them.
  ASSERT_EQ(progress.reports.size(), 7u);
  EXPECT_EQ(progress.reports.back().first, progress.reports.back().second);
}

} // namespace
} // namespace lumafex_e2e
