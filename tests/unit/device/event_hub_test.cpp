// SPDX-License-Identifier: LGPL-2.1-or-later
// The event hub: registrations, printed lines, results, and how each
// notification reaches the host's callback (code, reference, thread, order).
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "device_test_support.h"

namespace lumafex_device_test {
namespace {

using namespace std::chrono_literals;

// One call of the host's callback. The thread takes part in the comparison, so a notification
// delivered on the wrong thread makes two otherwise equal events differ.
struct Event {
  int code;
  void *device;
  std::thread::id thread;
  bool operator==(const Event &other) const {
    return code == other.code && device == other.device &&
           thread == other.thread;
  }
};

// GoogleTest uses this operator to print the events when a comparison of two lists fails; without
// it the message would show raw bytes.
std::ostream &operator<<(std::ostream &out, const Event &event) {
  return out << "{" << event.code << ", " << event.device << ", "
             << event.thread << "}";
}

// What the host's callback saw. The callback is a plain function, so the
// record is global; each test starts it afresh.
struct Received {
  // Guards the record while a hub thread may be delivering. Tests that call the handlers on their
  // own thread read `events` without it.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Event> events;
  bool stop_loop_on_event = false;
};
Received received;

// Runs on whichever thread delivers the notification and stores that thread's id, which the tests
// compare with `HubThread::id()`.
int record_event(int code, void *device) {
  std::lock_guard<std::mutex> lock(received.mutex);
  received.events.push_back({code, device, std::this_thread::get_id()});
  received.changed.notify_all();
  // The current run loop is that of the delivering thread, so on a hub thread this stops the very
  // loop that made the call.
  if (received.stop_loop_on_event)
    CFRunLoopStop(CFRunLoopGetCurrent());
  return 77; // the hub must not care
}

// Returns a copy taken under the lock. After ten seconds it returns whatever has arrived, so a
// missing event fails the caller's comparison instead of hanging the test.
std::vector<Event> wait_for_events(size_t count) {
  std::unique_lock<std::mutex> lock(received.mutex);
  received.changed.wait_for(lock, 10s,
                            [&] { return received.events.size() >= count; });
  return received.events;
}

// device_connect on a thread of its own, as a host runs it. The destructor
// stops that thread's run loop (a stop before the loop runs is kept) and
// joins, so a failing test cannot leave the thread behind.
class HubThread {
public:
  // Returns only once the new thread has handed over its run loop, so `stop()` has a loop to act
  // on from the start. It does not wait for device_connect to register anything; tests wait for
  // that separately.
  explicit HubThread(DeviceEventCallback host_callback) {
    std::promise<CFRunLoopRef> loop;
    std::future<CFRunLoopRef> loop_ready = loop.get_future();
    result_ready_ = result_.get_future();
    thread_ =
        std::thread([this, host_callback, loop = std::move(loop)]() mutable {
          // Must come before device_connect, which keeps this thread until its loop ends. Asking
          // for the current loop also creates it, so it exists before it is run.
          loop.set_value(CFRunLoopGetCurrent());
          result_.set_value(device_connect(host_callback));
        });
    id_ = thread_.get_id();
    loop_ = loop_ready.get();
  }
  ~HubThread() {
    stop();
    thread_.join();
  }
  // The thread's lambda holds `this`, so the object has to stay where it is. Deleting the copies
  // also leaves the class without a move.
  HubThread(const HubThread &) = delete;
  HubThread &operator=(const HubThread &) = delete;

