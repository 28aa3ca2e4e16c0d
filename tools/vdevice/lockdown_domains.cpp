// SPDX-License-Identifier: LGPL-2.1-or-later
#include "lockdown_domains.h"

#include "phone_models.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>
#include <sys/statvfs.h>

namespace lumafex_vdevice {

namespace {

std::string mac_address(unsigned kind, std::size_t index) {
  char text[32];
  // Under one of Apple's OUIs, as a phone's addresses are (not locally
  // administered), one per device and interface.
  std::snprintf(text, sizeof text, "f0:98:9d:%02x:%02x:%02x", kind & 0xff,
                static_cast<unsigned>((index >> 8) & 0xff),
                static_cast<unsigned>(index & 0xff));
  return text;
}

// A 15-digit IMEI with its Luhn check digit, one per device.
std::string imei(std::size_t index) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "353258%08zu", 1000 + index % 90000000);
  int sum = 0;
  for (int i = 0; i < 14; ++i) {
    int digit = digits[i] - '0';
    if (i % 2 == 1) {
      digit *= 2;
      if (digit > 9)
        digit -= 9;
    }
    sum += digit;
  }
  return std::string(digits) + static_cast<char>('0' + (10 - sum % 10) % 10);
}

// The values that follow from the hardware.
void set_model_values(plist::Value &values, const PhoneModel &model) {
  using plist::Value;
  values.set("BoardId", Value::integer(model.board_id));
  values.set("ChipID", Value::integer(model.chip_id));
  values.set("HardwareModel", Value::string(model.hardware_model));
  values.set("HardwarePlatform", Value::string(model.hardware_platform));
  values.set("ModelNumber", Value::string(model.model_number));
  values.set("ProductType", Value::string(model.product_type));
}

bool overridden(const std::vector<ValueOverride> &overrides,
                const std::string &key) {
  for (const ValueOverride &entry : overrides)
    if (entry.first.substr(0, entry.first.find(':')) == key)
      return true;
  return false;
}

// Keeps the values of the model a ProductType override names together,
// brings the build of the release a ProductVersion override names, and
// refuses a release the model does not run. False (with `*error`) when
// they cannot go together.
bool fit_together(plist::Value &values,
                  const std::vector<ValueOverride> &overrides,
                  std::string *error) {
  using plist::Value;
  const std::string product_type = *values.find_string("ProductType");
  const PhoneModel *model = find_phone_model(product_type);
  if (model && overridden(overrides, "ProductType")) {
    plist::Value chosen = values;
    set_model_values(chosen, *model);
    for (const char *key : {"BoardId", "ChipID", "HardwareModel",
                            "HardwarePlatform", "ModelNumber"})
      if (!overridden(overrides, key))
        values.set(key, *chosen.find(key));
  }
  const std::string version = *values.find_string("ProductVersion");
  if (overridden(overrides, "ProductVersion") &&
      !overridden(overrides, "BuildVersion")) {
    const char *build = build_of_release(version);
    if (!build) {
      *error = "no build of iOS " + version +
               " is known here: give it with --value BuildVersion=BUILD";
      return false;
    }
    values.set("BuildVersion", Value::string(build));
  }
  if (model && !runs_release(*model, version)) {
    *error = std::string("an ") + model->marketing_name + " (" +
             model->product_type + ") runs iOS " +
             std::to_string(model->first_major) + "." +
             std::to_string(model->first_minor) + " to " +
             std::to_string(model->last_major) + ", not " + version +
             ": name one that runs it with --value ProductType (iPhone8,1 "
             "runs 9 to 15, iPhone12,1 13 to 26)";
    return false;
  }
  return true;
}

std::optional<int64_t> parse_integer(const std::string &text) {
  if (text.empty() || text.size() > 20)
    return std::nullopt;
  std::size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size())
    return std::nullopt;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9')
      return std::nullopt;
    int digit = text[i] - '0';
    if (value > (INT64_MAX - digit) / 10)
      return std::nullopt;
    value = value * 10 + digit;
  }
  return text[0] == '-' ? -value : value;
}

