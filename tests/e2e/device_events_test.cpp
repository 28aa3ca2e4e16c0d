// SPDX-License-Identifier: LGPL-2.1-or-later
// Device events: a usbmuxd that starts late or restarts, a second
// device_connect, pairing, and the trip into recovery mode.
#include <optional>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "local_files.h"

namespace lumafex_e2e {
namespace {

TEST(DeviceEvents, FollowAServerThatStartsLateAndRestarts) {
  TempDir served;
  EventHost host; // listening before anything serves the socket
  std::optional<VirtualDevice> vdevice;
  vdevice.emplace(std::vector<std::string>{"--afc-root", served.path()});
  void *device = host.next(EVENT_DEVICE_CONNECT);
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(IOSConnect(device), 0);

  EXPECT_TRUE(vdevice->quit());
  EXPECT_EQ(host.next(EVENT_DEVICE_DISCONNECT), device);
  // The reference stays usable; what needs the device fails.
  EXPECT_EQ(IOSConnect(device), -1);
  int status = 0;
  EXPECT_EQ(AFCCreateManager(device, &status), nullptr);
  EXPECT_NE(status, 0);

  vdevice.emplace(std::vector<std::string>{"--afc-root", served.path()});
  EXPECT_EQ(host.next(EVENT_DEVICE_CONNECT), device); // the same object
  EXPECT_EQ(IOSConnect(device), 0);
  AfcConnection afc(AFCCreateManager(device, &status));
  EXPECT_TRUE(afc) << "status " << status;
  EXPECT_EQ(host.stop(), 0);
}

TEST(DeviceEvents, AReattachedDeviceIsTheSameObjectAndWorksAfresh) {
  TempDir served;
  AttachedDevice attached({"--afc-root", served.path()});
  void *device = attached.device();
  ASSERT_EQ(IOSConnect(device), 0); // connected, session open

  // Nothing is asked of the device while it is away: what it had open
  // belongs to the earlier attachment all the same.
  EXPECT_EQ(attached.vdevice().command("detach"), "ok");
  EXPECT_EQ(attached.host().next(EVENT_DEVICE_DISCONNECT), device);
  EXPECT_EQ(attached.vdevice().command("attach"), "ok");
  EXPECT_EQ(attached.host().next(EVENT_DEVICE_CONNECT), device);

  int status = 0;
  AfcConnection afc(AFCCreateManager(device, &status));
  EXPECT_TRUE(afc) << "status " << status;
  EXPECT_EQ(IOSConnect(device), 0);
}

TEST(DeviceEvents, ReachASecondDeviceConnect) {
  TempDir served;
  VirtualDevice vdevice({"--afc-root", served.path()});
  void *first = nullptr;
  {
    EventHost host;
    first = host.next(EVENT_DEVICE_CONNECT);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(host.stop(), 0);
  }
  EventHost again;
  EXPECT_EQ(again.next(EVENT_DEVICE_CONNECT), first);
  EXPECT_EQ(vdevice.command("detach"), "ok");
  EXPECT_EQ(again.next(EVENT_DEVICE_DISCONNECT), first);
  EXPECT_EQ(again.stop(), 0);
}

TEST(DeviceEvents, PairingReportsTheDeviceAsConnectedAgain) {
  TempDir served;
  AttachedDevice attached({"--afc-root", served.path(), "--unpaired"});
  EXPECT_EQ(IOSConnect(attached.device()), -1); // the trust alert is up
  EXPECT_EQ(IOSConnect(attached.device()), -1); // the user trusted: pairs
  EXPECT_EQ(attached.host().next(EVENT_DEVICE_CONNECT), attached.device());
}

TEST(DeviceEvents, EnteringRecoveryDetachesTheDevice) {
  TempDir served;
  AttachedDevice attached({"--afc-root", served.path()});
  EXPECT_EQ(intorecovery(attached.device()), 0);
  EXPECT_EQ(attached.host().next(EVENT_DEVICE_DISCONNECT), attached.device());
}

// Over a phone's link the reply is still on its way when the device has
// decided to leave; it must reach the host before the device drops off,
// and a request the device accepted is a success.
TEST(DeviceEvents, EnteringRecoveryOverAPhonesLinkIsAnsweredFirst) {
  TempDir served;
  AttachedDevice attached({"--afc-root", served.path(), "--link", "usb2"});
  EXPECT_EQ(intorecovery(attached.device()), 0);
  EXPECT_EQ(attached.host().next(EVENT_DEVICE_DISCONNECT), attached.device());
}

} // namespace
} // namespace lumafex_e2e
