// SPDX-License-Identifier: LGPL-2.1-or-later
// What a device that has come and gone leaves behind: a long-running host
// sees many devices, each used and then unplugged, and must not keep a
// socket for every one of them.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "local_files.h"

namespace lumafex_e2e {
namespace {

constexpr int kDevices = 1000;
// Descriptors this process may hold beyond its count after the first
// device, from libusbmuxd's own event connection coming and going; each
// device that kept its lockdown socket would add one more for good.
constexpr int kMargin = 3;

TEST(DetachRelease, DescriptorsStayFlatOverAThousandDevices) {
  TempDir served;
  // Unpaired, so that no keys are made for a thousand devices: the
  // lockdown connection a file operation opens is what a device holds
  // between calls, paired or not.
  VirtualDevice vdevice({"--afc-root", served.path(), "--udid", "flat",
                         "--devices", std::to_string(kDevices), "--detached",
                         "--unpaired"});
  EventHost host;
  void *first = nullptr;
  int baseline = 0;
  int most_after_detach = 0;
  int most_while_attached = 0;
  for (int i = 1; i <= kDevices; ++i) {
    std::string udid = "flat-" + std::to_string(i);
    ASSERT_EQ(vdevice.command("attach " + udid), "ok");
    void *device = host.next(EVENT_DEVICE_CONNECT);
    ASSERT_NE(device, nullptr) << udid;
    // Without a pairing the service start is refused, and the library
    // keeps the lockdown connection it opened for the next call.
    int status = 0;
    AfcConnection afc(AFCCreateManager(device, &status));
    most_while_attached = std::max(most_while_attached, open_descriptors());
    ASSERT_EQ(vdevice.command("detach " + udid), "ok");
    ASSERT_EQ(host.next(EVENT_DEVICE_DISCONNECT), device) << udid;
    int after = open_descriptors();
    if (i == 1) {
      first = device;
      baseline = after;
    }
    most_after_detach = std::max(most_after_detach, after);
  }
  EXPECT_GT(most_while_attached, baseline)
      << "a device held no descriptor while attached, so none could leak";
  EXPECT_LE(most_after_detach, baseline + kMargin)
      << "descriptors after the first device: " << baseline;

  // Released is not forgotten: the first device comes back as the same
  // object (DeviceEvents shows that it then works afresh).
  ASSERT_EQ(vdevice.command("attach flat-1"), "ok");
  EXPECT_EQ(host.next(EVENT_DEVICE_CONNECT), first);
  EXPECT_EQ(host.stop(), 0);
}

} // namespace
} // namespace lumafex_e2e
