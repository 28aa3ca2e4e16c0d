// SPDX-License-Identifier: LGPL-2.1-or-later
// The device's I/O Registry as diagnostics_relay shows it: a small tree in
// each of the planes hosts ask for (IOService, IODeviceTree, IOPower), and
// its entries by name or by class, the battery's (AppleARMPMUCharger, an
// IOPMPowerSource) first among them.
#ifndef LUMAFEX_VDEVICE_SERVICES_IO_REGISTRY_H
#define LUMAFEX_VDEVICE_SERVICES_IO_REGISTRY_H

#include <optional>
#include <string>

#include "plist_value.h"

namespace lumafex_vdevice {

// A plane's tree from its root: each entry a dict of its properties with
// IORegistryEntryName, IOObjectClass and, where it has any,
// IORegistryEntryChildren. "" is the IOService plane. Nullopt for a plane
// the registry does not have.
std::optional<plist::Value> io_registry_plane(const std::string &plane,
                                              const plist::Value &values);

// The properties of the first entry with that name (or, with an empty
// name, of that class or a subclass of it). Nullopt when none has it.
std::optional<plist::Value> io_registry_entry(const std::string &name,
                                              const std::string &entry_class,
                                              const plist::Value &values);

// The battery's figures, shared with the GasGauge diagnostics.
struct BatteryFigures {
  int cycle_count = 212;
  int design_capacity_mah = 1960;
  int full_charge_capacity_mah = 1821;
};
constexpr BatteryFigures kBattery{};

} // namespace lumafex_vdevice

#endif
