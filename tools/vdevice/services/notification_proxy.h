// SPDX-License-Identifier: LGPL-2.1-or-later
// com.apple.mobile.notification_proxy: a host observes notifications by
// name (ObserveNotification) and posts them (PostNotification); the device
// relays each one posted, by a host or by itself, to every connection that
// observes that name ({Command: RelayNotification, Name}). Shutdown is
// answered with ProxyDeath, and the connection ends.
#ifndef LUMAFEX_VDEVICE_SERVICES_NOTIFICATION_PROXY_H
#define LUMAFEX_VDEVICE_SERVICES_NOTIFICATION_PROXY_H

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "device_model.h"
#include "plist_codec.h"
#include "services/outbox.h"

namespace lumafex_vdevice {

class NotificationCenter {
public:
  // Relays `name` to the observers of it on `device`.
  void post(const Device &device, const std::string &name);

  // Serves one connection until it closes, shuts down or the device goes.
  // Does not close `fd`.
  void serve(int fd, const Device &device);

  // Told of each name a connection starts to observe, once it would get
  // a post of it; on the connection's thread, without the center's lock.
  // Set before any connection is served.
  using ObserveHook =
      std::function<void(const Device &device, const std::string &name)>;
  void on_observe(ObserveHook hook) { observed_ = std::move(hook); }

private:
  struct Observer {
    const Device *device;
    Outbox *outbox;
    std::set<std::string> names;
    plist::Format format;
  };
  void observe(const Device &device, Outbox *outbox, const std::string &name,
               plist::Format format);
  void remove(Outbox *outbox);

  std::mutex mutex_;
  std::vector<Observer> observers_;
  ObserveHook observed_;
};

} // namespace lumafex_vdevice

#endif
