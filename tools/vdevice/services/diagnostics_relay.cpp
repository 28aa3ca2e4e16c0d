// SPDX-License-Identifier: LGPL-2.1-or-later
#include "services/diagnostics_relay.h"

#include "lockdown_domains.h"
#include "services/io_registry.h"
#include "services/plist_stream.h"

namespace lumafex_vdevice {

namespace {

using plist::Value;

Value with_status(const std::string &status) {
  Value body;
  body.set("Status", Value::string(status));
  return body;
}

Value success(const std::string &kind, Value diagnostics) {
  Value outer;
  outer.set(kind, std::move(diagnostics));
  Value body;
  body.set("Diagnostics", std::move(outer));
  body.set("Status", Value::string("Success"));
  return body;
}

// MobileGestalt keys answered from the device's lockdown values, by the
// names MobileGestalt has for them. Keys outside this list are left out
// of the answer; what a phone does with them is not known here.
Value mobile_gestalt(const Value &request, const Value &values) {
  struct Key {
    const char *gestalt;
    const char *lockdown;
  };
  static const Key keys[] = {
      {"BluetoothAddress", "BluetoothAddress"},
      {"BoardId", "BoardId"},
      {"BuildVersion", "BuildVersion"},
      {"CPUArchitecture", "CPUArchitecture"},
      {"ChipID", "ChipID"},
      {"DeviceClass", "DeviceClass"},
      {"DeviceColor", "DeviceColor"},
      {"DeviceName", "DeviceName"},
      {"FirmwareVersion", "FirmwareVersion"},
      {"HardwareModel", "HardwareModel"},
      {"HardwarePlatform", "HardwarePlatform"},
      {"InternationalMobileEquipmentIdentity", "InternationalMobileEquipmentIdentity"},
      {"MLBSerialNumber", "MLBSerialNumber"},
      {"ModelNumber", "ModelNumber"},
      {"ProductType", "ProductType"},
      {"ProductName", "ProductName"},
      {"ProductVersion", "ProductVersion"},
      {"RegionInfo", "RegionInfo"},
      {"SerialNumber", "SerialNumber"},
      {"UniqueChipID", "UniqueChipID"},
      {"UniqueDeviceID", "UniqueDeviceID"},
      {"WifiAddress", "WiFiAddress"},
  };
  Value answer;
  // From iOS 17.4 a phone no longer answers MobileGestalt over the relay.
  if (version_at_least(values, 17, 4)) {
    answer.set("Status", Value::string("MobileGestaltDeprecated"));
    return success("MobileGestalt", std::move(answer));
  }
  const Value *asked = request.find("MobileGestaltKeys");
  if (asked && asked->is(plist::Type::array))
    for (const Value &item : asked->items()) {
      if (!item.is(plist::Type::string))
        continue;
      for (const Key &key : keys)
        if (item.text() == key.gestalt)
          if (const Value *value = values.find(key.lockdown))
            answer.set(key.gestalt, *value);
    }
  answer.set("Status", Value::string("Success"));
  return success("MobileGestalt", std::move(answer));
}

// An entry by name or class, or else a plane's tree ("" for IOService).
// An entry or plane the registry lacks is a Failure: what a phone answers
// then is not known here.
Value io_registry(const Value &request, const Value &values) {
  auto text = [&request](const char *key) {
    const std::string *value = request.find_string(key);
    return value ? *value : std::string();
  };
  std::string name = text("EntryName");
  std::string entry_class = text("EntryClass");
  std::optional<Value> found =
      name.empty() && entry_class.empty()
          ? io_registry_plane(text("CurrentPlane"), values)
          : io_registry_entry(name, entry_class, values);
  if (!found)
    return with_status("Failure");
  return success("IORegistry", std::move(*found));
}

Value gas_gauge() {
  Value gauge;
  gauge.set("CycleCount", Value::integer(kBattery.cycle_count));
  gauge.set("DesignCapacity", Value::integer(kBattery.design_capacity_mah));
  gauge.set("FullChargeCapacity",
            Value::integer(kBattery.full_charge_capacity_mah));
  gauge.set("Status", Value::string("Success"));
  return gauge;
}

Value named_diagnostics(const std::string &kind) {
  Value part;
  if (kind == "GasGauge")
    return gas_gauge();
  if (kind == "WiFi") {
    // A phone gives it as text, and the clients that decode it read text.
    part.set("Active", Value::string("true"));
    part.set("Status", Value::string("Success"));
  } else if (kind == "NAND") {
    part.set("Status", Value::string("Success"));
  } else { // HDMI: nothing attached
    part.set("Connection", Value::string("NotConnected"));
    part.set("Status", Value::string("Success"));
  }
  return part;
}

} // namespace

std::optional<plist::Value> diagnostics_answer(const plist::Value &request,
                                               const plist::Value &values) {
  const std::string *name = request.find_string("Request");
  if (!name)
    return with_status("UnknownRequest");
  if (*name == "Goodbye" || *name == "Restart" || *name == "Shutdown")
    return std::nullopt;
  // A sleeping phone stays on USB; there is nothing more to it here.
  if (*name == "Sleep")
    return with_status("Success");
  if (*name == "MobileGestalt")
    return mobile_gestalt(request, values);
  if (*name == "IORegistry")
    return io_registry(request, values);
  if (*name == "GasGauge" || *name == "WiFi" || *name == "NAND" ||
      *name == "HDMI")
    return success(*name, named_diagnostics(*name));
  if (*name == "All") {
    Value all;
    for (const char *kind : {"GasGauge", "HDMI", "NAND", "WiFi"})
      all.set(kind, named_diagnostics(kind));
    Value body;
    body.set("Diagnostics", std::move(all));
    body.set("Status", Value::string("Success"));
    return body;
  }
  return with_status("UnknownRequest");
}

void serve_diagnostics_relay(int fd, const DiagnosticsDevice &device) {
  PlistStream stream(fd);
  std::optional<PowerAction> after_disconnect;
  for (;;) {
    auto request = stream.read_request("diagnostics_relay");
    if (!request)
      break;
    const Value &body = request->value;
    if (auto answer = diagnostics_answer(body, device.values())) {
      if (!stream.write(*answer))
        break;
      continue;
    }
    const std::string &name = *body.find_string("Request");
    if (!stream.write(with_status("Success")))
      break;
    if (name == "Goodbye")
      break;
    PowerAction action =
        name == "Restart" ? PowerAction::restart : PowerAction::shut_down;
    const Value *wait = body.find("WaitForDisconnect");
    if (wait && wait->is(plist::Type::boolean) && wait->as_bool()) {
      after_disconnect = action;
      continue;
    }
    device.power(action);
    return;
  }
  if (after_disconnect)
    device.power(*after_disconnect);
}

} // namespace lumafex_vdevice
