// SPDX-License-Identifier: LGPL-2.1-or-later
// Normal-mode and recovery-mode device operations over the fake's model.
//
// Each operation logs itself, then lets a script answer, then consults the
// device's state, in that order.
#include "fake_model.h"

#include <sys/socket.h>
#include <unistd.h>

using namespace lumafex::fake;
using namespace lumafex::fake::detail;

namespace {

const char kAfcService[] = "com.apple.afc";
const char kCrashService[] = "com.apple.crashreportcopymobile";
const char kMoverService[] = "com.apple.crashreportmover";

// The mover's run: staged reports into the crash tree, then its answer on a
// real socket pair. The library's end becomes the service's socket.
int32_t start_mover(Model &m, bool with_connection, int &socket,
                    am_service_connection *&connection) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    return kNoSuchService;
  ++m.crash_mover_runs;
  for (const StagedReport &report : m.staged_reports)
    TreeAccess::add_file(m.crash_tree, report.path, report.contents,
                         report.mtime_ns);
  m.staged_reports.clear();
  const std::string &answer = m.crash_mover.answer;
  if (!answer.empty() &&
      ::send(ends[1], answer.data(), answer.size(), MSG_NOSIGNAL) < 0) {
    // Nothing to do: the library then waits out its bound.
  }
  socket = ends[0];
  connection = nullptr;
  if (with_connection) {
    m.service_connections.push_back(std::make_unique<am_service_connection>());
    connection = m.service_connections.back().get();
    connection->socket = socket;
  }
  Service service{socket, nullptr, connection};
  service.mover_end = ends[1];
  m.services.push_back(service);
  return 0;
}

// The device if it is known and attached, else null.
DeviceState *attached(Model &m, AMDeviceRef device) {
  am_device *known = find_device(m, device);
  if (known == nullptr || !known->state.attached)
    return nullptr;
  return &known->state;
}

// Checks a service start against the device's state; on success, records
// the service and returns its socket through `socket`.
int32_t start_service(Model &m, AMDeviceRef device, CFStringRef name,
                      bool with_connection, int &socket,
                      am_service_connection *&connection) {
  DeviceState *state = attached(m, device);
  if (state == nullptr)
    return kNotConnected;
  if (!state->session)
    return kNoSession;
  const std::string service = text(name);
  if (service == kMoverService)
    return start_mover(m, with_connection, socket, connection);
  FileTree *tree = nullptr;
  if (service == kAfcService)
    tree = &m.afc_tree;
  else if (service == kCrashService)
    tree = &m.crash_tree;
  else
    return kNoSuchService;
  if (state->locked)
    return kAMDPasswordProtectedError;
  socket = m.next_socket++;
  connection = nullptr;
  if (with_connection) {
    m.service_connections.push_back(std::make_unique<am_service_connection>());
    connection = m.service_connections.back().get();
    connection->socket = socket;
    connection->secure = state->secure_services;
  }
  m.services.push_back(Service{socket, tree, connection});
  return 0;
}

am_service_connection *find_connection(Model &m,
                                       AMDServiceConnectionRef connection) {
  for (const auto &known : m.service_connections)
    if (known.get() == connection)
      return known.get();
  return nullptr;
}

CFTypeRef copy_value(const Value &value) {
  if (const auto *string = std::get_if<std::string>(&value))
    return CFStringCreateWithCString(nullptr, string->c_str(),
                                     kCFStringEncodingUTF8);
  if (const auto *integer = std::get_if<int64_t>(&value))
    return CFNumberCreate(nullptr, kCFNumberSInt64Type, integer);
  if (const auto *boolean = std::get_if<bool>(&value))
    return *boolean ? kCFBooleanTrue : kCFBooleanFalse;
  if (const auto *bytes = std::get_if<std::vector<uint8_t>>(&value))
    return CFDataCreate(nullptr, bytes->data(),
                        static_cast<CFIndex>(bytes->size()));
  return CFDateCreate(nullptr, std::get<double>(value));
}

} // namespace

