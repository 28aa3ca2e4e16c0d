// SPDX-License-Identifier: LGPL-2.1-or-later
#include "wifi.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

#include "log.h"
#include "services.h"
#include "usbmux_protocol.h"

namespace lumafex_vdevice {

namespace {
// Counted per device, used listeners included: adding a 33rd drops the oldest.
constexpr std::size_t kMaxServiceListeners = 32;
} // namespace

// A TCP listening socket with a thread that accepts on it until stopped,
// or until the handler says it has had enough.
class WifiLinks::Listener {
public:
  using Handler = std::function<bool(int fd)>; // false: stop accepting

  // The socket listens on return, but nothing is accepted until start. Failure gives null and
  // leaves errno in `error`, which link_up reads to decide on a retry.
  static ListenerPtr open(const Ipv4Address &address, uint16_t port,
                          int *error) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      *error = errno;
      return nullptr;
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    // The address bytes are already in network order, so {127, 5, 6, 7} is copied as it stands;
    // only the port needs swapping.
    std::memcpy(&where.sin_addr, address.data(), 4);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&where), sizeof where) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
      *error = errno;
      ::close(fd);
      return nullptr;
    }
    return ListenerPtr(new Listener(fd));
  }

  void start(Handler handler) {
    thread_ = std::thread([this, handler = std::move(handler)]() {
      for (;;) {
        int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
          if (errno == EINTR || errno == ECONNABORTED)
            continue;
          if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS ||
              errno == ENOMEM) {
            // Descriptors or memory may come free as other connections end, so pause instead of
            // spinning or giving up the port.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
          }
          return; // shut down
        }
        // The handler owns `client` whatever it returns; false ends only the accepting.
        if (!handler(client)) {
          // Done: free the port at once rather than when the device goes.
          std::lock_guard<std::mutex> lock(mutex_);
          ::close(fd_);
          // Keeps the destructor from shutting down or closing a number the system may have reused
          // since.
          fd_ = -1;
          return;
        }
      }
    });
  }

  ~Listener() {
    {
      // Without the lock the thread could close fd_ between the check and the shutdown.
      std::lock_guard<std::mutex> lock(mutex_);
      if (fd_ >= 0)
        ::shutdown(fd_, SHUT_RDWR); // wakes the blocked accept
    }
    if (thread_.joinable())
      thread_.join();
    // No lock is needed after the join. The socket is still open here unless the handler ended the
    // accepting.
    if (fd_ >= 0)
      ::close(fd_);
  }

private:
  explicit Listener(int fd) : fd_(fd) {}
  std::mutex mutex_;
  int fd_; // -1 once the thread has closed it
  std::thread thread_;
};

void WifiLinks::ListenerStop::operator()(Listener *listener) const {
  delete listener;
}

WifiLinks::~WifiLinks() {
  std::lock_guard<std::mutex> lock(mutex_);
  links_.clear();
}

bool WifiLinks::link_up(Device &device) {
  std::lock_guard<std::mutex> lock(mutex_);
  Links &links = links_[&device];
  thread_local std::mt19937 generator{std::random_device{}()};
  // Keeps 0 and 255 out of the drawn bytes.
  std::uniform_int_distribution<int> byte(1, 254);
  ListenerPtr listener;
  int error = 0;
  // Only EADDRINUSE earns another draw; other errors would recur. Attempt 0 reuses an address kept
  // from an earlier link.
  for (int attempt = 0; attempt < 200 && !listener; ++attempt) {
    if (attempt > 0 || !links.has_address) {
      links.address = {127, static_cast<uint8_t>(byte(generator)),
                       static_cast<uint8_t>(byte(generator)),
                       static_cast<uint8_t>(byte(generator))};
      links.has_address = true;
    }
    listener = Listener::open(links.address, kLockdownPort, &error);
    if (!listener && error != EADDRINUSE)
      break;
  }
  if (!listener) {
    log_line("wifi " + device.udid() +
             ": cannot listen: " + std::strerror(error));
    return false;
  }
  runtime_.model.set_address(device, links.address);
  Runtime &runtime = runtime_;
  // Stopping this listener does not end connections already handed to workers, so the device must
  // outlive them.
  listener->start([&runtime, &device](int fd) {
    if (!runtime.workers.spawn([&runtime, &device, fd]() {
          serve_device_connection(runtime, device, kLockdownService, fd);
        }))
      ::close(fd);
    return true;
  });
  links.lockdown = std::move(listener);
  return true;
}

void WifiLinks::link_down(Device &device) {
  Links taken;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = links_.find(&device);
    if (found == links_.end())
      return;
    // The map entry stays with its address, and the emptied lockdown pointer makes
    // listen_for_service return false from here on.
    taken.lockdown = std::move(found->second.lockdown);
    taken.services.swap(found->second.services);
  }
  // Stopping joins the accept threads, so do it without the lock.
  taken.lockdown.reset();
  taken.services.clear();
}

bool WifiLinks::listen_for_service(Device &device, uint16_t port) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = links_.find(&device);
  if (found == links_.end() || !found->second.lockdown)
    return false;
  Links &links = found->second;
  int error = 0;
  ListenerPtr listener = Listener::open(links.address, port, &error);
  if (!listener)
    return false;
  Runtime &runtime = runtime_;
  listener->start([&runtime, &device, port](int fd) {
    std::optional<std::string> service =
        runtime.model.claim_service(device, port);
    if (!service) {
      ::close(fd);
      return false;
    }
    std::string name = *service;
    if (!runtime.workers.spawn([&runtime, &device, name, fd]() {
          serve_device_connection(runtime, device, name, fd);
        }))
      ::close(fd);
    return false; // one connection per StartService
  });
  links.services.push_back(std::move(listener));
  if (links.services.size() > kMaxServiceListeners)
    links.services.pop_front();
  return true;
}

} // namespace lumafex_vdevice
