// SPDX-License-Identifier: LGPL-2.1-or-later
// Whole trees up to the device and back again.
#include <gtest/gtest.h>

#include "e2e_support.h"
#include "local_files.h"

namespace lumafex_e2e {
namespace {

TEST(TreeCopy, UploadsATreeAndDownloadsItBackUnchanged) {
  TempDir served;
  TempDir local;
  std::string tree = local / "Album";
  write_pattern_file(tree + "/Ünïcødé/日本語.txt", 5000, 1);
  write_pattern_file(tree + "/Ünïcødé/emoji 😀 name.bin", 131073, 2);
  write_pattern_file(tree + "/with space/.dot", 0, 3);
  write_pattern_file(tree + "/big.bin", 2 * 131072 + 7, 4);
  make_directories(tree + "/empty");
  make_directories(tree + "/nested/empty too");
  std::string deep = tree + "/deep";
  for (int level = 0; level < 50; ++level)
    deep += "/d" + std::to_string(level);
  write_pattern_file(deep + "/bottom.txt", 50, 5);

  AttachedDevice attached({"--afc-root", served.path()});
  int status = 0;
  AfcConnection afc(AFCCreateManager(attached.device(), &status));
  ASSERT_TRUE(afc) << "status " << status;

  ProgressLog up;
  ASSERT_EQ(AFCUploadDir(afc.get(), tree.c_str(), "/Album",
                         &ProgressLog::record, &up),
            0);
  EXPECT_EQ(snapshot(served / "Album"), snapshot(tree));
  TreeTotals totals = totals_of(tree);
  ASSERT_EQ(up.reports.size(), totals.files);
  EXPECT_EQ(up.reports.back(), Report(totals.bytes, totals.bytes));

  std::string back = local / "Album again";
  ASSERT_EQ(
      AFCDownloadDir(afc.get(), "/Album/", back.c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(snapshot(back), snapshot(tree));
}

} // namespace
} // namespace lumafex_e2e
