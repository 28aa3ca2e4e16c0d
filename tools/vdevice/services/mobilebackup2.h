// SPDX-License-Identifier: LGPL-2.1-or-later
// com.apple.mobilebackup2: DeviceLink (version 300.0), then the backup
// protocol's own version exchange (Hello with SupportedProtocolVersions,
// answered with ProtocolVersion 2.1, or ErrorCode 1 when the host offers
// no version the device speaks). Backup, Restore and the rest are refused
// with an ErrorCode and its ErrorDescription, in the words a phone uses:
// 208 "Device locked" on a locked phone, else 1 "Error copying keychain
// data", as a phone that cannot gather what a backup holds says it.
#ifndef LUMAFEX_VDEVICE_SERVICES_MOBILEBACKUP2_H
#define LUMAFEX_VDEVICE_SERVICES_MOBILEBACKUP2_H

#include <functional>

namespace lumafex_vdevice {

// Serves one client until it disconnects. `locked` says whether the
// device is locked with its passcode now. Does not close `fd`.
void serve_mobilebackup2(int fd, const std::function<bool()> &locked);

} // namespace lumafex_vdevice

#endif
