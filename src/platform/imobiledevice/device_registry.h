// SPDX-License-Identifier: LGPL-2.1-or-later
// Normal-mode device references: one object per device and connection type
// (USB or Wi-Fi), created when it is first seen and kept for the life of the
// process. A device that attaches again gets the same object back; one that
// has detached stays safe to use, and its operations fail with a status.
#ifndef LUMAFEX_PLATFORM_IMOBILEDEVICE_DEVICE_REGISTRY_H
#define LUMAFEX_PLATFORM_IMOBILEDEVICE_DEVICE_REGISTRY_H

#include <stdint.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>

#include "MobileDevice.h"
#include "link_cut.h"

namespace lumafex::imobiledevice {

// Values as AMDeviceGetInterfaceType reports them.
enum class Link : int32_t { usb = 1, wifi = 2 };

// The library's handle of one attachment of a device. Connections made
// through it hold it, since libimobiledevice's connections point back at it.
class Idevice {
public:
  explicit Idevice(idevice_t handle) : handle_(handle) {}
  ~Idevice();
  Idevice(const Idevice &) = delete;
  Idevice &operator=(const Idevice &) = delete;
  idevice_t get() const { return handle_; }

private:
  idevice_t handle_;
};

// A connection to the device's lockdown service; destroying it ends any
// session on it and closes the socket, within kIoTimeoutSeconds.
class LockdownConnection {
public:
  LockdownConnection(std::shared_ptr<Idevice> device,
                     lockdownd_client_t client);
  ~LockdownConnection();
  LockdownConnection(const LockdownConnection &) = delete;
  LockdownConnection &operator=(const LockdownConnection &) = delete;
  lockdownd_client_t get() const { return client_; }
  // The socket, or -1 where it could not be found (library_internals.h);
  // then the connection has no deadlines of its own.
  int socket() const { return fd_; }
  CutLink &link() { return link_; }
  // Makes every further exchange fail at once, for a device that is gone
  // or a link that has failed: closing must not wait for answers that will
  // never come.
  void abandon();
  bool abandoned() const { return abandoned_; }

private:
  std::shared_ptr<Idevice> device_;
  lockdownd_client_t client_;
  int fd_;
  CutLink link_;
  bool abandoned_ = false;
};

} // namespace lumafex::imobiledevice

struct am_device {
  am_device(std::string device_udid, lumafex::imobiledevice::Link device_link)
      : udid(std::move(device_udid)), link(device_link) {}

  const std::string udid;
  const lumafex::imobiledevice::Link link;

  // Where the device is. Written only where usbmuxd's events are heard
  // (the subscribers' run loops, through note_attached / note_detached),
  // read by everyone.
  std::atomic<bool> attached{false};
  std::atomic<uint32_t> mux_handle{0};
  std::atomic<uint64_t> attachment{0}; // counts attaches
  std::atomic<uint64_t> pairings{0};   // counts usbmuxd's "paired" events

  // The connection state. Every operation holds `operation`.
  std::mutex operation;
  std::shared_ptr<lumafex::imobiledevice::Idevice> idevice;
  uint64_t idevice_attachment = 0;
  std::unique_ptr<lumafex::imobiledevice::LockdownConnection> lockdown;
  uint64_t lockdown_attachment = 0;
  bool session_open = false;
  std::string session_id;
  // The HostID of this computer's pair record for the device ("" for none),
  // read once for the lockdown connection that is open and kept until it
  // closes, a session start is refused or the device pairs (`pairings`
  // then differs from the count it was read at). Unset while not read.
  std::optional<std::string> host_id;
  uint64_t host_id_pairings = 0;
  // The HostID of a pairing the device has refused: it did not know the
  // HostID, or would not finish a session's TLS handshake with that
  // pairing's certificate. While this computer's record holds that HostID
  // the device counts as not paired, so a bring-up pairs again (a new
  // pairing brings a new HostID). A refused handshake counts only on the
  // attachment it was met on (refused_attachment), since a link that went
  // down in the middle looks the same; an unknown HostID counts on every
  // attachment (refused_attachment 0).
  std::string refused_host_id;
  uint64_t refused_attachment = 0;
  // As libimobiledevice encodes it; 0 while unknown. Learnt once per
  // libimobiledevice handle (`idevice`), which keeps it too.
  int product_version = 0;
};

namespace lumafex::imobiledevice {

// The object of the device `udid` on `link`, created on first use. Never
// null; throws std::bad_alloc when memory runs out.
am_device *device_for(const std::string &udid, Link link);

// Record what usbmuxd reported. Attach and detach are idempotent, since
// every subscription hears every event. note_detached returns true when it
// ended the current attachment. A pairing only makes the HostID be read
// again, so hearing it once per subscription costs nothing.
void note_attached(am_device &device, uint32_t mux_handle);
bool note_detached(am_device &device, uint32_t mux_handle);
void note_paired(am_device &device);

// Releases what a detached device still holds (its lockdown connection and
// session, its libimobiledevice handle, cached values) unless an operation
// is running on it; that operation releases them when it ends.
void release_if_idle(am_device &device);

// Releases what `device` holds; its `operation` lock is held.
void release_connection_state(am_device &device);

} // namespace lumafex::imobiledevice

#endif
