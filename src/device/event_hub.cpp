// SPDX-License-Identifier: LGPL-2.1-or-later
// The event hub: device_connect and the five notification handlers.
//
// Every notification becomes exactly one call of the host's callback, made
// on the thread that runs device_connect, inside its run loop.
#include "Lumafex.h"

#include "CoreFoundation.h"
#include "MobileDevice.h"
#include "console.h"

// The host's event function. Constant-initialised; its type is the ABI's, so
// it stays a plain pointer. device_connect may run on several threads at
// once, each storing its callback while the run loops of earlier calls read
// it, so every access here is atomic; the last store wins.
DeviceEventCallback callback = nullptr;

namespace {

void store_callback(DeviceEventCallback host) {
  __atomic_store_n(&callback, host, __ATOMIC_RELEASE);
}

// Reads `callback` afresh for every event. A host that passed null to
// device_connect gets no calls rather than a jump through a null pointer.
void report_event(int event, void *device) {
  DeviceEventCallback host = __atomic_load_n(&callback, __ATOMIC_ACQUIRE);
  if (host != nullptr)
    host(event, device);
}

} // namespace

void notification(am_device_notification_callback_info *info) {
  // Exported, so a host can call it too; without a record there is no
  // event to report.
  if (info == nullptr)
    return;
  // To the host a device that has just been paired is simply a device that
  // is there. The number is rewritten in the record itself, so that the
  // record and the host's event agree.
  if (info->msg == ADNCI_MSG_PAIRED)
    info->msg = ADNCI_MSG_CONNECTED;
  report_event(static_cast<int>(info->msg), info->dev);
}

void am_dfuconnect(am_recovery_device *device) {
  report_event(EVENT_DFU_CONNECT, device);
}

void am_dfudisconnect(am_recovery_device *device) {
  report_event(EVENT_DFU_DISCONNECT, device);
}

void am_recoveryconnect(am_recovery_device *device) {
  report_event(EVENT_RECOVERY_CONNECT, device);
}

void am_recoverydisconnect(am_recovery_device *device) {
  report_event(EVENT_RECOVERY_DISCONNECT, device);
}

extern "C" int device_connect(DeviceEventCallback cb) {
  // Stored before anything can fail: the host's callback is in place even
  // when a registration is refused.
  store_callback(cb);

  try {
    am_restore_device_notification_callback dfu_connect = am_dfuconnect;
    am_restore_device_notification_callback recovery_connect =
        am_recoveryconnect;
    am_restore_device_notification_callback dfu_disconnect = am_dfudisconnect;
    am_restore_device_notification_callback recovery_disconnect =
        am_recoverydisconnect;
    if (AMRestoreRegisterForDeviceNotifications(
            dfu_connect, recovery_connect, dfu_disconnect, recovery_disconnect,
            0, nullptr) != 0) {
      lumafex::device::print_line("register restore fun fail \n");
      return 1;
    }

    // The subscription lives as long as the process; the handle is never
    // needed again.
    am_device_notification_callback device_handler = notification;
    AMDeviceNotificationRef subscription = nullptr;
    if (AMDeviceNotificationSubscribe(device_handler, 0, 0, nullptr,
                                      &subscription) != 0) {
      lumafex::device::print_line("register notification fun fail \n");
      return 1;
    }

    lumafex::device::print_line("Wait for iphone ..\n");
  } catch (...) {
    // A registration threw (memory ran out): it was not made.
    return 1;
  }

  try {
    CFRunLoopRun();
  } catch (...) {
    // A host callback threw. The exception must not unwind into a caller
    // that may be plain C; the registrations are in place, so the run loop
    // has simply ended, as after a stop.
  }
  return 0;
}
