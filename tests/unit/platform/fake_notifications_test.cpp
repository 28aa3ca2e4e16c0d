// SPDX-License-Identifier: LGPL-2.1-or-later
// The fake's notifications: delivered on the subscriber's own run loop, in
// order, with the record the handler may rewrite.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "corefoundation/run_loop_post.h"
#include "fake/fake_platform.h"

namespace {

namespace fake = lumafex::fake;

struct Seen {
  int kind; // 0: device notification, else the restore event + 1
  const void *device;
  uint32_t msg;
  std::thread::id thread;
};

std::mutex seen_mutex;
std::vector<Seen> seen;

void record(int kind, const void *device, uint32_t msg) {
  std::lock_guard<std::mutex> lock(seen_mutex);
  seen.push_back({kind, device, msg, std::this_thread::get_id()});
}

void on_device(am_device_notification_callback_info *info) {
  record(0, info->dev, info->msg);
  if (info->msg == ADNCI_MSG_PAIRED)
    info->msg = ADNCI_MSG_CONNECTED;
}
void on_dfu_connect(am_recovery_device *d) { record(1, d, 0); }
void on_recovery_connect(am_recovery_device *d) { record(2, d, 0); }
void on_dfu_disconnect(am_recovery_device *d) { record(3, d, 0); }
void on_recovery_disconnect(am_recovery_device *d) { record(4, d, 0); }

// Subscribes for both families from a thread of its own and runs its loop.
class FakeNotifications : public testing::Test {
protected:
  void SetUp() override {
    fake::reset();
    seen.clear();
    listener = std::thread([] {
      AMRestoreRegisterForDeviceNotifications(
          on_dfu_connect, on_recovery_connect, on_dfu_disconnect,
          on_recovery_disconnect, 0, nullptr);
      AMDeviceNotificationSubscribe(on_device, 0, 0, nullptr, &subscription);
      CFRunLoopRun();
    });
    ASSERT_TRUE(fake::wait_for_subscription());
  }
  void TearDown() override {
    stop_and_join();
    fake::reset();
  }
  // Queues a stop behind everything posted so far and waits for the loop.
  void stop_and_join() {
    if (!listener.joinable())
      return;
    CFRunLoopRef loop = fake::subscriber_run_loop();
    lumafex::cf::post(loop, [loop] { CFRunLoopStop(loop); });
    listener.join();
  }

  static inline AMDeviceNotificationRef subscription = nullptr;
  std::thread listener;
};

TEST_F(FakeNotifications, DeliveredInOrderOnTheSubscribersThread) {
  AMDeviceRef dev = fake::add_device();
  AMRecoveryDeviceRef rec = fake::add_recovery_device(0x8010, false);
  const std::thread::id listener_id = listener.get_id();
  // Posted from two threads, one after the other.
  fake::post_device_notification(dev, ADNCI_MSG_CONNECTED);
  std::thread([&] {
    fake::post_restore_notification(fake::RestoreEvent::recovery_connect, rec);
    fake::post_restore_notification(fake::RestoreEvent::dfu_disconnect, rec);
  }).join();
  fake::post_device_notification(dev, 77);
  stop_and_join();

  ASSERT_EQ(seen.size(), 4u);
  const int kinds[] = {0, 2, 3, 0};
  const void *devices[] = {dev, rec, rec, dev};
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].kind, kinds[i]) << i;
    EXPECT_EQ(seen[i].device, devices[i]) << i;
    EXPECT_EQ(seen[i].thread, listener_id) << i;
  }
  EXPECT_EQ(seen[3].msg, 77u);
}

TEST_F(FakeNotifications, RemembersWhatTheHandlerLeftInTheRecord) {
  AMDeviceRef dev = fake::add_device();
  fake::post_device_notification(dev, ADNCI_MSG_PAIRED);
  stop_and_join();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].msg, static_cast<uint32_t>(ADNCI_MSG_PAIRED));
  EXPECT_EQ(fake::last_notification_msg(),
            static_cast<uint32_t>(ADNCI_MSG_CONNECTED));
}

TEST_F(FakeNotifications, EnteringRecoveryDetachesTheDevice) {
  AMDeviceRef dev = fake::add_device();
  ASSERT_EQ(AMDeviceEnterRecovery(dev), 0);
  stop_and_join();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].device, dev);
  EXPECT_EQ(seen[0].msg, static_cast<uint32_t>(ADNCI_MSG_DISCONNECTED));
  EXPECT_EQ(fake::calls_of({"AMRestoreRegisterForDeviceNotifications",
                            "AMDeviceNotificationSubscribe"}),
            (std::vector<std::string>{
                "AMRestoreRegisterForDeviceNotifications(ptr, ptr, ptr, ptr, "
                "0, null)",
                "AMDeviceNotificationSubscribe(ptr, 0, 0, null, ptr)"}));
}

TEST_F(FakeNotifications, AFailedSubscriptionDeliversNothing) {
  stop_and_join();
  fake::reset();
  fake::fail("AMDeviceNotificationSubscribe", 5);
  EXPECT_EQ(
      AMDeviceNotificationSubscribe(on_device, 0, 0, nullptr, &subscription),
      5);
  EXPECT_FALSE(fake::wait_for_subscription(std::chrono::milliseconds(1)));
  // No subscriber at posting time: nothing is queued anywhere.
  fake::post_device_notification(fake::add_device(), ADNCI_MSG_CONNECTED);
  CFRunLoopRef loop = CFRunLoopGetCurrent();
  lumafex::cf::post(loop, [loop] { CFRunLoopStop(loop); });
  CFRunLoopRun();
  EXPECT_TRUE(seen.empty());
}

} // namespace
