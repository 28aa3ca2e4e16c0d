// SPDX-License-Identifier: LGPL-2.1-or-later
// Wi-Fi devices. libimobiledevice reaches them by TCP at the address it
// finds in NetworkAddress, on 62078 and on every service port, bypassing
// the mux socket, so each such device listens on a loopback address of its
// own (127.x.y.z, picked at random so parallel runs do not clash).
#ifndef LUMAFEX_VDEVICE_WIFI_H
#define LUMAFEX_VDEVICE_WIFI_H

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "device_model.h"
#include "runtime.h"

namespace lumafex_vdevice {

class WifiLinks final : public LinkObserver {
public:
  explicit WifiLinks(Runtime &runtime) : runtime_(runtime) {}
  ~WifiLinks();
  WifiLinks(const WifiLinks &) = delete;
  WifiLinks &operator=(const WifiLinks &) = delete;

  bool link_up(Device &device) override;
  void link_down(Device &device) override;

  // Listens for one connection to a port StartService handed out; false
  // when the port cannot be had on the device's address.
  bool listen_for_service(Device &device, uint16_t port);

  class Listener;

private:
  struct ListenerStop {
    void operator()(Listener *listener) const; // stops, joins and frees it
  };
  using ListenerPtr = std::unique_ptr<Listener, ListenerStop>;
  struct Links {
    Ipv4Address address{};
    bool has_address = false;
    ListenerPtr lockdown;
    std::list<ListenerPtr> services;
  };

  Runtime &runtime_;
  std::mutex mutex_;
  std::map<Device *, Links> links_;
};

} // namespace lumafex_vdevice

#endif
