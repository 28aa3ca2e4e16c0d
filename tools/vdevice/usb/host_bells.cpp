// SPDX-License-Identifier: LGPL-2.1-or-later
#include "host_bells.h"

#include <cstddef>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <vector>

namespace lumafex_vdevice::usb {

HostBells::HostBells()
    : socket_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {}

void HostBells::add(const std::string &devnode, const std::string &bell) {
  std::lock_guard<std::mutex> lock(mutex_);
  bells_[devnode].insert(bell);
}

void HostBells::remove(const std::string &devnode, const std::string &bell) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = bells_.find(devnode);
  if (found == bells_.end())
    return;
  found->second.erase(bell);
  if (found->second.empty())
    bells_.erase(found);
}

void HostBells::ring(const std::string &bell) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (bell.empty() || bell.size() + 1 > sizeof address.sun_path)
    return;
  // An abstract name: a NUL, then the name, not terminated.
  std::memcpy(address.sun_path + 1, bell.data(), bell.size());
  socklen_t size =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + bell.size());
  char byte = 0;
  ::sendto(socket_.get(), &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL,
           reinterpret_cast<sockaddr *>(&address), size);
}

void HostBells::ring_all(const std::string &devnode) {
  std::vector<std::string> names;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = bells_.find(devnode);
    if (found == bells_.end())
      return;
    names.assign(found->second.begin(), found->second.end());
  }
  for (const std::string &name : names)
    ring(name);
}

} // namespace lumafex_vdevice::usb
