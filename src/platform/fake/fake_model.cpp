// SPDX-License-Identifier: LGPL-2.1-or-later
// The fake's model: the call log, scripted statuses, the device registry,
// reset() and the counters tests use to find leaks.
#include <algorithm>
#include <vector>

#include "fake_model.h"

#include <unistd.h>

namespace lumafex::fake {

namespace detail {

Model &model() {
  static Model *instance = new Model;
  return *instance;
}

void log_call(Model &m, const char *op, std::vector<std::string> args) {
  m.calls.push_back(Call{op, std::move(args)});
}

std::optional<int32_t> scripted(Model &m, const char *op, const char *path) {
  for (Script &script : m.scripts) {
    if (script.op != op || script.times == 0)
      continue;
    if (script.path && (path == nullptr || *script.path != path))
      continue;
    if (script.skip > 0) {
      --script.skip;
      return std::nullopt;
    }
    if (script.times > 0)
      --script.times;
    return script.status;
  }
  return std::nullopt;
}

std::string text(const char *string) {
  return string == nullptr ? "(null)" : string;
}

std::string text(CFStringRef string) {
  if (string == nullptr)
    return "(null)";
  std::vector<char> buffer(4 * CFStringGetLength(string) + 1);
  if (!CFStringGetCString(string, buffer.data(),
                          static_cast<CFIndex>(buffer.size()),
                          kCFStringEncodingUTF8))
    return "(unreadable)";
  return buffer.data();
}

std::string number(int64_t value) { return std::to_string(value); }

std::string pointer(const void *pointer) {
  return pointer == nullptr ? "null" : "ptr";
}

am_device *find_device(Model &m, AMDeviceRef device) {
  for (const auto &known : m.devices)
    if (known.get() == device)
      return known.get();
  return nullptr;
}

am_recovery_device *find_recovery_device(Model &m, AMRecoveryDeviceRef device) {
  for (const auto &known : m.recovery_devices)
    if (known.get() == device)
      return known.get();
  return nullptr;
}

void close_mover(Service &service) {
  if (service.mover_end < 0)
    return;
  ::close(service.mover_end);
  ::close(service.socket);
  service.mover_end = -1;
}

Service *find_service(Model &m, int socket) {
  for (Service &service : m.services)
    if (service.socket == socket && !service.released)
      return &service;
  return nullptr;
}

std::string device_text(Model &m, AMDeviceRef device) {
  if (am_device *known = find_device(m, device))
    return known->state.udid;
  return pointer(device);
}

std::string recovery_text(Model &m, AMRecoveryDeviceRef device) {
  if (am_recovery_device *known = find_recovery_device(m, device))
    return "recovery:" + std::to_string(known->state.product_code);
  return pointer(device);
}

} // namespace detail

using detail::model;

void reset() {
  detail::Model &m = model();
  std::lock_guard<std::mutex> lock(m.mutex);
  ++m.generation;
  m.calls.clear();
  m.expect_hints = 0;
  m.expected_forgotten = true;
  m.scripts.clear();
  m.devices.clear();
  m.recovery_devices.clear();
  m.next_socket = 100;
  for (detail::Service &service : m.services)
    detail::close_mover(service);
  m.services.clear();
  m.service_connections.clear();
  m.afc_connections.clear();
  m.infos.clear();
  m.directories.clear();
  m.files.clear();
  m.next_file = 1;
  m.device_subscribers.clear();
  m.restore_subscribers.clear();
  m.subscriptions.clear();
  m.last_subscriber_loop = nullptr;
  m.last_notification_msg = 0;
  TreeAccess::clear(m.afc_tree);
  TreeAccess::clear(m.crash_tree);
  m.crash_mover = CrashMover{};
  m.staged_reports.clear();
  m.crash_mover_runs = 0;
  release_held();
}

// ---- Call log -------------------------------------------------------------

std::string Call::text() const {
  std::string joined = op + "(";
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0)
      joined += ", ";
    joined += args[i];
  }
  return joined + ")";
}

std::vector<Call> calls() {
  std::lock_guard<std::mutex> lock(model().mutex);
  return model().calls;
}

std::vector<std::string> call_names() {
  std::lock_guard<std::mutex> lock(model().mutex);
  std::vector<std::string> names;
  for (const Call &call : model().calls)
    names.push_back(call.op);
  return names;
}