  void stop() { CFRunLoopStop(loop_); }
  std::thread::id id() const { return id_; }
  // device_connect's result, or nothing if it is still running.
  std::optional<int> result(std::chrono::seconds timeout = 10s) {
    if (result_ready_.wait_for(timeout) != std::future_status::ready)
      return std::nullopt;
    // get() empties the future, so a hub's result can be taken once. A call that timed out has not
    // touched it and may be repeated.
    return result_ready_.get();
  }

private:
  std::promise<int> result_;
  std::future<int> result_ready_;
  std::thread thread_;
  std::thread::id id_;
  CFRunLoopRef loop_ = nullptr;
};

class EventHubTest : public DeviceTest {
protected:
  // Clears the record before each test. The host callback is not stored here: tests that call the
  // handlers directly set `callback` themselves.
  void SetUp() override {
    DeviceTest::SetUp();
    std::lock_guard<std::mutex> lock(received.mutex);
    received.events.clear();
    received.stop_loop_on_event = false;
  }
};

// The order matters: the restore registration comes first, so its refusal leaves the device
// subscription unmade.
const std::vector<std::string> kRegistrations = {
    "AMRestoreRegisterForDeviceNotifications", "AMDeviceNotificationSubscribe"};

TEST_F(EventHubTest, DeliversEveryNotificationOnTheHubThreadInOrder) {
  AMDeviceRef phone = fake::add_device("phone");
  AMRecoveryDeviceRef dfu = fake::add_recovery_device(0x00008930, true);
  AMRecoveryDeviceRef recovery = fake::add_recovery_device(0x02008930, false);

  // GoogleTest's messages would be captured with the hub's lines, so every
  // check waits until the capture has ended.
  StdoutCapture out;
  HubThread hub(record_event);
  // The hub registers in its own time, so nothing is posted before its subscription is there. The
  // answer is kept and asserted after the capture.
  bool subscribed = fake::wait_for_subscription();

  // Device and restore notifications alternate, so a hub that delivered each kind in a batch of
  // its own would fail the order check.
  fake::post_device_notification(phone, 1);
  fake::post_restore_notification(fake::RestoreEvent::dfu_connect, dfu);
  fake::post_restore_notification(fake::RestoreEvent::recovery_connect,
                                  recovery);
  fake::post_device_notification(phone, 2);
  fake::post_restore_notification(fake::RestoreEvent::dfu_disconnect, dfu);
  fake::post_restore_notification(fake::RestoreEvent::recovery_disconnect,
                                  recovery);
  fake::post_device_notification(phone, 3);
  fake::post_device_notification(phone, 4);
  // All eight must have arrived before the stop, which could otherwise end the loop with some
  // still undelivered.
  std::vector<Event> events = wait_for_events(8);
  hub.stop();
  std::optional<int> result = hub.result();
  std::string printed = out.text();

  ASSERT_TRUE(subscribed);
  // An empty optional is not equal to 0, so a hub still running after the timeout fails here as
  // well.
  EXPECT_EQ(result, 0);
  const std::thread::id on = hub.id();
  // Device messages 1, 2 and 3 arrive unchanged and 4 arrives as 1. DFU connect and disconnect
  // give 3 and 4, recovery gives 5 and 6. Code 3 appears twice, and only the device pointer tells
  // the DFU connect from the phone's message.
  EXPECT_EQ(events, (std::vector<Event>{{1, phone, on},
                                        {3, dfu, on},
                                        {5, recovery, on},
                                        {2, phone, on},
                                        {4, dfu, on},
                                        {6, recovery, on},
                                        {3, phone, on},
                                        {1, phone, on}}));
  // The 4 was rewritten in the platform's record itself.
  EXPECT_EQ(fake::last_notification_msg(), 1u);
  EXPECT_EQ(printed, "Wait for iphone ..\n");
  std::vector<std::string> registrations;
  for (const fake::Call &call : fake::calls())
    registrations.push_back(call.text());
  // The complete list of recorded calls is compared, arguments included, so an extra call or a
  // swapped order fails too.
  EXPECT_EQ(registrations,
            (std::vector<std::string>{
                "AMRestoreRegisterForDeviceNotifications(ptr, ptr, ptr, ptr, "
                "0, null)",
                "AMDeviceNotificationSubscribe(ptr, 0, 0, null, ptr)"}));
}

TEST_F(EventHubTest, StoppingTheLoopFromInsideTheCallbackEndsTheHub) {
  AMDeviceRef phone = fake::add_device("phone");
  // Set before the hub thread exists, so the thread is certain to see it without the lock.
  received.stop_loop_on_event = true;
  HubThread hub(record_event);
  ASSERT_TRUE(fake::wait_for_subscription());

  fake::post_device_notification(phone, 1);
  // No stop() comes first: only the callback can have ended the loop. Had it not, the result would
  // be empty after ten seconds and the destructor would stop the hub.
  EXPECT_EQ(hub.result(), 0);
  EXPECT_EQ(wait_for_events(1), (std::vector<Event>{{1, phone, hub.id()}}));
}

// What a second host callback saw: the code is marked so that the two
// callbacks' events can be told apart.
constexpr int kSecondCallback = 100;
// Code 2 is recorded as 102.
int record_event_of_second_callback(int code, void *device) {
  return record_event(code + kSecondCallback, device);
}

int throw_from_callback(int code, void *device) {
  // Recorded before the throw, so the test can see that the callback was reached.
  record_event(code, device);
  throw std::runtime_error("from the host");
}

// Waits until `count` device subscriptions have been made.
bool wait_for_device_subscriptions(size_t count) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  // Counts the calls of all hubs together, so a second hub's subscription shows as a total of 2.
  while (fake::calls_of({"AMDeviceNotificationSubscribe"}).size() < count) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Waits until `callback` holds `host`, reading it as a host thread may
// while device_connect stores it: with atomic accesses on both sides, no
// data race.
bool callback_becomes(DeviceEventCallback host) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  // Relaxed order is enough, because only the pointer's own value is of interest and no other data
  // is read on the strength of it.
  while (__atomic_load_n(&callback, __ATOMIC_RELAXED) != host) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST_F(EventHubTest, ASecondDeviceConnectReplacesTheCallbackOfBoth) {
  AMDeviceRef phone = fake::add_device("phone");
  HubThread first(record_event);
  ASSERT_TRUE(wait_for_device_subscriptions(1));
  fake::post_device_notification(phone, 1);
  // The first event has to be recorded before the second hub starts; otherwise it could already go
  // to the second callback and carry 101.
  ASSERT_EQ(wait_for_events(1).size(), 1u);

  HubThread second(record_event_of_second_callback);
  EXPECT_TRUE(callback_becomes(&record_event_of_second_callback));
  // With fewer than two subscriptions the detach could reach the first hub alone, and the wait for
  // three events would run out.
  ASSERT_TRUE(wait_for_device_subscriptions(2));
  EXPECT_EQ(callback, &record_event_of_second_callback);
  // Both subscriptions hear the detach; each reaches the callback stored
  // last, on its own thread.
  fake::post_device_notification(phone, 2);
  std::vector<Event> events = wait_for_events(3);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], (Event{1, phone, first.id()}));
  std::vector<Event> after(events.begin() + 1, events.end());
  // The two hub threads deliver independently, so their events may come in either order. The swap
  // puts the first hub's event in front; if both came on one thread, the comparison still fails.
  if (after[0].thread != first.id())
    std::swap(after[0], after[1]);
  EXPECT_EQ(after,
            (std::vector<Event>{{kSecondCallback + 2, phone, first.id()},
                                {kSecondCallback + 2, phone, second.id()}}));
}

