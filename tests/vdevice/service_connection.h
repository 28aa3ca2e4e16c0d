// SPDX-License-Identifier: LGPL-2.1-or-later
// A client's end of one phone-service connection over a socket pair, for
// tests of the services without the rest of the device.
#ifndef LUMAFEX_TESTS_VDEVICE_SERVICE_CONNECTION_H
#define LUMAFEX_TESTS_VDEVICE_SERVICE_CONNECTION_H

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "lockdown_message.h"
#include "net/socket_io.h"
#include "plist_codec.h"
#include "services/plist_stream.h"

namespace lumafex_vdevice {

// `serve` runs the service's end on a thread of its own; that end is shut
// down when it returns, as the device closes a connection it is done with.
class ServiceConnection {
public:
  explicit ServiceConnection(std::function<void(int)> serve) {
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0);
    serving_ = std::thread([serve = std::move(serve), fd = fds_[1]] {
      serve(fd);
      ::shutdown(fd, SHUT_RDWR);
    });
  }
  ~ServiceConnection() { hang_up(); }
  ServiceConnection(const ServiceConnection &) = delete;
  ServiceConnection &operator=(const ServiceConnection &) = delete;

  int fd() const { return fds_[0]; }

  void send(const plist::Value &message,
            plist::Format format = plist::Format::xml) const {
    std::string bytes = encode_lockdown_message(message, format);
    ASSERT_EQ(write_all(fds_[0], bytes.data(), bytes.size()), IoResult::ok);
  }
  // The next message; nullopt when the service sent none.
  std::optional<plist::Parsed> receive() const {
    PlistStream stream(fds_[0]);
    bool bad = false;
    return stream.read(&bad);
  }
  // The same for a message of any type (an array, say).
  std::optional<plist::Parsed> receive_any() const {
    PlistStream stream(fds_[0]);
    bool bad = false;
    return stream.read_any(&bad);
  }
  // Whether the service has ended the connection by itself.
  bool ended_by_device() const {
    char byte;
    return read_exact(fds_[0], &byte, 1) == IoResult::closed;
  }
  // Hangs up and waits for the service to return.
  void hang_up() {
    if (!serving_.joinable())
      return;
    ::shutdown(fds_[0], SHUT_RDWR);
    serving_.join();
    ::close(fds_[0]);
    ::close(fds_[1]);
  }

private:
  int fds_[2] = {-1, -1};
  std::thread serving_;
};

// An array of strings.
inline plist::Value strings(std::initializer_list<const char *> items) {
  plist::Value array = plist::Value::array();
  for (const char *item : items)
    array.push(plist::Value::string(item));
  return array;
}

} // namespace lumafex_vdevice

#endif
