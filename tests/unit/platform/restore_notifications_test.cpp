// SPDX-License-Identifier: LGPL-2.1-or-later
// The production back end's recovery- and DFU-mode notifications, over a
// stand-in for libirecovery's event subscription: a test can then report
// what libusb is documented to report in its races (one arrival twice, a
// removal whose arrival never came) and see what the host hears.
#include <gtest/gtest.h>

#include <libirecovery.h>

#include <string>
#include <vector>

#include "CoreFoundation.h"
#include "MobileDevice.h"
#include "corefoundation/run_loop_post.h"

namespace {

irecv_device_event_cb_t subscribed_callback = nullptr;
void *subscribed_data = nullptr;

std::vector<std::string> heard;
void heard_dfu_connect(am_recovery_device *) { heard.push_back("dfu+"); }
void heard_recovery_connect(am_recovery_device *) {
  heard.push_back("recovery+");
}
void heard_dfu_disconnect(am_recovery_device *) { heard.push_back("dfu-"); }
void heard_recovery_disconnect(am_recovery_device *) {
  heard.push_back("recovery-");
}

} // namespace

// Takes the place of libirecovery's for the back end linked into this test.
extern "C" irecv_error_t
irecv_device_event_subscribe(irecv_device_event_context_t *context,
                             irecv_device_event_cb_t callback,
                             void *user_data) {
  subscribed_callback = callback;
  subscribed_data = user_data;
  *context = nullptr;
  return IRECV_E_SUCCESS;
}

namespace {

void report(irecv_device_event_type type, irecv_mode mode, uint64_t ecid) {
  irecv_device_info info{};
  info.ecid = ecid;
  info.cpid = 0x8010;
  info.bdid = 0x08;
  irecv_device_event_t event{type, mode, &info};
  subscribed_callback(&event, subscribed_data);
}

// Runs what the reports posted to this thread's run loop.
void deliver() {
  CFRunLoopRef loop = CFRunLoopGetCurrent();
  lumafex::cf::post(loop, [loop] { CFRunLoopStop(loop); });
  CFRunLoopRun();
}

TEST(RestoreNotifications, TheHostHearsOfEachChangeOnce) {
  ASSERT_EQ(AMRestoreRegisterForDeviceNotifications(
                heard_dfu_connect, heard_recovery_connect, heard_dfu_disconnect,
                heard_recovery_disconnect, 0, nullptr),
            0);
  ASSERT_NE(subscribed_callback, nullptr);
  const uint64_t phone = 0x1A2B3C4D5E00;
  report(IRECV_DEVICE_REMOVE, IRECV_K_RECOVERY_MODE_2, phone); // never came
  report(IRECV_DEVICE_ADD, IRECV_K_RECOVERY_MODE_2, phone);
  report(IRECV_DEVICE_ADD, IRECV_K_RECOVERY_MODE_2, phone); // twice
  report(IRECV_DEVICE_REMOVE, IRECV_K_RECOVERY_MODE_2, phone);
  report(IRECV_DEVICE_REMOVE, IRECV_K_RECOVERY_MODE_2, phone);
  report(IRECV_DEVICE_ADD, IRECV_K_DFU_MODE, phone); // back in DFU mode
  report(IRECV_DEVICE_REMOVE, IRECV_K_DFU_MODE, phone);
  report(IRECV_DEVICE_ADD, IRECV_K_RECOVERY_MODE_2, phone); // and again
  deliver();
  EXPECT_EQ(heard, (std::vector<std::string>{"recovery+", "recovery-", "dfu+",
                                             "dfu-", "recovery+"}));
}

} // namespace
