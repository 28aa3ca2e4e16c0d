// SPDX-License-Identifier: LGPL-2.1-or-later
#include "services/io_registry.h"

#include <vector>

namespace lumafex_vdevice {

namespace {

using plist::Value;

struct Entry {
  std::string name;
  std::string object_class;
  // Classes it also answers to (IOPMPowerSource for the charger).
  std::vector<std::string> superclasses;
  Value properties;
  std::vector<Entry> children;
};

std::string text_of(const Value &values, const char *key) {
  const std::string *text = values.find_string(key);
  return text ? *text : std::string();
}

Value battery_properties() {
  const BatteryFigures &b = kBattery;
  Value data;
  data.set("CycleCount", Value::integer(b.cycle_count));
  data.set("DesignCapacity", Value::integer(b.design_capacity_mah));
  data.set("MaximumCapacityPercent",
           Value::integer(b.full_charge_capacity_mah * 100 /
                          b.design_capacity_mah));
  Value battery;
  battery.set("AbsoluteCapacity", Value::integer(b.full_charge_capacity_mah));
  battery.set("AppleRawCurrentCapacity",
              Value::integer(b.full_charge_capacity_mah));
  battery.set("AppleRawMaxCapacity", Value::integer(b.full_charge_capacity_mah));
  battery.set("AtCriticalLevel", Value::boolean(false));
  battery.set("AtWarnLevel", Value::boolean(false));
  battery.set("BatteryData", std::move(data));
  battery.set("BatteryInstalled", Value::boolean(true));
  battery.set("CurrentCapacity", Value::integer(100));
  battery.set("CycleCount", Value::integer(b.cycle_count));
  battery.set("DesignCapacity", Value::integer(b.design_capacity_mah));
  battery.set("ExternalChargeCapable", Value::boolean(true));
  battery.set("ExternalConnected", Value::boolean(true));
  battery.set("FullyCharged", Value::boolean(true));
  battery.set("InstantAmperage", Value::integer(0));
  battery.set("IsCharging", Value::boolean(false));
  battery.set("MaxCapacity", Value::integer(100));
  battery.set("NominalChargeCapacity",
              Value::integer(b.full_charge_capacity_mah));
  battery.set("Temperature", Value::integer(2890));
  battery.set("Voltage", Value::integer(4312));
  return battery;
}

Entry charger() {
  return Entry{"AppleARMPMUCharger",
               "AppleARMPMUCharger",
               {"IOPMPowerSource"},
               battery_properties(),
               {}};
}

Entry service_plane(const Value &values) {
  Value platform;
  platform.set("IOPlatformSerialNumber",
               Value::string(text_of(values, "SerialNumber")));
  platform.set("model", Value::string(text_of(values, "ProductType")));
  Value storage;
  storage.set("IOClass", Value::string("ASPStorage"));
  Value wifi;
  wifi.set("IOMACAddress", Value::string(text_of(values, "WiFiAddress")));
  Entry expert{text_of(values, "HardwareModel"),
               "IOPlatformExpertDevice",
               {},
               std::move(platform),
               {charger(),
                Entry{"ASPStorage", "ASPStorage", {}, std::move(storage), {}},
                Entry{"AppleBCMWLANCore", "AppleBCMWLANCore", {},
                      std::move(wifi), {}}}};
  return Entry{"Root", "IORegistryEntry", {}, Value(), {std::move(expert)}};
}

Entry device_tree_plane(const Value &values) {
  Value tree;
  tree.set("compatible", Value::data(text_of(values, "HardwareModel") + '\0' +
                                     text_of(values, "ProductType") + '\0'));
  tree.set("model", Value::data(text_of(values, "ProductType") + '\0'));
  tree.set("serial-number", Value::data(text_of(values, "SerialNumber") + '\0'));
  Entry root{"device-tree", "IOPlatformExpertDevice", {}, std::move(tree),
             {Entry{"chosen", "IOService", {}, Value(), {}},
              Entry{"arm-io", "IOService", {}, Value(), {}}}};
  return Entry{"Root", "IORegistryEntry", {}, Value(), {std::move(root)}};
}

Entry power_plane() {
  Entry domain{"IOPMrootDomain", "IOPMrootDomain", {}, Value(), {charger()}};
  return Entry{"Root", "IORegistryEntry", {}, Value(), {std::move(domain)}};
}

Value as_tree(const Entry &entry) {
  Value out = entry.properties;
  out.set("IOObjectClass", Value::string(entry.object_class));
  out.set("IORegistryEntryName", Value::string(entry.name));
  if (!entry.children.empty()) {
    Value children = Value::array();
    for (const Entry &child : entry.children)
      children.push(as_tree(child));
    out.set("IORegistryEntryChildren", std::move(children));
  }
  return out;
}

bool matches(const Entry &entry, const std::string &name,
             const std::string &entry_class) {
  if (!name.empty())
    return entry.name == name;
  if (entry.object_class == entry_class)
    return true;
  for (const std::string &super : entry.superclasses)
    if (super == entry_class)
      return true;
  return false;
}

const Entry *find_entry(const Entry &entry, const std::string &name,
                        const std::string &entry_class) {
  if (matches(entry, name, entry_class))
    return &entry;
  for (const Entry &child : entry.children)
    if (const Entry *found = find_entry(child, name, entry_class))
      return found;
  return nullptr;
}

} // namespace

std::optional<Value> io_registry_plane(const std::string &plane,
                                       const Value &values) {
  if (plane.empty() || plane == "IOService")
    return as_tree(service_plane(values));
  if (plane == "IODeviceTree")
    return as_tree(device_tree_plane(values));
  if (plane == "IOPower")
    return as_tree(power_plane());
  return std::nullopt;
}

std::optional<Value> io_registry_entry(const std::string &name,
                                       const std::string &entry_class,
                                       const Value &values) {
  if (name.empty() && entry_class.empty())
    return std::nullopt;
  for (const Entry &root :
       {service_plane(values), device_tree_plane(values), power_plane()})
    if (const Entry *found = find_entry(root, name, entry_class))
      return found->properties;
  return std::nullopt;
}

} // namespace lumafex_vdevice