std::optional<double> parse_real(const std::string &text) {
  if (text.empty())
    return std::nullopt;
  char *end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

// "2026-01-31T12:00:00Z" as seconds since 2001-01-01, the plist epoch.
std::optional<double> parse_date(const std::string &text) {
  std::tm parts{};
  char zone = 0;
  int used = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%n", &parts.tm_year,
                  &parts.tm_mon, &parts.tm_mday, &parts.tm_hour, &parts.tm_min,
                  &parts.tm_sec, &zone, &used) != 7 ||
      zone != 'Z' || static_cast<std::size_t>(used) != text.size() ||
      parts.tm_mon < 1 || parts.tm_mon > 12 || parts.tm_mday < 1 ||
      parts.tm_mday > 31 || parts.tm_hour > 23 || parts.tm_min > 59 ||
      parts.tm_sec > 60)
    return std::nullopt;
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  constexpr double kUnixTimeOf2001 = 978307200;
  return static_cast<double>(::timegm(&parts)) - kUnixTimeOf2001;
}

// The key of an override and the value it stands for.
struct TypedOverride {
  std::string key;
  std::optional<plist::Value> value; // nullopt: VALUE does not fit TYPE
  std::string type;                  // "" for an unknown TYPE
};

TypedOverride typed(const ValueOverride &entry) {
  using plist::Value;
  TypedOverride out;
  auto colon = entry.first.find(':');
  out.key = entry.first.substr(0, colon);
  out.type =
      colon == std::string::npos ? "string" : entry.first.substr(colon + 1);
  if (out.key == "UniqueChipID" && colon == std::string::npos)
    out.type = "integer";
  const std::string &text = entry.second;
  if (out.type == "string") {
    out.value = Value::string(text);
  } else if (out.type == "integer") {
    if (auto n = parse_integer(text))
      out.value = Value::integer(*n);
  } else if (out.type == "real") {
    if (auto x = parse_real(text))
      out.value = Value::real(*x);
  } else if (out.type == "bool") {
    if (text == "true" || text == "false")
      out.value = Value::boolean(text == "true");
  } else if (out.type == "date") {
    if (auto seconds = parse_date(text))
      out.value = Value::date(*seconds);
  } else {
    out.type.clear();
  }
  return out;
}

} // namespace

bool valid_override(const ValueOverride &entry, std::string *error) {
  TypedOverride value = typed(entry);
  const std::string &key = value.key;
  if (key.empty()) {
    *error = "--value needs KEY=VALUE with a non-empty KEY";
    return false;
  }
  if (key == "PasswordProtected") {
    *error = "PasswordProtected follows the lock state: use --locked";
    return false;
  }
  if (key == "DevicePublicKey") {
    *error = "DevicePublicKey is the device's own key and cannot be set";
    return false;
  }
  if (key == "TimeIntervalSince1970") {
    *error = "TimeIntervalSince1970 is the device's clock and cannot be set";
    return false;
  }
  if (value.type.empty()) {
    *error = "--value " + entry.first +
             ": the type is one of integer, real, bool and date";
    return false;
  }
  if (!value.value) {
    *error = key + " must be a " + value.type + ", not '" + entry.second + "'";
    return false;
  }
  return true;
}

bool visible_before_session(const std::string &key) {
  // What a phone answers to a host it has no session with (the list
  // appium-ios-device documents from a real device), and the key pairing
  // needs.
  static const std::set<std::string> keys = {"BasebandCertId",
                                             "BasebandKeyHashInformation",
                                             "BasebandSerialNumber",
                                             "BasebandVersion",
                                             "BoardId",
                                             "BuildVersion",
                                             "CPUArchitecture",
                                             "ChipID",
                                             "DeviceClass",
                                             "DeviceColor",
                                             "DeviceName",
                                             "DieID",
                                             "HardwareModel",
                                             "HasSiDP",
                                             "PartitionType",
                                             "ProductName",
                                             "ProductType",
                                             "ProductVersion",
                                             "ProductionSOC",
                                             "ProtocolVersion",
                                             "SupportedDeviceFamilies",
                                             "TelephonyCapability",
                                             "UniqueChipID",
                                             "UniqueDeviceID",
                                             "WiFiAddress",
                                             "DevicePublicKey"};
  return keys.count(key) > 0;
}