extern "C" {

// ---- Normal-mode device -----------------------------------------------------

int32_t AMDeviceConnect(AMDeviceRef device) {
  Model &m = model();
  std::lock_guard<std::mutex> lock(m.mutex);
  log_call(m, "AMDeviceConnect", {device_text(m, device)});
  if (auto status = scripted(m, "AMDeviceConnect"))
    return *status;
  DeviceState *state = attached(m, device);
  if (state == nullptr)
    return kNotConnected;
  state->connected = true;
  return 0;
}

int32_t AMDeviceDisconnect(AMDeviceRef device) {
  Model &m = model();
  std::lock_guard<std::mutex> lock(m.mutex);
  log_call(m, "AMDeviceDisconnect", {device_text(m, device)});
  if (auto status = scripted(m, "AMDeviceDisconnect"))
    return *status;
  am_device *known = find_device(m, device);
  if (known == nullptr)
    return kNotConnected;
  known->state.connected = false;
  known->state.session = false;
  return 0;
}

int32_t AMDeviceIsPaired(AMDeviceRef device) {
  Model &m = model();
  std::lock_guard<std::mutex> lock(m.mutex);
  log_call(m, "AMDeviceIsPaired", {device_text(m, device)});
  if (auto value = scripted(m, "AMDeviceIsPaired"))
    return *value;
  DeviceState *state = attached(m, device);
  return state != nullptr && state->paired ? 1 : 0;
}

int32_t AMDevicePair(AMDeviceRef device) {
  Model &m = model();
  std::lock_guard<std::mutex> lock(m.mutex);
  log_call(m, "AMDevicePair", {device_text(m, device)});
  if (auto status = scripted(m, "AMDevicePair"))
    return *status;
  DeviceState *state = attached(m, device);
  if (state == nullptr)
    return kNotConnected;
  if (state->locked)
    return kAMDPasswordProtectedError;
  state->paired = true;
  return 0;
}

int32_t AMDeviceValidatePairing(AMDeviceRef device) {
  Model &m = model();
  std::lock_guard<std::mutex> lock(m.mutex);
  log_call(m, "AMDeviceValidatePairing", {device_text(m, device)});
  if (auto status = scripted(m, "AMDeviceValidatePairing"))
    return *status;
  DeviceState *state = attached(m, device);
  if (state == nullptr)
    return kNotConnected;
  return state->paired ? 0 : kNotPaired;
}

int32_t AMDeviceStartSession(AMDeviceRef device) {
  Model &m = model();
  std::lock_guard<std::mutex> lock(m.mutex);
  log_call(m, "AMDeviceStartSession", {device_text(m, device)});
  if (auto status = scripted(m, "AMDeviceStartSession"))
    return *status;
  DeviceState *state = attached(m, device);
  if (state == nullptr || !state->connected)
    return kNotConnected;
  if (!state->paired)
    return kNotPaired;
  state->session = true;
  return 0;
}

int32_t AMDeviceStopSession(AMDeviceRef device) {
  Model &m = model();
  std::lock_guard<std::mutex> lock(m.mutex);
  log_call(m, "AMDeviceStopSession", {device_text(m, device)});
  if (auto status = scripted(m, "AMDeviceStopSession"))
    return *status;
  am_device *known = find_device(m, device);
  if (known == nullptr)
    return kNotConnected;
  const bool had_session = known->state.session;
  known->state.session = false;
  return had_session ? 0 : kNoSession;
}

int32_t AMDeviceEnterRecovery(AMDeviceRef device) {
  Model &m = model();
  std::lock_guard<std::mutex> lock(m.mutex);
  log_call(m, "AMDeviceEnterRecovery", {device_text(m, device)});
  if (auto status = scripted(m, "AMDeviceEnterRecovery"))
    return *status;
  DeviceState *state = attached(m, device);
  if (state == nullptr)
    return kNotConnected;
  // The device reboots into recovery mode: it leaves normal mode at once.
  state->attached = false;
  state->connected = false;
  state->session = false;
  queue_device_notification(m, device, ADNCI_MSG_DISCONNECTED);
  return 0;
}

int32_t AMDeviceStartService(AMDeviceRef device, CFStringRef service_name,
                             int *handle, uint32_t *unknown) {
  Model &m = model();
  std::lock_guard<std::mutex> lock(m.mutex);
  log_call(m, "AMDeviceStartService",
           {device_text(m, device), text(service_name), pointer(handle),
            pointer(unknown)});
  if (auto status = scripted(m, "AMDeviceStartService"))
    return *status;
  if (handle == nullptr)
    return kInvalidArgument;
  int socket = 0;
  am_service_connection *connection = nullptr;
  const int32_t status =
      start_service(m, device, service_name, false, socket, connection);
  if (status == 0)
    *handle = socket;
  return status;
}

int32_t AMDeviceSecureStartService(AMDeviceRef device, CFStringRef service_name,
                                   CFDictionaryRef options,
                                   AMDServiceConnectionRef *connection) {
  Model &m = model();
  std::lock_guard<std::mutex> lock(m.mutex);
  log_call(m, "AMDeviceSecureStartService",
           {device_text(m, device), text(service_name), pointer(options),
            pointer(connection)});
  if (auto status = scripted(m, "AMDeviceSecureStartService"))
    return *status;
  if (connection == nullptr)
    return kInvalidArgument;
  int socket = 0;
  am_service_connection *started = nullptr;
  const int32_t status =
      start_service(m, device, service_name, true, socket, started);
  if (status == 0)
    *connection = started;
  return status;
}

int AMDServiceConnectionGetSocket(AMDServiceConnectionRef connection) {
  Model &m = model();
  std::lock_guard<std::mutex> lock(m.mutex);
  log_call(m, "AMDServiceConnectionGetSocket", {pointer(connection)});
  if (auto value = scripted(m, "AMDServiceConnectionGetSocket"))
    return *value;
  am_service_connection *known = find_connection(m, connection);
  if (known == nullptr || find_service(m, known->socket) == nullptr)
    return -1;
  return known->socket;
}

void *
AMDServiceConnectionGetSecureIOContext(AMDServiceConnectionRef connection) {
  Model &m = model();
  std::lock_guard<std::mutex> lock(m.mutex);
  log_call(m, "AMDServiceConnectionGetSecureIOContext", {pointer(connection)});
  am_service_connection *known = find_connection(m, connection);
  // A script's non-zero value means "secure".
  if (auto value = scripted(m, "AMDServiceConnectionGetSecureIOContext")) {
    static int scripted_context;
    return *value != 0 ? &scripted_context : nullptr;
  }
  if (known == nullptr || !known->secure)
    return nullptr;
  return &known->secure_context;
}

CFTypeRef AMDeviceCopyValue(AMDeviceRef device, CFStringRef domain,
                            CFStringRef key) {
  pass_copy_value_hold(device);
  Model &m = model();
  std::lock_guard<std::mutex> lock(m.mutex);
  log_call(m, "AMDeviceCopyValue",
           {device_text(m, device), text(domain), text(key)});
  // Any script makes the value missing.
  if (scripted(m, "AMDeviceCopyValue"))
    return nullptr;
  DeviceState *state = attached(m, device);
  if (state == nullptr || key == nullptr)
    return nullptr;
  auto found = state->values.find(text(key));
  if (found == state->values.end())
    return nullptr;
  return copy_value(found->second);
}

int32_t AMDeviceGetInterfaceType(AMDeviceRef device) {
  Model &m = model();
  std::lock_guard<std::mutex> lock(m.mutex);
  log_call(m, "AMDeviceGetInterfaceType", {device_text(m, device)});
  if (auto value = scripted(m, "AMDeviceGetInterfaceType"))
    return *value;
  DeviceState *state = attached(m, device);
  return state == nullptr ? 0 : state->interface_type;
}

// ---- Recovery and DFU mode --------------------------------------------------

int32_t AMRecoveryModeDeviceSetAutoBoot(AMRecoveryDeviceRef device,
                                        Boolean enable) {
  Model &m = model();
  std::lock_guard<std::mutex> lock(m.mutex);
  log_call(m, "AMRecoveryModeDeviceSetAutoBoot",
           {recovery_text(m, device), number(enable)});
  if (auto status = scripted(m, "AMRecoveryModeDeviceSetAutoBoot"))
    return *status;
  am_recovery_device *known = find_recovery_device(m, device);
  if (known == nullptr)
    return kNotConnected;
  known->state.auto_boot = enable != 0;
  return 0;
}

int32_t AMRecoveryModeDeviceReboot(AMRecoveryDeviceRef device) {
  Model &m = model();
  std::lock_guard<std::mutex> lock(m.mutex);
  log_call(m, "AMRecoveryModeDeviceReboot", {recovery_text(m, device)});
  if (auto status = scripted(m, "AMRecoveryModeDeviceReboot"))
    return *status;
  am_recovery_device *known = find_recovery_device(m, device);
  if (known == nullptr)
    return kNotConnected;
  ++known->state.reboots;
  return 0;
}

static uint32_t product_type(const char *op, AMRecoveryDeviceRef device) {
  Model &m = model();
  std::lock_guard<std::mutex> lock(m.mutex);
  log_call(m, op, {recovery_text(m, device)});
  if (auto value = scripted(m, op))
    return static_cast<uint32_t>(*value);
  am_recovery_device *known = find_recovery_device(m, device);
  return known == nullptr ? 0 : known->state.product_code;
}

uint32_t AMRecoveryModeDeviceGetProductType(AMRecoveryDeviceRef device) {
  return product_type("AMRecoveryModeDeviceGetProductType", device);
}

uint32_t AMDFUModeDeviceGetProductType(AMRecoveryDeviceRef device) {
  return product_type("AMDFUModeDeviceGetProductType", device);
}

// ---- Releases ---------------------------------------------------------------

void PlatformServiceHandleClose(int handle) {
  Model &m = model();
  std::lock_guard<std::mutex> lock(m.mutex);
  log_call(m, "PlatformServiceHandleClose", {number(handle)});
  if (Service *service = find_service(m, handle))
    if (service->connection == nullptr) {
      service->released = true;
      close_mover(*service);
    }
}

void PlatformServiceConnectionRelease(AMDServiceConnectionRef connection) {
  Model &m = model();
  std::lock_guard<std::mutex> lock(m.mutex);
  log_call(m, "PlatformServiceConnectionRelease", {pointer(connection)});
  am_service_connection *known = find_connection(m, connection);
  if (known == nullptr)
    return;
  if (Service *service = find_service(m, known->socket)) {
    service->released = true;
    close_mover(*service);
  }
}

} // extern "C"
