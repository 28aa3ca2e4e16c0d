// SPDX-License-Identifier: LGPL-2.1-or-later
// usbmuxd's device events, read by the run loop of the thread that
// subscribed.
//
// libusbmuxd reads them on a thread of its own, and handing each event from
// there to the subscriber's run loop costs a thread wake-up per event. The
// Listen protocol is small and stable, so the back end speaks it itself: the
// run loop waits on the socket and the handler runs as soon as usbmuxd's
// message is read. Everything else (device lists, connections, pair records)
// still goes through libusbmuxd, which names devices the way this reader
// does.
#ifndef LUMAFEX_PLATFORM_IMOBILEDEVICE_USBMUXD_LISTENER_H
#define LUMAFEX_PLATFORM_IMOBILEDEVICE_USBMUXD_LISTENER_H

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "device_registry.h"
#include "run_loop_post.h"

namespace lumafex::imobiledevice {

struct MuxEvent {
  enum class Kind { attached, detached, paired };
  Kind kind;
  uint32_t handle;  // usbmuxd's DeviceID
  std::string udid; // as libusbmuxd writes it
  Link link;
};

// Where usbmuxd listens: USBMUXD_SOCKET_ADDRESS read as libusbmuxd reads
// it ("UNIX:/path", or "host:port" / "[v6 address]:port" for TCP), else
// /var/run/usbmuxd.
struct MuxAddress {
  std::string unix_path; // empty for TCP
  std::string host;
  uint16_t port = 0;
};
MuxAddress mux_address_from(const char *setting);

// A device's UDID as libusbmuxd gives it out, which is what
// libimobiledevice looks devices up by: the 24-character form of newer
// devices with the hyphen usbmuxd leaves out, and the placeholder of a
// device that hides its UDID made unique by its handle.
std::string mux_udid(const std::string &serial_number, uint32_t handle);

class UsbmuxdListener : public cf::RunLoopSource {
public:
  using Handler = std::function<void(const MuxEvent &)>;

  // Longest message taken from usbmuxd; a longer one ends the connection
  // (real ones are well under 2 KB).
  static constexpr size_t kMaxMessageBytes = 64 * 1024;
  // How long to wait between attempts to reach usbmuxd, as libusbmuxd does,
  // and the most one attempt may take.
  static constexpr int kRetryMilliseconds = 1000;

  explicit UsbmuxdListener(Handler handler);
  ~UsbmuxdListener() override;
  UsbmuxdListener(const UsbmuxdListener &) = delete;
  UsbmuxdListener &operator=(const UsbmuxdListener &) = delete;

  int descriptor() const override { return fd_; }
  Clock::time_point due() const override;
  bool run() override;

private:
  void try_to_connect();
  // Reads what is there; false when the connection is over.
  bool read_available();
  // Takes every whole message out of the buffer; false on a broken one.
  bool take_messages();
  void take_message(const char *payload, size_t size);
  // Ends the connection: every device it reported goes, as libusbmuxd
  // reports them gone, and the next attempt is made at `next_attempt`.
  void lose_connection(Clock::time_point next_attempt);

  Handler handler_;
  int fd_ = -1;
  bool listening_ = false; // usbmuxd accepted the Listen request
  Clock::time_point next_attempt_;
  std::vector<char> received_;
  std::map<uint32_t, MuxEvent> devices_;
  std::deque<MuxEvent> pending_;
};

} // namespace lumafex::imobiledevice

#endif
