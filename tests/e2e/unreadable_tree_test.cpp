// SPDX-License-Identifier: LGPL-2.1-or-later
// A device tree with a directory the phone's user may not read: afcd
// answers its listing with PERM_DENIED (10), whoever runs the virtual
// device. The tree calls report it instead of a wrong total or a
// silently short copy.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "local_files.h"

namespace lumafex_e2e {
namespace {

class UnreadableDirectory : public testing::Test {
protected:
  UnreadableDirectory() {
    write_pattern_file(served / "Album/one.jpg", 1000, 1);
    write_pattern_file(served / "Album/Private/secret.jpg", 1000, 2);
    ::chmod((served / "Album/Private").c_str(), 0300);
  }
  ~UnreadableDirectory() override {
    ::chmod((served / "Album/Private").c_str(), 0755); // so it can go
  }
  TempDir served;
  TempDir local;
};

TEST_F(UnreadableDirectory, TreeCallsReportPermissionDenied) {
  AttachedDevice attached({"--afc-root", served.path()});
  int status = 0;
  AfcConnection afc(AFCCreateManager(attached.device(), &status));
  ASSERT_TRUE(afc) << "status " << status;

  AFCFileInfo_t totals{};
  int measured = AFCGetDirectoryInfoEx(afc.get(), "/Album", &totals);
  int downloaded = AFCDownloadDir(afc.get(), "/Album", (local / "copy").c_str(),
                                  nullptr, nullptr);
  EXPECT_EQ(measured, 10);
  EXPECT_EQ(downloaded, 10);
  EXPECT_FALSE(exists(local / "copy/Private/secret.jpg"));
}

} // namespace
} // namespace lumafex_e2e
