// SPDX-License-Identifier: LGPL-2.1-or-later
// The registry of normal-mode device objects: one object per device and
// link for the life of the process, and attachments told apart by usbmuxd's
// handle, so that a late event of an earlier attachment changes nothing.
#include <gtest/gtest.h>

#include "device_registry.h"

namespace lumafex::imobiledevice {
namespace {

TEST(DeviceRegistry, OneObjectPerDeviceAndLink) {
  am_device *usb = device_for("registry-one", Link::usb);
  EXPECT_EQ(device_for("registry-one", Link::usb), usb);
  am_device *wifi = device_for("registry-one", Link::wifi);
  EXPECT_NE(wifi, usb);
  EXPECT_NE(device_for("registry-two", Link::usb), usb);
  EXPECT_EQ(usb->udid, "registry-one");
  EXPECT_EQ(usb->link, Link::usb);
  EXPECT_EQ(wifi->link, Link::wifi);
  EXPECT_FALSE(usb->attached);
}

TEST(DeviceRegistry, ALateDetachOfAnEarlierAttachmentLeavesTheDeviceAttached) {
  am_device &device = *device_for("registry-late-detach", Link::usb);
  note_attached(device, 1);
  EXPECT_TRUE(device.attached);
  EXPECT_EQ(device.attachment, 1u);
  // Every subscription hears the same event.
  note_attached(device, 1);
  EXPECT_EQ(device.attachment, 1u);

  note_attached(device, 2); // attached again before the removal came
  EXPECT_EQ(device.mux_handle, 2u);
  EXPECT_EQ(device.attachment, 2u);
  EXPECT_FALSE(note_detached(device, 1));
  EXPECT_TRUE(device.attached);
  EXPECT_EQ(device.mux_handle, 2u);

  EXPECT_TRUE(note_detached(device, 2));
  EXPECT_FALSE(device.attached);
  EXPECT_FALSE(note_detached(device, 2)); // heard by a second subscription

  note_attached(device, 2); // usbmuxd may hand out a handle again
  EXPECT_TRUE(device.attached);
  EXPECT_EQ(device.attachment, 3u);
}

TEST(DeviceRegistry, APairingCountsOnce) {
  am_device &device = *device_for("registry-paired", Link::usb);
  uint64_t before = device.pairings;
  note_paired(device);
  EXPECT_EQ(device.pairings, before + 1);
}

TEST(DeviceRegistry, ADetachedDeviceGivesUpWhatItHeld) {
  am_device &device = *device_for("registry-release", Link::usb);
  note_attached(device, 7);
  device.session_open = true;
  device.session_id = "session";
  device.host_id = "host";
  device.product_version = 0x0f0401;

  // Attached, it keeps its state.
  release_if_idle(device);
  EXPECT_TRUE(device.session_open);

  ASSERT_TRUE(note_detached(device, 7));
  {
    // An operation is running: it releases the state itself when it ends.
    std::lock_guard<std::mutex> running(device.operation);
    release_if_idle(device);
    EXPECT_TRUE(device.session_open);
  }
  release_if_idle(device);
  EXPECT_FALSE(device.session_open);
  EXPECT_EQ(device.session_id, "");
  EXPECT_FALSE(device.host_id.has_value());
  EXPECT_EQ(device.product_version, 0);
  EXPECT_EQ(device.idevice, nullptr);
  EXPECT_EQ(device.lockdown, nullptr);
}

} // namespace
} // namespace lumafex::imobiledevice
