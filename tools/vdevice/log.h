// SPDX-License-Identifier: LGPL-2.1-or-later
// Diagnostics on standard error, only with --verbose (standard output
// carries the protocol with whoever drives the program).
#ifndef LUMAFEX_VDEVICE_LOG_H
#define LUMAFEX_VDEVICE_LOG_H

#include <string>

namespace lumafex_vdevice {

void set_verbose(bool verbose);
bool verbose();
void log_line(const std::string &line);

} // namespace lumafex_vdevice

#endif
