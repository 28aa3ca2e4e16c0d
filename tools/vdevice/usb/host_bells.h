// SPDX-License-Identifier: LGPL-2.1-or-later
// The bells of the hosts' open device nodes (host_bell.h), by device
// node: rung when a URB of that descriptor may be done. Any thread rings;
// a ring never waits (a bell already full has rung).
#ifndef LUMAFEX_VDEVICE_USB_HOST_BELLS_H
#define LUMAFEX_VDEVICE_USB_HOST_BELLS_H

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "net/unique_fd.h"

namespace lumafex_vdevice::usb {

class HostBells {
public:
  HostBells();

  void add(const std::string &devnode, const std::string &bell);
  void remove(const std::string &devnode, const std::string &bell);
  void ring(const std::string &bell);
  // Every bell of this device node's open descriptors.
  void ring_all(const std::string &devnode);

private:
  UniqueFd socket_;
  std::mutex mutex_;
  std::map<std::string, std::set<std::string>> bells_;
};

} // namespace lumafex_vdevice::usb

#endif