plist::Value before_session(const plist::Value &default_domain) {
  plist::Value visible;
  for (std::size_t i = 0; i < default_domain.keys().size(); ++i) {
    const std::string &key = default_domain.keys()[i];
    if (visible_before_session(key) && key != "DevicePublicKey")
      visible.set(key, default_domain.items()[i]);
  }
  return visible;
}

std::optional<plist::Value> compose_default_domain(
    const std::string &udid, std::size_t index, std::size_t count,
    const std::vector<ValueOverride> &overrides, std::string *error) {
  using plist::Value;
  char serial[16];
  std::snprintf(serial, sizeof serial, "VDEV%08zu", index + 1);
  std::string name = "Virtual iPhone";
  if (count > 1)
    name += " " + std::to_string(index + 1);

  const int64_t chip_id = 0x1A2B3C4D5E00 + static_cast<int64_t>(index);
  Value key_hash;
  key_hash.set("AKeyStatus", Value::integer(2));
  key_hash.set("SKeyHash", Value::data(std::string(20, '\x5a')));
  key_hash.set("SKeyStatus", Value::integer(0));
  Value families = Value::array();
  families.push(Value::integer(1));

  Value values;
  values.set("ActivationState", Value::string("Activated"));
  values.set("ActivationStateAcknowledged", Value::boolean(true));
  values.set("BasebandCertId", Value::integer(3840149528));
  values.set("BasebandKeyHashInformation", std::move(key_hash));
  values.set("BasebandSerialNumber",
             Value::data(std::string("\x27\x43\xde\x01", 4)));
  values.set("BasebandVersion", Value::string("7.80.04"));
  values.set("BasebandStatus", Value::string("BBInfoAvailable"));
  values.set("BluetoothAddress", Value::string(mac_address(0xb1, index)));
  values.set("BuildVersion", Value::string("19H386"));
  values.set("CPUArchitecture", Value::string("arm64"));
  values.set("DeviceClass", Value::string("iPhone"));
  values.set("DeviceColor", Value::string("1"));
  values.set("DeviceName", Value::string(name));
  values.set("DieID", Value::integer(chip_id));
  values.set("FirmwareVersion", Value::string("iBoot-7459.140.15"));
  values.set("HasSiDP", Value::boolean(true));
  values.set("HostAttached", Value::boolean(true));
  values.set("InternationalMobileEquipmentIdentity", Value::string(imei(index)));
  values.set("MLBSerialNumber", Value::string("C07" + std::string(serial) + "JGK"));
  values.set("PartitionType", Value::string("GUID_partition_scheme"));
  values.set("ProductName", Value::string("iPhone OS"));
  values.set("ProductVersion", Value::string("15.8.3"));
  values.set("ProductionSOC", Value::boolean(true));
  values.set("ProtocolVersion", Value::string("2"));
  values.set("RegionInfo", Value::string("LL/A"));
  values.set("SIMStatus", Value::string("kCTSIMSupportSIMStatusReady"));
  values.set("SerialNumber", Value::string(serial));
  values.set("SupportedDeviceFamilies", std::move(families));
  values.set("TelephonyCapability", Value::boolean(true));
  values.set("TimeZone", Value::string("Europe/Berlin"));
  values.set("TimeZoneOffsetFromUTC", Value::real(3600.0));
  values.set("TrustedHostAttached", Value::boolean(true));
  values.set("UniqueChipID", Value::integer(chip_id));
  values.set("UniqueDeviceID", Value::string(udid));
  values.set("Uses24HourClock", Value::boolean(true));
  values.set("WiFiAddress", Value::string(mac_address(0x3f, index)));

  set_model_values(values, default_phone_model());

  for (const ValueOverride &entry : overrides) {
    if (!valid_override(entry, error))
      return std::nullopt;
    TypedOverride value = typed(entry);
    values.set(value.key, std::move(*value.value));
  }
  if (!fit_together(values, overrides, error))
    return std::nullopt;
  return values;
}

bool version_at_least(const plist::Value &default_domain, int major,
                      int minor) {
  const std::string *text = default_domain.find_string("ProductVersion");
  int have_major = 0, have_minor = 0;
  if (!text ||
      std::sscanf(text->c_str(), "%d.%d", &have_major, &have_minor) < 1)
    return true;
  return have_major > major || (have_major == major && have_minor >= minor);
}

