// SPDX-License-Identifier: LGPL-2.1-or-later
// com.apple.os_trace_relay: the device's log in the binary form of iOS 10
// and later. A client asks with a plist (4-byte big-endian length):
// StartActivity (Pid -1 or 0xFFFFFFFF for every process, else one) is
// answered {Status: RequestSuccessful}, then the log follows entry by
// entry until the client closes; PidList is answered with the processes
// (Payload: {"PID": {ProcessName}}). An answer goes out as the byte 1, a
// 32-bit big-endian length and a binary plist; an entry as the byte 2, a
// 32-bit little-endian length and the entry: a 129-byte header (marker 2,
// type, header size 0x81, pid, times, level, the lengths of what follows)
// and the process path, the image path and the message, each with its NUL.
#ifndef LUMAFEX_VDEVICE_SERVICES_OS_TRACE_RELAY_H
#define LUMAFEX_VDEVICE_SERVICES_OS_TRACE_RELAY_H

#include <string>

#include "device_model.h"
#include "plist_value.h"
#include "services/syslog_relay.h"

namespace lumafex_vdevice {

// Serves one client until it closes or the device goes. Does not close
// `fd`.
void serve_os_trace_relay(int fd, SyslogHub &hub, const Device &device,
                          const std::string &host_name);

// One entry as it goes on the wire, with its byte 2 and length.
std::string os_trace_entry(const LogEntry &entry);
// The processes PidList names: those of a phone that the log shows.
plist::Value os_trace_pid_list();
// A line of --syslog FILE ("Mmm dd hh:mm:ss host process[pid] <Level>:
// text") as an entry; a line of another form is syslogd's message.
LogEntry recorded_log_entry(const std::string &line,
                            const std::string &host_name);

} // namespace lumafex_vdevice

#endif
