// SPDX-License-Identifier: LGPL-2.1-or-later
// Tree uploads with files made ahead and closes answered later: what a
// full device, a failing write, a cancel and a cut link leave on the
// device. Every file before the failure in walk order is whole, the
// failing one keeps what was written of it, the new names after it are
// gone, and an existing file after it is never emptied.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "device_files.h"
#include "e2e_support.h"
#include "local_files.h"

namespace lumafex_e2e {
namespace {

constexpr int64_t kFileSize = 30000;
constexpr int kFiles = 12;
// The walk's position of the name that is on the device already.
constexpr size_t kExisting = 8;

struct Ending {
  const char *name;
  std::vector<std::string> faults;
  int stop_at_report;    // the progress function stops the copy there; 0 never
  size_t failing;        // the first file in walk order not copied whole
  int result;            // 0: any failure (a cut link)
  int64_t failing_keeps; // bytes of the failing file left; -1 none
};

class UploadEnding : public ::testing::TestWithParam<Ending> {};

TEST_P(UploadEnding, LeavesWholeFilesBeforeItAndNoNewOneAfter) {
  const Ending &ending = GetParam();
  TempDir local;
  TempDir served;
  for (int i = 0; i < kFiles; ++i)
    write_pattern_file(local / ("t/f" + std::to_string(i)), kFileSize, i);
  const std::vector<std::string> order = walk_order(local / "t");
  const std::string existing = served / ("up/" + order[kExisting]);
  write_pattern_file(existing, 1000, 99);
  const Entry old_existing = entry_of(existing);

  AttachedDevice attached(serving(served.path(), ending.faults));
  int status = 0;
  AfcConnection afc(AFCCreateManager(attached.device(), &status));
  ASSERT_TRUE(afc) << "status " << status;

  struct Reports {
    int stop_at;
    int count = 0;
    static int after_file(long long, long long, void *context) {
      auto *reports = static_cast<Reports *>(context);
      return ++reports->count == reports->stop_at ? 1 : 0;
    }
  } reports{ending.stop_at_report};
  const std::string source = local / "t";
  const int result = AFCUploadDir(afc.get(), source.c_str(), "/up",
                                  &Reports::after_file, &reports);
  if (ending.result != 0)
    EXPECT_EQ(result, ending.result);
  else
    EXPECT_NE(result, 0);
  const bool cut = ending.result == 0;
  // Each file is reported once it is whole on the device, in walk order.
  if (cut)
    EXPECT_LE(reports.count, static_cast<int>(ending.failing));
  else
    EXPECT_EQ(reports.count, static_cast<int>(ending.failing));

  for (size_t i = 0; i < order.size(); ++i) {
    SCOPED_TRACE(order[i]);
    const std::string copy = served / ("up/" + order[i]);
    const std::string original = source + "/" + order[i];
    const size_t whole =
        cut ? static_cast<size_t>(reports.count) : ending.failing;
    if (i < whole) {
      EXPECT_EQ(entry_of(copy), entry_of(original));
    } else if (i == ending.failing && ending.failing_keeps >= 0) {
      EXPECT_EQ(read_file(copy),
                read_file(original).substr(0, ending.failing_keeps));
    } else if (i == kExisting) {
      EXPECT_EQ(entry_of(copy), old_existing); // never emptied
    } else if (!cut && i >= ending.failing) {
      EXPECT_FALSE(exists(copy));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Endings, UploadEnding,
    ::testing::Values(
        // The device fills up in the fifth file, or in the eleventh, after
        // the existing file was overwritten in its turn.
        Ending{"full_device", {"full-after-bytes=121234"}, 0, 4, 18, 1234},
        Ending{"full_device_after_an_overwrite",
               {"full-after-bytes=301234"},
               0,
               10,
               18,
               1234},
        // Every write fails: the first file stays as its open made it.
        Ending{"failing_writes", {"afc-error=FILE_WRITE:5"}, 0, 0, 5, 0},
        Ending{"cancel", {}, 4, 4, -22, -1},
        // The link is cut in the fifth file: what was reported is whole,
        // and the existing file is untouched.
        Ending{"cut_link", {"drop-after-bytes=121234"}, 0, 4, 0, -1}),
    [](const auto &info) { return std::string(info.param.name); });

// A local file that is gone when the walk comes to it ends the upload with
// -1, and the files made ahead for it and after it are removed: the
// existing name waits for every file before it, so the first report comes
// before the files after it are made ahead.
TEST(UploadInFlight, FilesMadeAheadAreRemovedWhenTheWalkStopsShortOfThem) {
  TempDir local;
  TempDir served;
  for (int i = 0; i < kFiles; ++i)
    write_pattern_file(local / ("t/f" + std::to_string(i)), kFileSize, i);
  const std::vector<std::string> order = walk_order(local / "t");
  write_pattern_file(served / ("up/" + order[kExisting]), 1000, 99);
  AttachedDevice attached({"--afc-root", served.path()});
  int status = 0;
  AfcConnection afc(AFCCreateManager(attached.device(), &status));
  ASSERT_TRUE(afc) << "status " << status;

  const size_t gone = kExisting + 2;
  struct Vanishing {
    std::string path;
    static int after_file(long long, long long, void *context) {
      unlink(static_cast<Vanishing *>(context)->path.c_str());
      return 0;
    }
  } vanishing{local / ("t/" + order[gone])};
  const std::string source = local / "t";
  EXPECT_EQ(AFCUploadDir(afc.get(), source.c_str(), "/up",
                         &Vanishing::after_file, &vanishing),
            -1);
  for (size_t i = 0; i < order.size(); ++i) {
    SCOPED_TRACE(order[i]);
    const std::string copy = served / ("up/" + order[i]);
    if (i < gone)
      EXPECT_EQ(entry_of(copy), entry_of(source + "/" + order[i]));
    else
      EXPECT_FALSE(exists(copy));
  }
  EXPECT_EQ(files_held_after_a_request(attached, afc.get(), served.path()), 0);
}

// With nothing in the way every file arrives, the existing one overwritten
// in its turn, and the device holds none of them open.
TEST(UploadInFlight, OverwritesAnExistingFileAndCopiesTheRest) {
  TempDir local;
  TempDir served;
  for (int i = 0; i < kFiles; ++i)
    write_pattern_file(local / ("t/f" + std::to_string(i)), kFileSize + i, i);
  write_pattern_file(local / "t/d/g", 5, 20);
  const std::vector<std::string> order = walk_order(local / "t");
  write_pattern_file(served / ("up/" + order[kExisting]), 100000, 99);
  AttachedDevice attached({"--afc-root", served.path()});
  int status = 0;
  AfcConnection afc(AFCCreateManager(attached.device(), &status));
  ASSERT_TRUE(afc) << "status " << status;

  const std::string source = local / "t";
  ASSERT_EQ(AFCUploadDir(afc.get(), source.c_str(), "/up", nullptr, nullptr),
            0);
  EXPECT_EQ(snapshot(served / "up"), snapshot(source));
  EXPECT_EQ(files_held_after_a_request(attached, afc.get(), served.path()), 0);
}

} // namespace
} // namespace lumafex_e2e
