// SPDX-License-Identifier: LGPL-2.1-or-later
// The values a device answers in lockdown's GetValue: the default domain
// (built-in defaults under the --value overrides) and a few named domains.
#ifndef LUMAFEX_VDEVICE_LOCKDOWN_DOMAINS_H
#define LUMAFEX_VDEVICE_LOCKDOWN_DOMAINS_H

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "plist_value.h"

namespace lumafex_vdevice {

using ValueOverride = std::pair<std::string, std::string>;

// The default domain of the device numbered `index` (from 0) of `count`.
// An override is KEY=VALUE, a string, or KEY:TYPE=VALUE with TYPE one of
// integer, real, bool (true or false) and date (2026-01-31T12:00:00Z);
// UniqueChipID is always an integer. PasswordProtected, DevicePublicKey and
// TimeIntervalSince1970 follow the device's state and cannot be overridden.
// Nullopt with `*error` set for a bad override.
std::optional<plist::Value> compose_default_domain(
    const std::string &udid, std::size_t index, std::size_t count,
    const std::vector<ValueOverride> &overrides, std::string *error);

// Checks an override on its own, for the command line.
bool valid_override(const ValueOverride &value, std::string *error);

// The keys of the default domain a device gives before a session starts
// (and, asked for the whole domain then, gives only these). The rest need
// a session.
bool visible_before_session(const std::string &key);
// The default domain as it is before a session.
plist::Value before_session(const plist::Value &default_domain);

// Whether the ProductVersion of `default_domain` is `major.minor` or later
// (a version that cannot be read counts as the newest).
bool version_at_least(const plist::Value &default_domain, int major, int minor);

// A named domain of the device whose default domain is `device_values`;
// nullopt for one the device does not have. What is free on the disk
// comes from the file system that holds `data_root`, within the model's
// disk (phone_models.h), as AFC reports it.
std::optional<plist::Value>
domain_values(const std::string &domain, const plist::Value &device_values,
              bool wifi_link, const std::filesystem::path &data_root);

} // namespace lumafex_vdevice

#endif
