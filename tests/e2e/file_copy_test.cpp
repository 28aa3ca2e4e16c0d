// SPDX-License-Identifier: LGPL-2.1-or-later
// Single files both ways, cancellation, file information and path
// operations, over the real AFC protocol.
#include <time.h>

#include <optional>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "local_files.h"

namespace lumafex_e2e {
namespace {

constexpr long long kChunk = 131072;

// One device and one AFC connection for a test.
class AfcTest : public testing::Test {
protected:
  void SetUp() override {
    attached_ = std::make_unique<AttachedDevice>(
        std::vector<std::string>{"--afc-root", served_.path()});
    int status = 0;
    afc_ = std::make_unique<AfcConnection>(
        AFCCreateManager(attached_->device(), &status));
    ASSERT_TRUE(*afc_) << "status " << status;
  }
  void *afc() const { return afc_->get(); }

  TempDir served_;
  TempDir local_;
  std::unique_ptr<AttachedDevice> attached_;
  std::unique_ptr<AfcConnection> afc_;
};

void expect_chunked_reports(const ProgressLog &progress, long long size) {
  size_t chunks = static_cast<size_t>((size + kChunk - 1) / kChunk);
  ASSERT_EQ(progress.reports.size(), chunks);
  for (size_t i = 0; i < chunks; ++i) {
    long long done = std::min(size, static_cast<long long>(i + 1) * kChunk);
    EXPECT_EQ(progress.reports[i], Report(done, size)) << i;
  }
}

class FileCopy : public AfcTest,
                 public testing::WithParamInterface<long long> {};

TEST_P(FileCopy, UploadsAndDownloadsByteForByte) {
  long long size = GetParam();
  std::string source = local_ / "source.bin";
  write_pattern_file(source, size, 11);
  ProgressLog up;
  ASSERT_EQ(AFCPutFile(afc(), source.c_str(), "/uploaded.bin",
                       &ProgressLog::record, &up),
            0);
  EXPECT_EQ(entry_of(served_ / "uploaded.bin"), entry_of(source));
  expect_chunked_reports(up, size);

  write_pattern_file(served_ / "served.bin", size, 12);
  std::string destination = local_ / "downloaded.bin";
  ProgressLog down;
  ASSERT_EQ(AFCGetFile(afc(), "/served.bin", destination.c_str(),
                       &ProgressLog::record, &down),
            0);
  EXPECT_EQ(entry_of(destination), entry_of(served_ / "served.bin"));
  expect_chunked_reports(down, size);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FileCopy,
                         testing::Values(0, kChunk, 300000, 64LL << 20),
                         [](const testing::TestParamInfo<long long> &info) {
                           return "Bytes" + std::to_string(info.param);
                         });

TEST_F(AfcTest, CancellingACopyDeletesItsDestination) {
  std::string source = local_ / "source.bin";
  write_pattern_file(source, 300000, 21);
  write_pattern_file(served_ / "served.bin", 300000, 22);
  std::string destination = local_ / "downloaded.bin";

  ProgressLog up;
  up.cancel_at = 1;
  EXPECT_EQ(AFCPutFile(afc(), source.c_str(), "/uploaded.bin",
                       &ProgressLog::record, &up),
            -22);
  EXPECT_FALSE(exists(served_ / "uploaded.bin"));

  ProgressLog down;
  down.cancel_at = 3; // on the last chunk: the complete copy goes too
  EXPECT_EQ(AFCGetFile(afc(), "/served.bin", destination.c_str(),
                       &ProgressLog::record, &down),
            -22);
  EXPECT_FALSE(exists(destination));
}

TEST_F(AfcTest, DescribesOneObject) {
  write_pattern_file(served_ / "photo.jpg", 4321, 31);
  set_age(served_ / "photo.jpg", 3600);
  make_directories(served_ / "folder");

  AFCFileInfo_t info{};
  ASSERT_EQ(AFCGetFileInfoEx(afc(), "/photo.jpg", &info), 0);
  EXPECT_EQ(info.size, 4321);
  EXPECT_STREQ(info.ifmt, "S_IFREG");
  long long seconds = atoll(info.timestamp) / 1000000000;
  EXPECT_NEAR(static_cast<double>(seconds),
              static_cast<double>(time(nullptr) - 3600), 60);

  ASSERT_EQ(AFCGetFileInfoEx(afc(), "/folder", &info), 0);
  EXPECT_STREQ(info.ifmt, "S_IFDIR");

  // The device's own AFC status comes through: 8, object not found.
  info.size = 99;
  EXPECT_EQ(AFCGetFileInfoEx(afc(), "/missing", &info), 8);
  EXPECT_EQ(info.size, 0);
}

struct PathCase {
  const char *name;
  bool make; // AFCMkdir, else AFCDeleteFile
  const char *path;
  std::optional<int> status; // nothing: any failure
  bool exists_after;
};

void PrintTo(const PathCase &c, std::ostream *out) { *out << c.name; }

class PathOperation : public AfcTest,
                      public testing::WithParamInterface<PathCase> {};

TEST_P(PathOperation, ChangesTheDeviceTree) {
  const PathCase &c = GetParam();
  write_pattern_file(served_ / "plain.txt", 10, 41);
  make_directories(served_ / "empty");
  write_pattern_file(served_ / "full/inside.txt", 10, 42);

  int status = c.make ? AFCMkdir(afc(), c.path) : AFCDeleteFile(afc(), c.path);
  if (c.status)
    EXPECT_EQ(status, *c.status);
  else
    EXPECT_NE(status, 0);
  EXPECT_EQ(exists(served_.path() + c.path), c.exists_after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PathOperation,
    testing::Values(PathCase{"MakeNew", true, "/made", 0, true},
                    PathCase{"RemoveFile", false, "/plain.txt", 0, false},
                    PathCase{"RemoveEmptyDirectory", false, "/empty", 0, false},
                    PathCase{"RemoveMissing", false, "/missing", 8, false},
                    PathCase{"RemoveFullDirectory", false, "/full",
                             std::nullopt, true}),
    [](const testing::TestParamInfo<PathCase> &info) {
      return std::string(info.param.name);
    });

} // namespace
} // namespace lumafex_e2e
