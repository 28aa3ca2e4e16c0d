// SPDX-License-Identifier: LGPL-2.1-or-later
// Device and restore notifications, delivered like the real platform's: on
// the run loop of the thread that subscribed, one at a time, in order.
#include "corefoundation/run_loop_post.h"
#include "fake_model.h"

using namespace lumafex::fake;
using namespace lumafex::fake::detail;

namespace {

// True while no reset() came between queuing and delivery; a delivery for
// an earlier test would hand its handler a device that no longer exists.
bool still_current(uint64_t generation) {
  Model &m = model();
  std::lock_guard<std::mutex> lock(m.mutex);
  return m.generation == generation;
}

} // namespace

namespace lumafex::fake {

namespace detail {

void queue_device_notification(Model &m, AMDeviceRef device, uint32_t msg) {
  const uint64_t generation = m.generation;
  for (const DeviceSubscriber &subscriber : m.device_subscribers) {
    am_device_notification_callback handler = subscriber.handler;
    lumafex::cf::post(subscriber.loop, [handler, device, msg, generation] {
      if (!still_current(generation))
        return;
      am_device_notification_callback_info info{device, msg};
      handler(&info);
      Model &m = model();
      std::lock_guard<std::mutex> lock(m.mutex);
      if (m.generation == generation)
        m.last_notification_msg = info.msg;
    });
  }
}

} // namespace detail

bool wait_for_subscription(std::chrono::milliseconds timeout) {
  Model &m = model();
  std::unique_lock<std::mutex> lock(m.mutex);
  return m.subscribed.wait_for(lock, timeout,
                               [&m] { return !m.device_subscribers.empty(); });
}

CFRunLoopRef subscriber_run_loop() {
  Model &m = model();
  std::lock_guard<std::mutex> lock(m.mutex);
  return m.last_subscriber_loop;
}

void post_device_notification(AMDeviceRef device, uint32_t msg) {
  Model &m = model();
  std::lock_guard<std::mutex> lock(m.mutex);
  queue_device_notification(m, device, msg);
}

uint32_t last_notification_msg() {
  Model &m = model();
  std::lock_guard<std::mutex> lock(m.mutex);
  return m.last_notification_msg;
}

void post_restore_notification(RestoreEvent event, AMRecoveryDeviceRef device) {
  Model &m = model();
  std::lock_guard<std::mutex> lock(m.mutex);
  const uint64_t generation = m.generation;
  for (const RestoreSubscriber &subscriber : m.restore_subscribers) {
    am_restore_device_notification_callback handler =
        subscriber.handlers[static_cast<int>(event)];
    if (handler == nullptr)
      continue;
    lumafex::cf::post(subscriber.loop, [handler, device, generation] {
      if (still_current(generation))
        handler(device);
    });
  }
}

} // namespace lumafex::fake

extern "C" {

int32_t AMRestoreRegisterForDeviceNotifications(
    am_restore_device_notification_callback dfu_connect,
    am_restore_device_notification_callback recovery_connect,
    am_restore_device_notification_callback dfu_disconnect,
    am_restore_device_notification_callback recovery_disconnect,
    uint32_t unused, void *context) {
  CFRunLoopRef loop = CFRunLoopGetCurrent();
  Model &m = model();
  std::lock_guard<std::mutex> lock(m.mutex);
  log_call(m, "AMRestoreRegisterForDeviceNotifications",
           {pointer(reinterpret_cast<void *>(dfu_connect)),
            pointer(reinterpret_cast<void *>(recovery_connect)),
            pointer(reinterpret_cast<void *>(dfu_disconnect)),
            pointer(reinterpret_cast<void *>(recovery_disconnect)),
            number(unused), pointer(context)});
  if (auto status = scripted(m, "AMRestoreRegisterForDeviceNotifications"))
    return *status;
  // Stored in RestoreEvent order.
  m.restore_subscribers.push_back(RestoreSubscriber{
      {dfu_connect, recovery_connect, dfu_disconnect, recovery_disconnect},
      loop});
  m.last_subscriber_loop = loop;
  return 0;
}

int32_t AMDeviceNotificationSubscribe(am_device_notification_callback handler,
                                      uint32_t unused0, uint32_t unused1,
                                      void *context,
                                      AMDeviceNotificationRef *subscription) {
  CFRunLoopRef loop = CFRunLoopGetCurrent();
  Model &m = model();
  std::lock_guard<std::mutex> lock(m.mutex);
  log_call(m, "AMDeviceNotificationSubscribe",
           {pointer(reinterpret_cast<void *>(handler)), number(unused0),
            number(unused1), pointer(context), pointer(subscription)});
  if (auto status = scripted(m, "AMDeviceNotificationSubscribe"))
    return *status;
  if (handler == nullptr)
    return kInvalidArgument;
  m.device_subscribers.push_back(DeviceSubscriber{handler, loop});
  m.subscriptions.push_back(std::make_unique<am_device_notification>());
  if (subscription != nullptr)
    *subscription = m.subscriptions.back().get();
  m.last_subscriber_loop = loop;
  m.subscribed.notify_all();
  return 0;
}

} // extern "C"
