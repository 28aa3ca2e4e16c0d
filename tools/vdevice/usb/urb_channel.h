// SPDX-License-Identifier: LGPL-2.1-or-later
// The bus's end of the hosts' URB connections (host_urbs.h): it takes the
// bulk and interrupt URBs a host submits, runs them as far as the device
// behind their device node lets it (each endpoint's in order: an IN one
// once the device has data for it, an OUT one once it takes more), and
// sends each completion back, then rings the node's bell. A device that
// has left the bus ends what still waits (-ESHUTDOWN) and then says so.
//
// One thread of its own; wake() (any thread, never waits) makes it look
// at every device again.
#ifndef LUMAFEX_VDEVICE_USB_URB_CHANNEL_H
#define LUMAFEX_VDEVICE_USB_URB_CHANNEL_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host_bells.h"
#include "net/unique_fd.h"
#include "usb_bus.h"

namespace lumafex_vdevice::usb {

class UrbChannel {
public:
  // The device behind a device node, or null once it has left.
  using FunctionOf =
      std::function<std::shared_ptr<UsbFunction>(const std::string &devnode)>;

  // Listens on the abstract name `name`. Every call into a device is made
  // with `device_calls` held, which the bus's other thread holds for its
  // own: a device answers one request at a time.
  UrbChannel(const std::string &name, FunctionOf function_of,
             std::shared_ptr<HostBells> bells, std::mutex &device_calls);
  ~UrbChannel();
  UrbChannel(const UrbChannel &) = delete;
  UrbChannel &operator=(const UrbChannel &) = delete;

  void wake();

private:
  struct Urb {
    uint64_t id = 0;
    uint8_t endpoint = 0;
    uint32_t length = 0;
    std::vector<uint8_t> data; // what an OUT URB sends
  };
  struct Host {
    UniqueFd socket;
    std::string devnode; // empty until its hello
    std::string bell;
    std::vector<Urb> waiting;
    std::deque<std::vector<uint8_t>> unsent;
    bool gone_told = false;
    bool closed = false;
  };

  void run();
  void accept_hosts();
  void read_messages(Host &host);
  void take_message(Host &host, const uint8_t *bytes, std::size_t size);
  void progress(Host &host);
  void complete(Host &host, uint64_t id, int32_t status,
                const uint8_t *data = nullptr, uint32_t length = 0);
  void send_unsent(Host &host);

  const FunctionOf function_of_;
  const std::shared_ptr<HostBells> bells_;
  std::mutex &device_calls_;
  UniqueFd listener_;
  UniqueFd wake_;
  std::atomic<bool> stopping_{false};
  std::list<Host> hosts_; // the thread's own
  std::vector<uint8_t> buffer_;
  std::thread thread_;
};

} // namespace lumafex_vdevice::usb

#endif
