// SPDX-License-Identifier: LGPL-2.1-or-later
// Device notifications: normal-mode devices from usbmuxd, recovery- and
// DFU-mode devices from USB (through libirecovery).
//
// The handler runs on the thread that subscribed, inside its run loop, one
// notification at a time. usbmuxd's events are read by that run loop
// itself (usbmuxd_listener.h). libirecovery calls back on a thread of its
// own, which only records where the device is and posts the notification
// to the run loop. Subscriptions are never undone, so their records live
// as long as the process (kept reachable here).
#include <stdio.h>
#include <stdlib.h>

#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include <libirecovery.h>
#include <usbmuxd.h>

#include "CoreFoundation.h"
#include "MobileDevice.h"
#include "device_registry.h"
#include "recovery_device.h"
#include "run_loop_post.h"
#include "status_map.h"
#include "usbmuxd_listener.h"

struct am_device_notification {
  am_device_notification(
      am_device_notification_callback device_handler,
      lumafex::imobiledevice::UsbmuxdListener::Handler on_event)
      : handler(device_handler), listener(std::move(on_event)) {}

  const am_device_notification_callback handler;
  lumafex::imobiledevice::UsbmuxdListener listener;
};

namespace lumafex::imobiledevice {
namespace {

struct RestoreSubscription {
  RestoreSubscription(am_restore_device_notification_callback dfu_in,
                      am_restore_device_notification_callback recovery_in,
                      am_restore_device_notification_callback dfu_out,
                      am_restore_device_notification_callback recovery_out,
                      CFRunLoopRef run_loop)
      : dfu_connect(dfu_in), recovery_connect(recovery_in),
        dfu_disconnect(dfu_out), recovery_disconnect(recovery_out),
        loop(run_loop) {}

  const am_restore_device_notification_callback dfu_connect;
  const am_restore_device_notification_callback recovery_connect;
  const am_restore_device_notification_callback dfu_disconnect;
  const am_restore_device_notification_callback recovery_disconnect;
  const CFRunLoopRef loop;
  irecv_device_event_context_t context = nullptr;
  // What this subscription has reported attached. libusb may report one
  // arrival twice (a device that comes while libirecovery starts to
  // listen) and a removal whose arrival it never reported; the host hears
  // of each change once.
  std::mutex mutex;
  std::set<am_recovery_device *> attached;

