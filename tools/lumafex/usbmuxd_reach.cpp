// SPDX-License-Identifier: LGPL-2.1-or-later
#include "usbmuxd_reach.h"

#include <endian.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>

namespace lumafex_tool {
namespace {

constexpr char kDefaultSocket[] = "/var/run/usbmuxd";
constexpr int kConnectMilliseconds = 3000;
constexpr int kAnswerMilliseconds = 3000;
// What a usbmuxd that takes connections and never answers them fails with.
constexpr int kNoAnswer = -1;

// Asks usbmuxd for its list of devices, as libusbmuxd does, and waits for
// the first bytes of its answer: 0, kNoAnswer, or an errno.
int answers(int fd) {
  static const char kRequest[] =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<plist version=\"1.0\"><dict>"
      "<key>MessageType</key><string>ListDevices</string>"
      "<key>ClientVersionString</key><string>lumafex</string>"
      "<key>ProgName</key><string>lumafex</string>"
      "</dict></plist>\n";
  const uint32_t body = sizeof kRequest - 1;
  // length, version 1, message 8 (a plist), tag 1; little-endian.
  const uint32_t header[4] = {htole32(16 + body), htole32(1), htole32(8),
                              htole32(1)};
  char request[16 + sizeof kRequest];
  memcpy(request, header, 16);
  memcpy(request + 16, kRequest, body);
  if (send(fd, request, 16 + body, MSG_NOSIGNAL) !=
      static_cast<ssize_t>(16 + body))
    return errno != 0 ? errno : EPIPE;
  struct pollfd watched = {fd, POLLIN, 0};
  int ready = poll(&watched, 1, kAnswerMilliseconds);
  if (ready < 0)
    return errno;
  if (ready == 0)
    return kNoAnswer;
  char first = 0;
  ssize_t got = recv(fd, &first, 1, MSG_DONTWAIT);
  return got == 1 ? 0 : (got == 0 ? ECONNRESET : errno);
}

// 0, kNoAnswer, or the errno of the failed connection.
int try_unix(const std::string &path) {
  struct sockaddr_un address;
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path)
    return ENAMETOOLONG;
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return errno;
  int result = connect(fd, reinterpret_cast<struct sockaddr *>(&address),
                       sizeof address);
  int error = result == 0 ? answers(fd) : errno;
  close(fd);
  return error;
}

// A connection that may take long to fail is given a few seconds.
int connect_within(int fd, const struct sockaddr *address, socklen_t length) {
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  if (connect(fd, address, length) == 0)
    return 0;
  if (errno != EINPROGRESS)
    return errno;
  struct pollfd watched = {fd, POLLOUT, 0};
  if (poll(&watched, 1, kConnectMilliseconds) != 1)
    return ETIMEDOUT;
  int error = 0;
  socklen_t size = sizeof error;
  getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
  return error;
}

int try_tcp(const std::string &host, const std::string &port) {
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo *found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0)
    return EHOSTUNREACH;
  int error = EHOSTUNREACH;
  for (struct addrinfo *at = found; at != nullptr && error != 0;
       at = at->ai_next) {
    int fd =
        socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
    if (fd < 0) {
      error = errno;
      continue;
    }
    error = connect_within(fd, at->ai_addr, at->ai_addrlen);
    if (error == 0)
      error = answers(fd);
    close(fd);
  }
  freeaddrinfo(found);
  return error;
}

} // namespace

std::optional<std::string> usbmuxd_unreachable() {
  // The same reading of the variable as libusbmuxd's: "UNIX:PATH", or
  // "HOST:PORT" (an IPv6 host in brackets); anything else means the
  // default socket.
  const char *variable = getenv("USBMUXD_SOCKET_ADDRESS");
  std::string named = variable != nullptr ? variable : "";
  int error = 0;
  std::string what;
  if (named.rfind("UNIX:", 0) == 0 && named.size() > 5) {
    error = try_unix(named.substr(5));
    what = "the socket USBMUXD_SOCKET_ADDRESS names (" + named + ")";
  } else {
    size_t colon = named.rfind(':');
    std::string port =
        colon == std::string::npos ? "" : named.substr(colon + 1);
    char *end = nullptr;
    long number = port.empty() ? 0 : strtol(port.c_str(), &end, 10);
    if (number > 0 && number < 65536 && *end == '\0' && colon > 0) {
      std::string host = named.substr(0, colon);
      if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
      error = try_tcp(host, port);
      what = "the address USBMUXD_SOCKET_ADDRESS names (" + named + ")";
    } else {
      error = try_unix(kDefaultSocket);
      what = std::string("usbmuxd at ") + kDefaultSocket;
    }
  }
  if (error == 0)
    return std::nullopt;
  if (error == kNoAnswer)
    return "no answer from " + what +
           ": it took the connection but did not "
           "answer a request for its devices within " +
           std::to_string(kAnswerMilliseconds / 1000) + " s";
  std::string text = "cannot reach " + what + ": " + strerror(error);
  if (variable == nullptr)
    text += " (it starts when a device is plugged in, or with sudo "
            "systemctl start usbmuxd)";
  return text;
}

} // namespace lumafex_tool
