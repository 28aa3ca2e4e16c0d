// SPDX-License-Identifier: LGPL-2.1-or-later
// The lumafex tool's operations beyond the library's interface, over the
// back end's own AFC client, lockdown connection and usbmuxd.
#include "tool_extras.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <memory>

#include <plist/plist.h>
#include <usbmuxd.h>

#include "MobileDevice.h"
#include "afc_connection.h"
#include "afc_prefetch.h"
#include "device/device_lock.h"
#include "device/session.h"
#include "device_registry.h"
#include "filemanager/file_transfer.h"
#include "filemanager/tree_download.h"
#include "filemanager/tree_upload.h"
#include "iboot_client.h"
#include "lockdown_extras.h"
#include "lumafex_imobiledevice_features.h"
#include "plist_parse.h"
#include "recovery_device.h"
#include "service_stream.h"
#include "status_map.h"

namespace lumafex::tool_extras {
namespace {

using imobiledevice::AfcTexts;

// Where usbmuxd keeps its pair records on Linux.
constexpr char kPairRecordDirectory[] = "/var/lib/lockdown";
constexpr char kSystemConfiguration[] = "SystemConfiguration";

// The device's refusals of an unpairing: the pairing request failed, and
// the HostID it was given is not one it knows.
constexpr int32_t kPairingRefused = static_cast<int32_t>(0xe8010004);
constexpr int32_t kUnknownHostId = static_cast<int32_t>(0xe8010015);

// A phone's refusals of a service start with an escrow bag before its
// first unlock: the bag cannot unlock its keys yet.
constexpr int32_t kMissingValue = static_cast<int32_t>(0xe801000c);
constexpr int32_t kEscrowLocked = static_cast<int32_t>(0xe8010023);

struct CloseDirectory {
  void operator()(DIR *stream) const { closedir(stream); }
};

AFCConnectionRef afc_of(void *connection) {
  return static_cast<AFCConnectionRef>(connection);
}

AMDeviceRef device_of(void *device) { return static_cast<AMDeviceRef>(device); }

TextPairs pairs_of(const AfcTexts &texts) {
  TextPairs pairs;
  const std::vector<char *> &items = texts.items;
  for (size_t i = 0; i + 1 < items.size(); i += 2) {
    if (items[i] == nullptr || items[i + 1] == nullptr)
      break;
    pairs.emplace_back(items[i], items[i + 1]);
  }
  return pairs;
}

std::string base64(const char *bytes, uint64_t length) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve((length + 2) / 3 * 4);
  for (uint64_t at = 0; at < length; at += 3) {
    uint32_t group = static_cast<unsigned char>(bytes[at]) << 16;
    if (at + 1 < length)
      group |= static_cast<unsigned char>(bytes[at + 1]) << 8;
    if (at + 2 < length)
      group |= static_cast<unsigned char>(bytes[at + 2]);
    text += kAlphabet[(group >> 18) & 63];
    text += kAlphabet[(group >> 12) & 63];
    text += at + 1 < length ? kAlphabet[(group >> 6) & 63] : '=';
    text += at + 2 < length ? kAlphabet[group & 63] : '=';
  }
  return text;
}

// "2026-01-31T12:00:00Z".
std::string date_text(plist_t date) {
  int64_t unix_seconds = 0;
#if LUMAFEX_HAVE_PLIST_GET_UNIX_DATE_VAL
  plist_get_unix_date_val(date, &unix_seconds);
#else
  int32_t seconds = 0;
  int32_t microseconds = 0;
  plist_get_date_val(date, &seconds, &microseconds);
  constexpr int64_t kSecondsFrom1970To2001 = 978307200;
  unix_seconds = seconds + kSecondsFrom1970To2001;
#endif
  time_t when = static_cast<time_t>(unix_seconds);
  struct tm parts {};
  gmtime_r(&when, &parts);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

DeviceValue value_of(plist_t node) {
  DeviceValue value;
  if (node == nullptr)
    return value;
  switch (plist_get_node_type(node)) {
  case PLIST_STRING: {
    char *text = nullptr;
    plist_get_string_val(node, &text);
    value.kind = DeviceValue::Kind::string;
    value.text = text ? text : "";
    free(text);
    break;
  }
  case PLIST_UINT: {
    uint64_t number = 0;
    plist_get_uint_val(node, &number);
    value.kind = DeviceValue::Kind::integer;
    value.integer = static_cast<long long>(number);
    break;
  }
  case PLIST_REAL:
    value.kind = DeviceValue::Kind::real;
    plist_get_real_val(node, &value.real);
    break;
  case PLIST_BOOLEAN: {
    uint8_t truth = 0;
    plist_get_bool_val(node, &truth);
    value.kind = DeviceValue::Kind::boolean;
    value.integer = truth ? 1 : 0;
    break;
  }
  case PLIST_DATA: {
    uint64_t length = 0;
    const char *bytes = plist_get_data_ptr(node, &length);
    value.kind = DeviceValue::Kind::data;
    value.text = base64(bytes, bytes ? length : 0);
    break;
  }
  case PLIST_DATE:
    value.kind = DeviceValue::Kind::date;
    value.text = date_text(node);
    break;
  case PLIST_ARRAY: {
    value.kind = DeviceValue::Kind::array;
    uint32_t count = plist_array_get_size(node);
    for (uint32_t i = 0; i < count; ++i)
      value.items.push_back(value_of(plist_array_get_item(node, i)));
    break;
  }
  case PLIST_DICT: {
    value.kind = DeviceValue::Kind::dictionary;
    plist_dict_iter iterator = nullptr;
    plist_dict_new_iter(node, &iterator);
    while (iterator != nullptr) {
      char *key = nullptr;
      plist_t item = nullptr;
      plist_dict_next_item(node, iterator, &key, &item);
      if (key == nullptr)
        break;
      value.members.emplace_back(key, value_of(item));
      free(key);
    }
    free(iterator);
    break;
  }
  default:
    break;
  }
  return value;
}

// A device whose lockdown connection this holds is left disconnected, as
// GetDeviceInfo leaves it.
class Disconnecting {
public:
  explicit Disconnecting(AMDeviceRef device) : device_(device) {}
  ~Disconnecting() {
    AMDeviceStopSession(device_);
    AMDeviceDisconnect(device_);
  }
  Disconnecting(const Disconnecting &) = delete;
  Disconnecting &operator=(const Disconnecting &) = delete;

private:
  AMDeviceRef device_;
};

} // namespace

int32_t list_directory(void *connection, const std::string &path,
                       std::vector<std::string> *names) {
  if (connection == nullptr || names == nullptr)
    return imobiledevice::kStatusInvalidArgument;
  names->clear();
  AfcTexts texts;
  int32_t status =
      afc_of(connection)->client.read_directory(path.c_str(), &texts);
  if (status != 0)
    return status;
  for (const char *name : texts.items) {
    if (name == nullptr)
      break;
    std::string text = name;
    if (text != "." && text != "..")
      names->push_back(std::move(text));
  }
  return 0;
}

int32_t file_information(void *connection, const std::string &path,
                         TextPairs *pairs) {
  if (connection == nullptr || pairs == nullptr)
    return imobiledevice::kStatusInvalidArgument;
  AfcTexts texts;
  int32_t status = afc_of(connection)->client.file_info(path.c_str(), &texts);
  if (status != 0)
    return status;
  *pairs = pairs_of(texts);
  return 0;
}

int32_t rename_path(void *connection, const std::string &from,
                    const std::string &to) {
  if (connection == nullptr)
    return imobiledevice::kStatusInvalidArgument;
  return afc_of(connection)->client.rename_path(from.c_str(), to.c_str());
}

int32_t remove_path_and_contents(void *connection, const std::string &path) {
  if (connection == nullptr)
    return imobiledevice::kStatusInvalidArgument;
  return afc_of(connection)->client.remove_path_and_contents(path.c_str());
}

int32_t file_system_information(void *connection, TextPairs *pairs) {
  if (connection == nullptr || pairs == nullptr)
    return imobiledevice::kStatusInvalidArgument;
  AfcTexts texts;
  int32_t status = afc_of(connection)->client.device_info(&texts);
  if (status != 0)
    return status;
  *pairs = pairs_of(texts);
  return 0;
}

std::vector<InformationRead>
file_informations(void *connection, const std::vector<std::string> &paths) {
  // At most this many in flight: each answer is held until its turn, and
  // is at most a few KiB (afc_client.h).
  constexpr size_t kInFlight = 64;
  std::vector<InformationRead> read(paths.size());
  if (connection == nullptr) {
    for (InformationRead &one : read)
      one.status = imobiledevice::kStatusInvalidArgument;
    return read;
  }
  imobiledevice::AfcClient &client = afc_of(connection)->client;
  for (size_t first = 0; first < paths.size(); first += kInFlight) {
    const size_t end = std::min(paths.size(), first + kInFlight);
    std::vector<uint64_t> tickets;
    {
      imobiledevice::AfcClient::Batch together(client);
      for (size_t i = first; i < end; ++i)
        tickets.push_back(client.send_file_info(paths[i].c_str()));
    }
    for (size_t i = first; i < end; ++i) {
      AfcTexts texts;
      read[i].status = client.file_info_result(tickets[i - first], &texts);
      if (read[i].status == 0)
        read[i].pairs = pairs_of(texts);
    }
    for (size_t i = first; i < end; ++i)
      if (read[i].status != 0 &&
          read[i].status != imobiledevice::kAfcLinkFailed)
        read[i].status = file_information(connection, paths[i], &read[i].pairs);
  }
  return read;
}

int32_t set_modification_time(void *connection, const std::string &path,
                              long long nanoseconds) {
  if (connection == nullptr || nanoseconds < 0)
    return imobiledevice::kStatusInvalidArgument;
  try {
    return afc_of(connection)
        ->client.set_file_time(path.c_str(),
                               static_cast<uint64_t>(nanoseconds));
  } catch (...) {
    return imobiledevice::kStatusOutOfMemory;
  }
}

void expect_downloads(void *connection, const std::vector<std::string> &paths) {
  std::vector<const char *> texts;
  for (const std::string &path : paths)
    texts.push_back(path.c_str());
  PlatformAFCExpectFiles(afc_of(connection), texts.data(), texts.size(),
                         kAFCModeRead);
}

void forget_expected_downloads(void *connection) {
  PlatformAFCForgetExpected(afc_of(connection));
}

int32_t download_file_into(void *connection, const std::string &device_path,
                           int local_file, CopyProgress progress,
                           void *context) {
  if (connection == nullptr || local_file < 0)
    return -1;
  using filemanager::LocalTarget;
  try {
    return filemanager::get_file(
        afc_of(connection), device_path.c_str(),
        {LocalTarget::Way::into_descriptor, AT_FDCWD, "", local_file}, progress,
        context, std::nullopt);
  } catch (...) {
    return -1;
  }
}

int32_t download_tree_into(void *connection, const std::string &device_path,
                           int local_directory, CopyProgress progress,
                           void *context, MeasuredNotice measured,
                           TimeNotKeptNotice time_not_kept) {
  filemanager::DownloadNotices notices;
  notices.measured = measured;
  notices.time_not_kept = time_not_kept;
  return filemanager::download_tree_into(connection, device_path.c_str(),
                                         local_directory, progress, context,
                                         notices);
}

int32_t upload_tree_from(void *connection, const std::string &local_path,
                         const std::string &device_path, CopyProgress progress,
                         void *context, StoppedAtNotice stopped_at) {
  filemanager::UploadNotices notices;
  notices.stopped_at = stopped_at;
  return filemanager::upload_tree_from(connection, local_path.c_str(),
                                       device_path.c_str(), progress, context,
                                       notices);
}

ValuesRead read_device_values(void *device, const std::string &domain,
                              const std::string &key) {
  ValuesRead read;
  AMDeviceRef dev = device_of(device);
  lumafex::device::DeviceOperation operation(device);
  read.paired = AMDeviceIsPaired(dev) != 0;
  read.bring_up = read.paired ? lumafex::device::bring_up(dev) : -1;
  Disconnecting disconnecting(dev);
  // A bring-up that failed may have left the device without a connection;
  // it still tells anyone its basic values.
  AMDeviceConnect(dev);
  plist_t answer = nullptr;
  read.status = imobiledevice::copy_lockdown_value(
      dev, domain.empty() ? nullptr : domain.c_str(),
      key.empty() ? nullptr : key.c_str(), &answer);
  imobiledevice::PlistHolder holder(answer);
  if (read.status == 0)
    read.value = value_of(answer);
  return read;
}

bool is_paired(void *device) {
  lumafex::device::DeviceOperation operation(device);
  return AMDeviceIsPaired(device_of(device)) != 0;
}

bool locked_since_restart(void *device) {
  AMDeviceRef dev = device_of(device);
  lumafex::device::DeviceOperation operation(device);
  int bring_up = lumafex::device::bring_up(dev);
  Disconnecting disconnecting(dev);
  if (bring_up != 0 && bring_up != -3)
    return false;
  int32_t status =
      imobiledevice::start_service_with_escrow_bag(dev, "com.apple.afc");
  return status == kMissingValue || status == kEscrowLocked;
}

namespace {

// What a reply may hold: a phone's IORegistry entry is a few KB, an
// installation_proxy page a few hundred KB, and the devices that answered
// Restart say little more than Success.
constexpr size_t kMostReplyBytes = 8u << 20;
// The most apps a listing keeps (a phone holds a few hundred).
constexpr size_t kMostApps = 100000;

int32_t failure_status() {
  return static_cast<int32_t>(0xe8060100); // the service said it failed
}

// A device brought up (not paired when it is not) under its lock, and
// disconnected from lockdown at the end.
struct UpDevice {
  explicit UpDevice(void *device)
      : dev(device_of(device)), operation(device), disconnecting(dev) {
    result.paired = AMDeviceIsPaired(dev) != 0;
    result.bring_up = result.paired ? lumafex::device::bring_up(dev) : -1;
  }
  bool up() const { return result.bring_up == 0 || result.bring_up == -3; }
  // Starts and connects to `service`; false, with the status in `result`,
  // when the device is not up or that failed.
  bool open(const char *service,
            std::unique_ptr<imobiledevice::ServiceStream> *stream) {
    if (!up())
      return false;
    result.status = imobiledevice::ServiceStream::open(dev, service, stream);
    return result.status == 0;
  }