  // False for a second report of the same change.
  bool changes(am_recovery_device *device, bool arrived) {
    std::lock_guard<std::mutex> lock(mutex);
    return arrived ? attached.insert(device).second
                   : attached.erase(device) > 0;
  }
};

struct Subscriptions {
  std::mutex mutex;
  std::vector<am_device_notification *> devices;
  std::vector<RestoreSubscription *> restore;
};

Subscriptions &subscriptions() {
  static Subscriptions *all = new Subscriptions;
  return *all;
}

// libusbmuxd learns the program's name on its first request to usbmuxd and
// stores it unguarded, so the first requests of several threads at once race
// on it. Every request is made for a device the host heard of, so one request
// made before the first event is handed out keeps them apart (libusbmuxd's
// own event thread used to make it). usbmuxd has just sent the event, so the
// request reaches it.
void prime_libusbmuxd() {
  static std::once_flag primed;
  std::call_once(primed, [] {
    char *buid = nullptr;
    usbmuxd_read_buid(&buid);
    free(buid);
  });
}

// On the subscriber's run loop. What the host's handler throws goes on to
// the run loop's caller.
void on_usbmuxd_event(am_device_notification_callback handler,
                      const MuxEvent &event) {
  prime_libusbmuxd();
  am_device *device = nullptr;
  try {
    device = device_for(event.udid, event.link);
  } catch (const std::bad_alloc &) {
    return; // out of memory: the event is lost, the process is not
  }
  uint32_t message = ADNCI_MSG_CONNECTED;
  switch (event.kind) {
  case MuxEvent::Kind::attached:
    note_attached(*device, event.handle);
    message = ADNCI_MSG_CONNECTED;
    break;
  case MuxEvent::Kind::detached:
    if (note_detached(*device, event.handle))
      release_if_idle(*device);
    message = ADNCI_MSG_DISCONNECTED;
    break;
  case MuxEvent::Kind::paired:
    note_paired(*device);
    message = ADNCI_MSG_PAIRED;
    break;
  }
  am_device_notification_callback_info info{device, message};
  handler(&info);
}

// What identifies a restore-mode device across its attach and detach.
std::string identity_of(const irecv_device_info *info) {
  if (info == nullptr)
    return {};
  if (info->ecid != 0) {
    char text[32];
    snprintf(text, sizeof text, "ECID:%016llx", info->ecid);
    return text;
  }
  return info->serial_string ? info->serial_string : "";
}

void on_irecv_event(const irecv_device_event_t *event, void *user_data) {
  auto *subscription = static_cast<RestoreSubscription *>(user_data);
  try {
    std::string identity = identity_of(event->device_info);
    am_recovery_device *device = nullptr;
    am_restore_device_notification_callback handler = nullptr;
    if (event->type == IRECV_DEVICE_ADD) {
      RestoreMode mode;
      switch (event->mode) {
      case IRECV_K_DFU_MODE:
      case IRECV_K_WTF_MODE:
        mode = RestoreMode::dfu;
        handler = subscription->dfu_connect;
        break;
      case IRECV_K_RECOVERY_MODE_1:
      case IRECV_K_RECOVERY_MODE_2:
      case IRECV_K_RECOVERY_MODE_3:
      case IRECV_K_RECOVERY_MODE_4:
        mode = RestoreMode::recovery;
        handler = subscription->recovery_connect;
        break;
      default:
        return;
      }
      const irecv_device_info *info = event->device_info;
      device =
          note_recovery_attached(identity, mode, info ? info->ecid : 0,
                                 info ? info->cpid : 0, info ? info->bdid : 0);
    } else if (event->type == IRECV_DEVICE_REMOVE) {
      device = note_recovery_detached(identity);
      if (device == nullptr)
        return;
      handler = device->mode == RestoreMode::dfu
                    ? subscription->dfu_disconnect
                    : subscription->recovery_disconnect;
    } else {
      return;
    }
    if (!subscription->changes(device, event->type == IRECV_DEVICE_ADD) ||
        handler == nullptr)
      return;
    cf::post(subscription->loop, [handler, device] { handler(device); });
  } catch (...) {
    // As above: lose the event, keep the process.
  }
}

} // namespace
} // namespace lumafex::imobiledevice

using namespace lumafex::imobiledevice;

extern "C" {

int32_t AMRestoreRegisterForDeviceNotifications(
    am_restore_device_notification_callback dfu_connect,
    am_restore_device_notification_callback recovery_connect,
    am_restore_device_notification_callback dfu_disconnect,
    am_restore_device_notification_callback recovery_disconnect,
    uint32_t unused, void *context) {
  (void)unused;
  (void)context;
  try {
    auto *subscription =
        new RestoreSubscription(dfu_connect, recovery_connect, dfu_disconnect,
                                recovery_disconnect, CFRunLoopGetCurrent());
    {
      Subscriptions &all = subscriptions();
      std::lock_guard<std::mutex> lock(all.mutex);
      all.restore.push_back(subscription);
    }
    return status_from_irecv(irecv_device_event_subscribe(
        &subscription->context, on_irecv_event, subscription));
  } catch (...) {
    return kStatusOutOfMemory;
  }
}

int32_t AMDeviceNotificationSubscribe(am_device_notification_callback handler,
                                      uint32_t unused0, uint32_t unused1,
                                      void *context,
                                      AMDeviceNotificationRef *subscription) {
  (void)unused0;
  (void)unused1;
  (void)context;
  if (handler == nullptr)
    return kStatusInvalidArgument;
  try {
    auto *created =
        new am_device_notification(handler, [handler](const MuxEvent &event) {
          on_usbmuxd_event(handler, event);
        });
    {
      Subscriptions &all = subscriptions();
      std::lock_guard<std::mutex> lock(all.mutex);
      all.devices.push_back(created);
    }
    if (!lumafex::cf::add_source_to_current_loop(&created->listener))
      return kStatusOutOfMemory; // the thread could have no run loop
    if (subscription != nullptr)
      *subscription = created;
    return kStatusOk;
  } catch (...) {
    return kStatusOutOfMemory;
  }
}

} // extern "C"
