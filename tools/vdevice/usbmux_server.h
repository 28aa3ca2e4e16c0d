// SPDX-License-Identifier: LGPL-2.1-or-later
// The usbmuxd stand-in: a UNIX stream socket on which each client sends
// plist requests (device list, listen, connect, pair records, BUID).
// A Connect turns the client's socket into a byte pipe to a device port;
// a Listen turns it into a stream of attach and detach notifications.
#ifndef LUMAFEX_VDEVICE_USBMUX_SERVER_H
#define LUMAFEX_VDEVICE_USBMUX_SERVER_H

#include <string>
#include <thread>

#include "pair_records.h"
#include "pairing.h"
#include "runtime.h"
#include "usbmux_protocol.h"

namespace lumafex_vdevice {

class UsbmuxServer {
public:
  UsbmuxServer(Runtime &runtime, PairRecordStore &records, HostIdentity &host)
      : runtime_(runtime), records_(records), host_(host) {}
  ~UsbmuxServer() { stop(); }
  UsbmuxServer(const UsbmuxServer &) = delete;
  UsbmuxServer &operator=(const UsbmuxServer &) = delete;

  // Binds the socket. A stale socket file nobody listens on is replaced;
  // a live one, or any other file, is an error.
  bool bind(const std::string &path, std::string *error);
  void start();
  // Stops accepting, removes the socket file and shuts down every client
  // connection that belongs to no device.
  void stop();

  // Serves one client connection until it closes; closes `fd`.
  void serve_client(int fd);

private:
  void accept_loop();
  bool answer(int fd, const std::string &message);
  bool handle(int fd, const MuxHeader &header, const MuxRequest &request,
              bool *keep_going);
  void serve_listener(int fd, uint32_t tag, bool binary);
  void connect(int fd, uint32_t tag, const MuxRequest &request,
               bool *keep_going);
  std::optional<std::string> read_pair_record(const std::string &id);

  Runtime &runtime_;
  PairRecordStore &records_;
  HostIdentity &host_;
  std::string path_;
  int listen_fd_ = -1;
  std::thread acceptor_;
  SocketSet clients_;
};

} // namespace lumafex_vdevice

#endif