  AMDeviceRef dev;
  lumafex::device::DeviceOperation operation;
  Disconnecting disconnecting;
  ServiceResult result;
};

// A request dictionary with one string member, `key` = `value`.
imobiledevice::PlistHolder request_with(const char *key, const char *value) {
  imobiledevice::PlistHolder request(plist_new_dict());
  plist_dict_set_item(static_cast<plist_t>(request.get()), key,
                      plist_new_string(value));
  return request;
}

const char *text_in(plist_t dict, const char *key) {
  plist_t node = plist_dict_get_item(dict, key);
  if (node == nullptr || plist_get_node_type(node) != PLIST_STRING)
    return nullptr;
  return plist_get_string_ptr(node, nullptr);
}

// One request, and its reply, whose "Status" must be "Success".
int32_t diagnostics_exchange(imobiledevice::ServiceStream &stream,
                             plist_t request,
                             imobiledevice::PlistHolder *reply) {
  int32_t status = stream.send(request);
  if (status != 0)
    return status;
  plist_t answer = nullptr;
  status = stream.receive(&answer, kMostReplyBytes);
  if (status != 0)
    return status;
  reply->reset(answer);
  const char *result = text_in(answer, "Status");
  return result != nullptr && std::string(result) == "Success"
             ? 0
             : failure_status();
}

} // namespace

ServiceResult set_device_name(void *device, const std::string &name) {
  UpDevice up(device);
  if (!up.up())
    return up.result;
  imobiledevice::PlistHolder value(plist_new_string(name.c_str()));
  up.result.status = imobiledevice::set_lockdown_value(
      up.dev, nullptr, "DeviceName", static_cast<plist_t>(value.get()));
  return up.result;
}

ServiceResult io_registry_entry(void *device, const std::string &entry_class,
                                DeviceValue *entry) {
  *entry = DeviceValue{};
  UpDevice up(device);
  std::unique_ptr<imobiledevice::ServiceStream> stream;
  if (!up.open("com.apple.mobile.diagnostics_relay", &stream))
    return up.result;
  imobiledevice::PlistHolder request = request_with("Request", "IORegistry");
  plist_t dict = static_cast<plist_t>(request.get());
  plist_dict_set_item(dict, "EntryClass",
                      plist_new_string(entry_class.c_str()));
  imobiledevice::PlistHolder reply;
  up.result.status = diagnostics_exchange(*stream, dict, &reply);
  if (up.result.status != 0)
    return up.result;
  plist_t found = plist_access_path(static_cast<plist_t>(reply.get()), 2,
                                    "Diagnostics", "IORegistry");
  if (found == nullptr || plist_get_node_type(found) != PLIST_DICT)
    up.result.status = failure_status();
  else
    *entry = value_of(found);
  return up.result;
}

ServiceResult power_off_device(void *device, bool restart) {
  UpDevice up(device);
  std::unique_ptr<imobiledevice::ServiceStream> stream;
  if (!up.open("com.apple.mobile.diagnostics_relay", &stream))
    return up.result;
  // As the peers ask: only once this computer has let go, so that the
  // answer is read before the device goes.
  imobiledevice::PlistHolder request =
      request_with("Request", restart ? "Restart" : "Shutdown");
  plist_t dict = static_cast<plist_t>(request.get());
  plist_dict_set_item(dict, "WaitForDisconnect", plist_new_bool(1));
  imobiledevice::PlistHolder reply;
  up.result.status = diagnostics_exchange(*stream, dict, &reply);
  if (up.result.status != 0)
    return up.result;
  imobiledevice::PlistHolder goodbye = request_with("Request", "Goodbye");
  imobiledevice::PlistHolder farewell;
  // The request is taken; a goodbye the device does not answer changes
  // nothing of that.
  diagnostics_exchange(*stream, static_cast<plist_t>(goodbye.get()), &farewell);
  return up.result;
}

ServiceResult installed_apps(void *device, const std::string &type,
                             std::vector<DeviceValue> *apps) {
  apps->clear();
  UpDevice up(device);
  std::unique_ptr<imobiledevice::ServiceStream> stream;
  if (!up.open("com.apple.mobile.installation_proxy", &stream))
    return up.result;
  imobiledevice::PlistHolder request = request_with("Command", "Browse");
  plist_t dict = static_cast<plist_t>(request.get());
  plist_t options = plist_new_dict();
  plist_dict_set_item(options, "ApplicationType",
                      plist_new_string(type.c_str()));
  plist_t attributes = plist_new_array();
  for (const char *name :
       {"CFBundleIdentifier", "CFBundleDisplayName",
        "CFBundleShortVersionString", "CFBundleVersion", "ApplicationType"})
    plist_array_append_item(attributes, plist_new_string(name));
  plist_dict_set_item(options, "ReturnAttributes", attributes);
  plist_dict_set_item(dict, "ClientOptions", options);
  up.result.status = stream->send(dict);
  while (up.result.status == 0) {
    plist_t page = nullptr;
    up.result.status = stream->receive(&page, kMostReplyBytes);
    if (up.result.status != 0)
      break;
    imobiledevice::PlistHolder held(page);
    if (text_in(page, "Error") != nullptr) {
      up.result.status = failure_status();
      break;
    }
    plist_t list = plist_dict_get_item(page, "CurrentList");
    if (list != nullptr && plist_get_node_type(list) == PLIST_ARRAY) {
      for (uint32_t i = 0; i < plist_array_get_size(list); ++i) {
        if (apps->size() >= kMostApps) {
          up.result.status = imobiledevice::kAfcTooMuchData;
          return up.result;
        }
        apps->push_back(value_of(plist_array_get_item(list, i)));
      }
    }
    const char *status = text_in(page, "Status");
    if (status != nullptr && std::string(status) == "Complete")
      break;
  }
  return up.result;
}

struct LogStream::Stream {
  std::unique_ptr<imobiledevice::ServiceStream> stream;
};

LogStream::LogStream(std::unique_ptr<Stream> stream)
    : stream_(std::move(stream)) {}

LogStream::~LogStream() = default;

ServiceResult LogStream::open(void *device, std::unique_ptr<LogStream> *log) {
  log->reset();
  UpDevice up(device);
  auto stream = std::make_unique<Stream>();
  if (up.open("com.apple.syslog_relay", &stream->stream))
    log->reset(new LogStream(std::move(stream)));
  return up.result;
}

int32_t LogStream::read(std::string *bytes, unsigned wait_ms) {
  char buffer[16384];
  size_t received = 0;
  int32_t status =
      stream_->stream->receive_some(buffer, sizeof buffer, &received, wait_ms);
  bytes->append(buffer, received);
  return status;
}

std::string device_udid(void *device) {
  return device == nullptr ? std::string() : device_of(device)->udid;
}

int32_t pair_device(void *device) {
  AMDeviceRef dev = device_of(device);
  lumafex::device::DeviceOperation operation(device);
  Disconnecting disconnecting(dev);
  int32_t status = AMDeviceConnect(dev);
  if (status != 0)
    return status;
  return AMDevicePair(dev);
}

Validation validate_pairing(void *device) {
  Validation validation;
  AMDeviceRef dev = device_of(device);
  lumafex::device::DeviceOperation operation(device);
  Disconnecting disconnecting(dev);
  int32_t status = AMDeviceConnect(dev);
  if (status != 0) {
    validation.validation = status;
    return validation;
  }
  validation.has_record = AMDeviceIsPaired(dev) != 0;
  if (!validation.has_record)
    return validation;
  validation.validation = AMDeviceValidatePairing(dev);
  if (validation.validation == 0)
    validation.session = AMDeviceStartSession(dev);
  return validation;
}

Unpairing unpair_device(void *device) {
  Unpairing unpairing;
  AMDeviceRef dev = device_of(device);
  lumafex::device::DeviceOperation operation(device);
  Disconnecting disconnecting(dev);
  PairRecord record;
  unpairing.had_record = read_pair_record(dev->udid, &record);
  unpairing.device_status = AMDeviceConnect(dev);
  if (unpairing.device_status != 0) {
    unpairing.record_removed = !unpairing.had_record;
    return unpairing; // the device never heard; nothing is changed
  }
  unpairing.device_status = imobiledevice::unpair_lockdown(dev);
  // A device that has forgotten this computer already refuses, and the
  // record here is of no use then either. After a link failure the device
  // may still trust the record, so it stays.
  bool device_answered = unpairing.device_status == 0 ||
                         unpairing.device_status == kPairingRefused ||
                         unpairing.device_status == kUnknownHostId;
  const std::string &udid = dev->udid;
  if (device_answered && read_pair_record(udid, &record)) {
    int result = usbmuxd_delete_pair_record(udid.c_str());
    if (result < 0)
      unpairing.record_status = imobiledevice::status_from_usbmuxd(result);
  }
  unpairing.record_removed = !read_pair_record(udid, &record);
  return unpairing;
}

bool read_pair_record(const std::string &udid, PairRecord *record) {
  char *data = nullptr;
  uint32_t size = 0;
  if (usbmuxd_read_pair_record(udid.c_str(), &data, &size) < 0 ||
      data == nullptr)
    return false;
  std::unique_ptr<char, decltype(&free)> owned(data, &free);
  if (size == 0)
    return false;
  imobiledevice::PlistHolder parsed = imobiledevice::parse_plist(data, size);
  if (!parsed || plist_get_node_type(parsed.get()) != PLIST_DICT)
    return false;
  record->udid = udid;
  record->host_id = imobiledevice::string_at(parsed.get(), "HostID");
  record->system_buid = imobiledevice::string_at(parsed.get(), "SystemBUID");
  record->has_wifi_mac =
      !imobiledevice::string_at(parsed.get(), "WiFiMACAddress").empty();
  return true;
}

bool stored_pair_record_udids(std::vector<std::string> *udids,
                              std::string *directory) {
  *directory = kPairRecordDirectory;
  udids->clear();
  std::unique_ptr<DIR, CloseDirectory> stream(opendir(kPairRecordDirectory));
  if (!stream)
    return false;
  const std::string suffix = ".plist";
  while (dirent *entry = readdir(stream.get())) {
    std::string name = entry->d_name;
    if (name.size() <= suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    name.resize(name.size() - suffix.size());
    if (name != kSystemConfiguration)
      udids->push_back(name);
  }
  std::sort(udids->begin(), udids->end());
  return true;
}

int32_t usbmuxd_devices(std::vector<AttachedDevice> *devices) {
  devices->clear();
  usbmuxd_device_info_t *list = nullptr;
  int count = usbmuxd_get_device_list(&list);
  if (count < 0)
    return imobiledevice::status_from_usbmuxd(count);
  for (int i = 0; i < count; ++i) {
    AttachedDevice device;
    device.udid = list[i].udid;
    device.wifi = list[i].conn_type == CONNECTION_TYPE_NETWORK;
    devices->push_back(device);
  }
  usbmuxd_device_list_free(&list);
  return 0;
}

RestoreDevice restore_device(void *device) {
  RestoreDevice restore;
  if (device == nullptr)
    return restore;
  auto *recovery = static_cast<am_recovery_device *>(device);
  restore.dfu = recovery->mode == imobiledevice::RestoreMode::dfu;
  restore.ecid = recovery->ecid;
  restore.chip_id = recovery->chip_id;
  restore.board_id = recovery->board_id;
  restore.identity = recovery->identity;
  return restore;
}

int restore_devices_on_usb() { return imobiledevice::restore_devices_on_usb(); }

} // namespace lumafex::tool_extras
