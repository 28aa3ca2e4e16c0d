// SPDX-License-Identifier: LGPL-2.1-or-later
// The host's typical road: a device attaches, a folder is measured and
// copied to the local disk, the connection is closed, the device detaches,
// and the host stops the run loop.
#include <gtest/gtest.h>

#include "e2e_support.h"
#include "local_files.h"

namespace lumafex_e2e {
namespace {

TEST(TypicalRoad, MeasuresAndDownloadsAFolderBetweenAttachAndDetach) {
  TempDir served;
  std::string tree = served / "DCIM";
  write_pattern_file(tree + "/100APPLE/IMG_0001.JPG", 300000, 1);
  write_pattern_file(tree + "/100APPLE/IMG_0002.JPG", 131072, 2);
  write_pattern_file(tree + "/100APPLE/.hidden", 17, 3);
  write_pattern_file(tree + "/empty.txt", 0, 4);
  write_pattern_file(tree + "/a/b/c/deep.bin", 1000001, 5);
  make_directories(tree + "/empty-folder");
  TempDir local;

  VirtualDevice vdevice({"--afc-root", served.path()});
  EventHost host;
  void *device = host.next(EVENT_DEVICE_CONNECT);
  ASSERT_NE(device, nullptr);
  ASSERT_TRUE(host.events().front().on_connect_thread);

  int status = 0;
  AfcConnection afc(AFCCreateManager(device, &status));
  ASSERT_TRUE(afc) << "status " << status;

  AFCFileInfo_t totals{};
  ASSERT_EQ(AFCGetDirectoryInfoEx(afc.get(), "/DCIM", &totals), 0);
  TreeTotals expected = totals_of(tree);
  EXPECT_EQ(totals.size, expected.bytes);
  EXPECT_EQ(totals.file_count, expected.files);
  EXPECT_EQ(totals.dir_count, expected.directories);

  ProgressLog progress;
  std::string copy = local / "DCIM";
  ASSERT_EQ(AFCDownloadDir(afc.get(), "/DCIM", copy.c_str(),
                           &ProgressLog::record, &progress),
            0);
  EXPECT_EQ(snapshot(copy), snapshot(tree));
  ASSERT_EQ(progress.reports.size(), expected.files);
  EXPECT_EQ(progress.reports.back(), Report(expected.bytes, expected.bytes));

  afc.close();

  EXPECT_EQ(vdevice.command("detach"), "ok");
  EXPECT_EQ(host.next(EVENT_DEVICE_DISCONNECT), device);
  EXPECT_EQ(host.stop(), 0);
  for (const DeviceEvent &event : host.events())
    EXPECT_TRUE(event.on_connect_thread) << "event " << event.code;
}

} // namespace
} // namespace lumafex_e2e