std::optional<plist::Value>
domain_values(const std::string &domain, const plist::Value &device_values,
              bool wifi_link, const std::filesystem::path &data_root) {
  using plist::Value;
  Value values;
  if (domain == "com.apple.disk_usage" ||
      domain == "com.apple.disk_usage.factory") {
    struct statvfs fs {};
    int64_t host_available = 32LL << 30;
    if (::statvfs(data_root.c_str(), &fs) == 0)
      host_available =
          static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
    const std::string *type = device_values.find_string("ProductType");
    const PhoneModel *model = type ? find_phone_model(*type) : nullptr;
    DiskFigures disk = phone_disk(
        (model ? *model : default_phone_model()).disk_capacity,
        host_available);
    values.set("AmountDataAvailable", Value::integer(disk.data_available));
    values.set("AmountDataReserved", Value::integer(200LL << 20));
    values.set("TotalDataAvailable", Value::integer(disk.data_available));
    values.set("TotalDataCapacity", Value::integer(disk.data_capacity));
    values.set("TotalDiskCapacity", Value::integer(disk.disk_capacity));
    values.set("TotalSystemAvailable", Value::integer(disk.system_capacity / 8));
    values.set("TotalSystemCapacity", Value::integer(disk.system_capacity));
    return values;
  }
  if (domain == "com.apple.mobile.battery") {
    values.set("BatteryCurrentCapacity", Value::integer(100));
    values.set("BatteryIsCharging", Value::boolean(false));
    values.set("ExternalChargeCapable", Value::boolean(true));
    values.set("ExternalConnected", Value::boolean(!wifi_link));
    values.set("FullyCharged", Value::boolean(true));
    values.set("GasGaugeCapability", Value::boolean(true));
    values.set("HasBattery", Value::boolean(true));
    return values;
  }
  if (domain == "com.apple.international") {
    values.set("Language", Value::string("en"));
    values.set("Locale", Value::string("en_US"));
    Value languages = Value::array();
    for (const char *language : {"en", "de", "fr", "ja", "zh-Hans"})
      languages.push(Value::string(language));
    values.set("SupportedLanguages", std::move(languages));
    Value locales = Value::array();
    for (const char *locale : {"en_US", "en_GB", "de_DE", "fr_FR", "ja_JP"})
      locales.push(Value::string(locale));
    values.set("SupportedLocales", std::move(locales));
    return values;
  }
  if (domain == "com.apple.mobile.wireless_lockdown") {
    values.set("EnableWifiConnections", Value::boolean(wifi_link));
    return values;
  }
  if (domain == "com.apple.security.mac.amfi") {
    // Developer Mode came with iOS 16; it is off, as on a phone nobody has
    // developed on.
    if (!version_at_least(device_values, 16, 0))
      return std::nullopt;
    values.set("DeveloperModeStatus", Value::boolean(false));
    return values;
  }
  if (domain == "com.apple.mobile.backup") {
    // Backups to a computer are not encrypted until a host asks for it.
    values.set("CloudBackupEnabled", Value::boolean(false));
    values.set("RequiresEncrypt", Value::boolean(false));
    values.set("WillEncrypt", Value::boolean(false));
    return values;
  }
  if (domain == "com.apple.mobile.iTunes") {
    values.set("MinITunesVersion", Value::string("12.8"));
    values.set("MinMacOSVersion", Value::string("10.13.6"));
    return values;
  }
  if (domain == "com.apple.iTunes") {
    return values; // no settings a computer has left on it
  }
  if (domain == "com.apple.mobile.data_sync") {
    // Nothing syncs with a computer: every data class has no account.
    for (const char *data_class :
         {"Bookmarks", "Calendars", "Contacts", "Notes"}) {
      Value entry;
      entry.set("AccountNames", Value::array());
      values.set(data_class, std::move(entry));
    }
    return values;
  }
  if (domain == "com.apple.PurpleBuddy") {
    values.set("SetupDone", Value::boolean(true));
    return values;
  }
  return std::nullopt;
}

} // namespace lumafex_vdevice
