// SPDX-License-Identifier: LGPL-2.1-or-later
// This computer's pair records, which usbmuxd keeps.
#ifndef LUMAFEX_PLATFORM_IMOBILEDEVICE_PAIR_RECORD_H
#define LUMAFEX_PLATFORM_IMOBILEDEVICE_PAIR_RECORD_H

#include <string>

namespace lumafex::imobiledevice {

// The HostID of the pair record for `udid`, or an empty text when there is
// no record or it has no HostID (such a record cannot open a session).
std::string pair_record_host_id(const std::string &udid);

} // namespace lumafex::imobiledevice

#endif
