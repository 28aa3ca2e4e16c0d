// SPDX-License-Identifier: LGPL-2.1-or-later
// com.apple.mobilesync: DeviceLink (version 300.100, which libimobiledevice
// 1.3.0 insists on; 400.100 from iOS 16, which the later ones take: when
// phones moved on is not documented, iOS 16 is an assumption), then sync
// sessions
// of a phone that keeps no records: SDMessageSyncDataClassWithDevice of a
// data class it has (contacts, calendars, bookmarks, notes, mail accounts)
// is answered with a slow sync, a request for records with none, a
// finish with SDMessageDeviceFinishedSession; another class is refused
// (SDMessageRefuseToSyncDataClassWithComputer).
#ifndef LUMAFEX_VDEVICE_SERVICES_MOBILESYNC_H
#define LUMAFEX_VDEVICE_SERVICES_MOBILESYNC_H

namespace lumafex_vdevice {

// Serves one client until it disconnects. `newer` is a device of iOS 16 or
// later. Does not close `fd`.
void serve_mobilesync(int fd, bool newer);

} // namespace lumafex_vdevice

#endif
