// SPDX-License-Identifier: LGPL-2.1-or-later
// One row's virtual device: a scratch directory with the socket, the
// served root and a local side, the virtual device process serving that
// root, and the host's event thread with the attached devices.
#ifndef LUMAFEX_BENCH_BENCH_DEVICE_H
#define LUMAFEX_BENCH_BENCH_DEVICE_H

#include <memory>
#include <string>
#include <vector>

#include "bench_child.h"
#include "event_host.h"
#include "private_usbmuxd.h"
#include "local_tree.h"

namespace lumafex_bench {

// The UDID given to the virtual device; with several devices they are
// this followed by "-1", "-2", ...
extern const char kBenchUdid[];

// The served root and the local side of a row, made before the device
// starts so that trees can be put in place first.
class BenchArea {
public:
  explicit BenchArea(const std::string &label);
  std::string served(const std::string &name = "") const;
  std::string local(const std::string &name = "") const;
  std::string socket_path() const { return scratch_ / "usbmuxd"; }
  // Where the hosts' usbmuxd keeps its socket: a real daemon's folder.
  const std::string &folder() const { return scratch_.path(); }
  // The virtual device's own usbmuxd while a real daemon has socket_path().
  std::string own_socket_path() const { return scratch_ / "own-usbmuxd"; }
  std::string floor_socket_path() const { return scratch_ / "floor"; }

private:
  ScratchDir scratch_;
};

class BenchDevice {
public:
  // Starts the virtual device with `arguments` added and, unless it was
  // started detached, waits until `devices` devices have attached.
  BenchDevice(const BenchArea &area, const std::vector<std::string> &arguments,
              size_t devices = 1);
  ~BenchDevice();

  ChildProcess &process() { return *process_; }
  EventHost &host() { return *host_; }
  void *device(size_t index = 0) const { return devices_.at(index); }
  size_t count() const { return devices_.size(); }
  // The AFC requests the virtual device has served so far, all
  // connections together.
  long long afc_requests();
  // CPU seconds the real daemon in between has used so far (BENCH_USBMUXD),
  // 0 without one: what every byte costs a user's machine besides the host.
  double daemon_cpu_seconds() const;

private:
  std::unique_ptr<ChildProcess> process_;
  std::unique_ptr<lumafex_common::PrivateUsbmuxd> daemon_; // goes before the device
  std::unique_ptr<EventHost> host_; // after the process: goes first
  std::vector<void *> devices_;
};

// An AFC connection of the library's, closed at the end.
class LibraryAfc {
public:
  explicit LibraryAfc(void *device);
  ~LibraryAfc();
  LibraryAfc(const LibraryAfc &) = delete;
  LibraryAfc &operator=(const LibraryAfc &) = delete;
  void *get() const { return connection_; }

private:
  void *connection_ = nullptr;
};

// Fails the row with `what` when `status` is not 0.
void check(int status, const std::string &what);

} // namespace lumafex_bench

#endif