TEST_F(EventHubTest, ACallbackThatThrowsEndsTheHubAsAStopDoes) {
  AMDeviceRef phone = fake::add_device("phone");
  std::optional<int> result;
  std::string printed = printed_by([&] {
    // The hub lives inside the lambda, so its thread is joined before the lambda returns.
    HubThread hub(throw_from_callback);
    if (fake::wait_for_subscription())
      fake::post_device_notification(phone, 1);
    result = hub.result();
  });
  // The exception must end inside device_connect: one that left the thread's function would
  // terminate the whole test program.
  EXPECT_EQ(result, 0);
  EXPECT_EQ(printed, "Wait for iphone ..\n");
  EXPECT_EQ(wait_for_events(1).size(), 1u);
  EXPECT_EQ(fake::call_names(), kRegistrations);
}

struct FailedRegistration {
  const char *failing_op;
  const char *printed;
  std::vector<std::string> calls;
};

class EventHubRegistrationTest
    : public EventHubTest,
      public ::testing::WithParamInterface<FailedRegistration> {};

TEST_P(EventHubRegistrationTest, RefusalPrintsAndReturnsOneWithoutRunning) {
  const FailedRegistration &row = GetParam();
  // 0xe8000001 does not fit a signed 32-bit value, so the cast turns it into the negative status
  // -402653183.
  fake::fail(row.failing_op, static_cast<int32_t>(0xe8000001));
  // An earlier test may have left `record_event` here; the reset makes the last check prove that
  // this run stored it.
  callback = nullptr;

  std::optional<int> result;
  std::string printed = printed_by([&] {
    HubThread hub(record_event);
    // Nothing stops the loop before this, so a hub that ran it despite the refusal would give an
    // empty result, not 1.
    result = hub.result();
  });
  EXPECT_EQ(result, 1);
  // The match is exact, so the waiting line printed by a successful start must be absent.
  EXPECT_EQ(printed, row.printed);
  EXPECT_EQ(fake::call_names(), row.calls);
  EXPECT_EQ(callback, &record_event); // stored before the refusal
}

