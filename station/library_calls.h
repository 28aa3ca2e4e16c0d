// SPDX-License-Identifier: LGPL-2.1-or-later
// The library calls that need more than one line of the application's
// own: a bring-up whose printed lines are read, the properties, and the
// service connections as objects that close themselves.
//
// Every function here can wait on a device (up to the library's bounds,
// seconds), so each runs on a device's worker thread, never on the GUI
// thread.
#ifndef STATION_LIBRARY_CALLS_H
#define STATION_LIBRARY_CALLS_H

#include <optional>
#include <string>
#include <vector>

#include "bring_up.h"

namespace station {

// IOSConnect, and the session status the library printed meanwhile. The
// library tells that status only on descriptor 1, in lines that do not
// name the device, so bring-ups, and the property reads that bring the
// device up themselves, run one at a time in the whole process: the lines
// read while one runs are its own.
lumafex_tool::BringUp bring_up_device(void *device);

// GetDeviceInfo for `keys`: one value per key, none where the device has
// none. Leaves the device without a session, as the library does.
std::vector<std::optional<std::string>>
read_properties(void *device, const std::vector<std::string> &keys);

// An open file-service connection (AFCCreateManager) or crash-report
// service connection (CRASHCreateManager), closed with AFCDeleteManager
// when it goes.
class ServiceConnection {
public:
  enum class Service { files, crash_reports };
  ServiceConnection(void *device, Service service);
  ~ServiceConnection();
  ServiceConnection(const ServiceConnection &) = delete;
  ServiceConnection &operator=(const ServiceConnection &) = delete;

  // Null when the service could not be opened; status() then says why
  // (0 when the library wrote no status).
  void *get() const { return connection_; }
  int status() const { return status_; }

private:
  void *connection_ = nullptr;
  int status_ = 0;
};

} // namespace station

#endif