std::vector<std::string> calls_of(const std::vector<std::string> &ops) {
  std::lock_guard<std::mutex> lock(model().mutex);
  std::vector<std::string> texts;
  for (const Call &call : model().calls)
    if (std::find(ops.begin(), ops.end(), call.op) != ops.end())
      texts.push_back(call.text());
  return texts;
}

void clear_calls() {
  std::lock_guard<std::mutex> lock(model().mutex);
  model().calls.clear();
}

// ---- Scripted statuses ----------------------------------------------------

void fail(const std::string &op, int32_t status, int times, int skip) {
  std::lock_guard<std::mutex> lock(model().mutex);
  model().scripts.push_back(
      detail::Script{op, std::nullopt, status, times, std::max(skip, 0)});
}

void fail_path(const std::string &op, const std::string &path, int32_t status,
               int times, int skip) {
  std::lock_guard<std::mutex> lock(model().mutex);
  model().scripts.push_back(
      detail::Script{op, path, status, times, std::max(skip, 0)});
}

// ---- Devices --------------------------------------------------------------

AMDeviceRef add_device(const std::string &udid) {
  auto device = std::make_unique<am_device>();
  device->state.udid = udid;
  device->state.values = {{"DeviceName", std::string("Fake iPhone")},
                          {"ProductType", std::string("iPhone9,1")},
                          {"ProductVersion", std::string("15.8")},
                          {"UniqueDeviceID", udid}};
  std::lock_guard<std::mutex> lock(model().mutex);
  model().devices.push_back(std::move(device));
  return model().devices.back().get();
}

DeviceState &state(AMDeviceRef device) { return device->state; }

CrashMover &crash_mover() { return model().crash_mover; }

void stage_crash_report(const std::string &path, const std::string &contents,
                        int64_t mtime_ns) {
  std::lock_guard<std::mutex> lock(model().mutex);
  model().staged_reports.push_back({path, contents, mtime_ns});
}

int crash_mover_runs() {
  std::lock_guard<std::mutex> lock(model().mutex);
  return model().crash_mover_runs;
}

size_t open_service_count() {
  std::lock_guard<std::mutex> lock(model().mutex);
  return static_cast<size_t>(std::count_if(
      model().services.begin(), model().services.end(),
      [](const detail::Service &s) { return !s.released && !s.taken_by_afc; }));
}

size_t open_afc_connection_count() {
  std::lock_guard<std::mutex> lock(model().mutex);
  return static_cast<size_t>(std::count_if(
      model().afc_connections.begin(), model().afc_connections.end(),
      [](const auto &c) { return c->open; }));
}

AMRecoveryDeviceRef add_recovery_device(uint32_t product_code, bool dfu) {
  auto device = std::make_unique<am_recovery_device>();
  device->state.product_code = product_code;
  device->state.dfu = dfu;
  std::lock_guard<std::mutex> lock(model().mutex);
  model().recovery_devices.push_back(std::move(device));
  return model().recovery_devices.back().get();
}

RecoveryState &recovery_state(AMRecoveryDeviceRef device) {
  return device->state;
}

// ---- AFC helpers ------------------------------------------------------------

FileTree &afc_tree() { return model().afc_tree; }
FileTree &crash_tree() { return model().crash_tree; }

AFCConnectionRef open_afc(FileTree &tree) {
  auto connection = std::make_unique<afc_connection>();
  connection->tree = &tree;
  std::lock_guard<std::mutex> lock(model().mutex);
  model().afc_connections.push_back(std::move(connection));
  return model().afc_connections.back().get();
}

size_t expect_hint_count() {
  detail::Model &m = model();
  std::lock_guard<std::mutex> lock(m.mutex);
  return m.expect_hints;
}

bool expected_files_forgotten() {
  detail::Model &m = model();
  std::lock_guard<std::mutex> lock(m.mutex);
  return m.expected_forgotten;
}

size_t open_handle_count() {
  detail::Model &m = model();
  std::lock_guard<std::mutex> lock(m.mutex);
  size_t open = 0;
  for (const auto &entry : m.files)
    open += entry.second.open ? 1 : 0;
  for (const auto &info : m.infos)
    open += info->open ? 1 : 0;
  for (const auto &directory : m.directories)
    open += directory->open ? 1 : 0;
  return open;
}

} // namespace lumafex::fake