INSTANTIATE_TEST_SUITE_P(
    Registrations, EventHubRegistrationTest,
    ::testing::Values(
        FailedRegistration{"AMRestoreRegisterForDeviceNotifications",
                           "register restore fun fail \n",
                           {"AMRestoreRegisterForDeviceNotifications"}},
        FailedRegistration{"AMDeviceNotificationSubscribe",
                           "register notification fun fail \n",
                           kRegistrations}));

// The handlers called directly, as the platform calls them.
struct DeviceMessage {
  uint32_t msg;
  int code;           // what the host receives
  uint32_t msg_after; // what the record holds afterwards
};

class NotificationTest : public EventHubTest,
                         public ::testing::WithParamInterface<DeviceMessage> {};

TEST_P(NotificationTest, PassesTheMessageOnAndRewritesOnlyFour) {
  const DeviceMessage &row = GetParam();
  AMDeviceRef phone = fake::add_device("phone");
  // No hub is involved: `notification` calls the host on this thread before it returns, so no wait
  // is needed.
  callback = record_event;
  am_device_notification_callback_info info{phone, row.msg};

  notification(&info);
  EXPECT_EQ(info.msg, row.msg_after);
  EXPECT_EQ(
      received.events,
      (std::vector<Event>{{row.code, phone, std::this_thread::get_id()}}));
}

// Messages 5 and 6 pass through although the recovery handlers use the same codes. 0xffffffff
// reaches the host as the int -1, while the record keeps its unsigned value.
INSTANTIATE_TEST_SUITE_P(
    Messages, NotificationTest,
    ::testing::Values(DeviceMessage{1, 1, 1}, DeviceMessage{2, 2, 2},
                      DeviceMessage{3, 3, 3}, DeviceMessage{4, 1, 1},
                      DeviceMessage{5, 5, 5}, DeviceMessage{6, 6, 6},
                      DeviceMessage{0, 0, 0},
                      DeviceMessage{0xffffffffu, -1, 0xffffffffu}));

TEST_F(EventHubTest, RestoreHandlersReportTheirOwnCodes) {
  // Not a DFU device, yet the DFU handlers below report 3 and 4: the code depends on the handler
  // called, not on the device.
  AMRecoveryDeviceRef device = fake::add_recovery_device(0x00008930, false);
  callback = record_event;
  am_dfuconnect(device);
  am_dfudisconnect(device);
  am_recoveryconnect(device);
  am_recoverydisconnect(device);

  const std::thread::id on = std::this_thread::get_id();
  EXPECT_EQ(
      received.events,
      (std::vector<Event>{
          {3, device, on}, {4, device, on}, {5, device, on}, {6, device, on}}));
}

TEST_F(EventHubTest, NullNotificationRecordMakesNoCall) {
  // A callback is set so that the null record is the only reason for no call.
  callback = record_event;
  notification(nullptr);
  EXPECT_TRUE(received.events.empty());
}

TEST_F(EventHubTest, NullCallbackMakesNoCall) {
  AMDeviceRef phone = fake::add_device("phone");
  AMRecoveryDeviceRef device = fake::add_recovery_device(0x00008930, false);
  callback = nullptr;
  // Message 4 is used because the record must be rewritten to 1 even when there is no host to
  // tell.
  am_device_notification_callback_info info{phone, 4};

  notification(&info);
  am_dfuconnect(device);
  am_dfudisconnect(device);
  am_recoveryconnect(device);
  am_recoverydisconnect(device);
  EXPECT_EQ(info.msg, 1u);
}

} // namespace
} // namespace lumafex_device_test
