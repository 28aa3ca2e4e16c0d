// SPDX-License-Identifier: LGPL-2.1-or-later
// The crash reports any phone in use has: a few, days old, of the system
// and of an app, in the crash root the device makes for itself.
#ifndef LUMAFEX_VDEVICE_CRASH_SAMPLES_H
#define LUMAFEX_VDEVICE_CRASH_SAMPLES_H

#include <filesystem>
#include <string>

namespace lumafex_vdevice {

// Writes them into `root`; false (with `*error`) when it cannot.
bool write_sample_crash_reports(const std::filesystem::path &root,
                                std::string *error);

} // namespace lumafex_vdevice

#endif
