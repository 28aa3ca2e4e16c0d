/*
 * Builds the plist values a simulated device reports: its default lockdown domain, made from udid
 * and index with the user's overrides set last, and a few named domains. compose_default_domain
 * passes each override through valid_override before using it, and gives up at the first bad one.
 * domain_values depends only on its arguments and on the file system that holds data_root. Nothing
 * is kept between calls.
 */
#include "device_values.h"

#include <cstdio>
#include <sys/statvfs.h>

namespace vdevice {

namespace {

// Kind 0xb1 with index 258 gives 02:76:64:b1:01:02. Only the low 16 bits of the index are used, so
// addresses repeat after 65536 devices.
std::string mac_address(unsigned kind, std::size_t index) {
  char text[32];
  // Locally administered addresses, one per device and interface.
  std::snprintf(text, sizeof text, "02:76:64:%02x:%02x:%02x", kind & 0xff,
                static_cast<unsigned>((index >> 8) & 0xff),
                static_cast<unsigned>(index & 0xff));
  return text;
}

// Takes decimal digits with an optional leading minus; a plus sign, a space or a lone minus gives
// nullopt. Twenty characters are enough for a sign and the 19 digits of INT64_MAX.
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
    // Signed overflow is undefined, so the test comes before the multiplication. With
    // 922337203685477580 read so far, a next digit of 7 passes and 8 does not, which makes
    // 9223372036854775807 the largest magnitude for either sign.
    if (value > (INT64_MAX - digit) / 10)
      return std::nullopt;
    value = value * 10 + digit;
  }
  return text[0] == '-' ? -value : value;
}

} // namespace

// `error` is written only on failure and must not be null.
bool valid_override(const ValueOverride &value, std::string *error) {
  const std::string &key = value.first;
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
  // compose_default_domain dereferences the result of the same parse without a check and relies on
  // this one.
  if (key == "UniqueChipID" && !parse_integer(value.second)) {
    *error = "UniqueChipID must be an integer, not '" + value.second + "'";
    return false;
  }
  return true;
}

std::optional<plist::Value> compose_default_domain(
    const std::string &udid, std::size_t index, std::size_t count,
    const std::vector<ValueOverride> &overrides, std::string *error) {
  using plist::Value;
  // Index 0 gives VDEV00000001, and the buffer has room for up to 11 digits.
  char serial[16];
  std::snprintf(serial, sizeof serial, "VDEV%08zu", index + 1);
  std::string name = "Virtual iPhone";
  if (count > 1)
    name += " " + std::to_string(index + 1);

  Value values;
  values.set("ActivationState", Value::string("Activated"));
  values.set("BluetoothAddress", Value::string(mac_address(0xb1, index)));
  values.set("BuildVersion", Value::string("19H386"));
  values.set("CPUArchitecture", Value::string("arm64"));
  values.set("DeviceClass", Value::string("iPhone"));
  values.set("DeviceColor", Value::string("1"));
  values.set("DeviceName", Value::string(name));
  values.set("HardwareModel", Value::string("D10AP"));
  values.set("ModelNumber", Value::string("MN8X2"));
  values.set("ProductName", Value::string("iPhone OS"));
  values.set("ProductType", Value::string("iPhone9,1"));
  values.set("ProductVersion", Value::string("15.8.3"));
  values.set("RegionInfo", Value::string("LL/A"));
  values.set("SerialNumber", Value::string(serial));
  values.set("TimeZone", Value::string("UTC"));
  // Adding the index gives each device its own chip ID: index 2 ends in 5E02.
  values.set("UniqueChipID",
             Value::integer(0x1A2B3C4D5E00 + static_cast<int64_t>(index)));
  values.set("UniqueDeviceID", Value::string(udid));
  values.set("WiFiAddress", Value::string(mac_address(0x3f, index)));

  for (const ValueOverride &value : overrides) {
    if (!valid_override(value, error))
      return std::nullopt;
    if (value.first == "UniqueChipID")
      values.set(value.first, Value::integer(*parse_integer(value.second)));
    else
      values.set(value.first, Value::string(value.second));
  }
  return values;
}

std::optional<plist::Value>
domain_values(const std::string &domain, bool wifi_link,
              const std::filesystem::path &data_root) {
  using plist::Value;
  Value values;
  if (domain == "com.apple.disk_usage" ||
      domain == "com.apple.disk_usage.factory") {
    struct statvfs fs {};
    int64_t total = 64LL << 30;
    int64_t available = 32LL << 30;
    // If statvfs fails, the 64 GiB and 32 GiB above stand. f_blocks and f_bavail count units of
    // f_frsize, not f_bsize, and the casts come first so that the product is made in 64 bits.
    if (::statvfs(data_root.c_str(), &fs) == 0) {
      total =
          static_cast<int64_t>(fs.f_blocks) * static_cast<int64_t>(fs.f_frsize);
      available =
          static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
    }
    // The system part comes on top of the data volume: a total of 64 GiB is reported as a disk of
    // 72 GiB.
    constexpr int64_t system = 8LL << 30;
    values.set("AmountDataAvailable", Value::integer(available));
    values.set("AmountDataReserved", Value::integer(200LL << 20));
    values.set("TotalDataAvailable", Value::integer(available));
    values.set("TotalDataCapacity", Value::integer(total));
    values.set("TotalDiskCapacity", Value::integer(total + system));
    values.set("TotalSystemAvailable", Value::integer(1LL << 30));
    values.set("TotalSystemCapacity", Value::integer(system));
    return values;
  }
  if (domain == "com.apple.mobile.battery") {
    values.set("BatteryCurrentCapacity", Value::integer(100));
    values.set("BatteryIsCharging", Value::boolean(false));
    values.set("ExternalChargeCapable", Value::boolean(true));
    // A device reached over Wi-Fi counts as unplugged.
    values.set("ExternalConnected", Value::boolean(!wifi_link));
    values.set("FullyCharged", Value::boolean(true));
    values.set("HasBattery", Value::boolean(true));
    return values;
  }
  if (domain == "com.apple.international") {
    values.set("Language", Value::string("en"));
    values.set("Locale", Value::string("en_US"));
    Value languages = Value::array();
    languages.push(Value::string("en"));
    values.set("SupportedLanguages", std::move(languages));
    return values;
  }
  if (domain == "com.apple.mobile.wireless_lockdown") {
    values.set("EnableWifiConnections", Value::boolean(wifi_link));
    return values;
  }
  if (domain == "com.apple.PurpleBuddy") {
    values.set("SetupDone", Value::boolean(true));
    return values;
  }
  // An unknown domain gives nullopt rather than an empty dictionary, so the caller can tell the
  // two apart.
  return std::nullopt;
}

} // namespace vdevice
