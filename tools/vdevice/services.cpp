// SPDX-License-Identifier: LGPL-2.1-or-later
#include "services.h"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <random>
#include <thread>
#include <unistd.h>

#include "link/link_relay.h"
#include "lockdown_domains.h"
#include "log.h"
#include "net/socket_io.h"
#include "net/unique_fd.h"
#include "phone_models.h"
#include "service_tls.h"
#include "services/diagnostics_relay.h"
#include "services/heartbeat.h"
#include "services/house_arrest.h"
#include "services/image_mounter.h"
#include "services/mobilebackup2.h"
#include "services/mobilesync.h"
#include "services/os_trace_relay.h"
#include "services/phone_services.h"
#include "services/quiet_services.h"
#include "services/springboard.h"
#include "services/webinspector.h"
#include "usbmux_protocol.h"
#include "wifi.h"

namespace lumafex_vdevice {

const char kLockdownService[] = "lockdown";

namespace {

uint16_t random_port() {
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<int> range(49152, 65535);
  return static_cast<uint16_t>(range(generator));
}

void serve_afc_on(int fd, Device &device, const std::filesystem::path &root,
                  const ServiceConfig &config) {
  // serve_afc closes what it is given; this descriptor stays registered
  // with the device until the caller closes it, so a detach can still
  // shut the socket down while AFC runs.
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0)
    return;
  AfcIdentity identity;
  const std::string *model = device.values().find_string("ProductType");
  identity.model = model ? *model : std::string("iPhone");
  identity.mobile_uid = config.mobile_uid;
  identity.makes_links = !version_at_least(device.values(), 10, 0);
  const PhoneModel *phone = find_phone_model(identity.model);
  identity.disk_capacity =
      (phone ? *phone : default_phone_model()).disk_capacity;
  serve_afc(copy, root, config.faults, identity);
}

// Moves everything in `from` into `to`, merging directories that are in
// both and replacing files. Reports another process is still writing are
// not waited for; a phone's mover does not wait either.
void move_entries(const std::filesystem::path &from,
                  const std::filesystem::path &to) {
  namespace fs = std::filesystem;
  std::error_code error;
  for (const fs::directory_entry &entry : fs::directory_iterator(from, error)) {
    fs::path target = to / entry.path().filename();
    bool both_directories = entry.is_directory(error) &&
                            !entry.is_symlink(error) &&
                            fs::is_directory(fs::symlink_status(target, error));
    if (both_directories) {
      move_entries(entry.path(), target);
      fs::remove(entry.path(), error);
      continue;
    }
    fs::rename(entry.path(), target, error);
    if (error) { // another file system: copy, then remove
      fs::remove_all(target, error);
      fs::copy(entry.path(), target,
               fs::copy_options::recursive | fs::copy_options::copy_symlinks,
               error);
      if (!error)
        fs::remove_all(entry.path(), error);
    }
    if (error)
      log_line("crash-report mover: cannot move " + entry.path().string() +
               ": " + error.message());
  }
}

// com.apple.crashreportmover: brings the reports that wait in staging into
// the copy service's tree, then says so with "ping" and its NUL, in one
// write, as a phone does.
void serve_crash_report_mover(int fd, DeviceModel &model, Device &device,
                              const ServiceConfig &config) {
  // A phone's mover may take seconds, whatever the host does meanwhile; it
  // moves, then says so. A host that stops waiting early finds the reports
  // still aside. Only a detach (or the end of the program) stops it.
  using Clock = std::chrono::steady_clock;
  const Clock::time_point done = Clock::now() + config.mover_delay;
  for (Clock::time_point now = Clock::now(); now < done; now = Clock::now()) {
    if (!model.attached(device))
      return;
    std::this_thread::sleep_for(
        std::min<Clock::duration>(done - now, std::chrono::milliseconds(50)));
  }
  if (!config.crash_staging.empty())
    move_entries(config.crash_staging, config.crash_root);
  if (config.faults.silent_mover) {
    char sink[64];
    while (::read(fd, sink, sizeof sink) > 0) {
    }
    return;
  }
  static const char kPing[] = "ping"; // with its terminating NUL
  write_all(fd, kPing, sizeof kPing);
}

} // namespace

std::optional<uint16_t> start_service(Runtime &runtime, Device &device,
                                      const std::string &service) {
  for (int attempt = 0; attempt < 64; ++attempt) {
    uint16_t port = random_port();
    if (port == kLockdownPort)
      continue;
    if (!runtime.model.reserve_service(device, port, service)) {
      if (!runtime.model.attached(device))
        return std::nullopt;
      continue; // already handed out
    }
    if (device.link() == LinkType::network) {
      if (!runtime.wifi || !runtime.wifi->listen_for_service(device, port)) {
        runtime.model.release_service(device, port);
        continue; // taken on this address by someone else
      }
    }
    return port;
  }
  return std::nullopt;
}

namespace {

// The diagnostics relay acts on the device's power: it leaves usbmux, and
// after a restart comes back (with a new DeviceID, as a replug gives).
void serve_diagnostics(Runtime &runtime, Device &device, int fd) {
  DiagnosticsDevice target;
  target.values = [&runtime, &device] {
    plist::Value values = device.values();
    values.set("DeviceName",
               plist::Value::string(runtime.model.device_name(device)));
    return values;
  };
  target.power = [&runtime, &device](PowerAction action) {
    log_line(
        "diagnostics " + device.udid() +
        (action == PowerAction::restart ? ": restarting" : ": shutting down"));
    runtime.model.detach(device);
    if (action == PowerAction::restart) {
      DeviceModel &model = runtime.model;
      runtime.phone->restarts.after(
          runtime.config.restart_time,
          [&model, &device] { model.attach(device); });
    }
  };
  serve_diagnostics_relay(fd, target);
}

// The services of a phone beyond the file, app and diagnostics ones.
void serve_more_phone_services(Runtime &runtime, Device &device,
                               const std::string &service, int fd) {
  PhoneServices &phone = *runtime.phone;
  if (service == "com.apple.os_trace_relay") {
    serve_os_trace_relay(fd, phone.syslog, device,
                         syslog_host_name(runtime.model.device_name(device)));
  } else if (service == "com.apple.mobilebackup2") {
    DeviceModel &model = runtime.model;
    serve_mobilebackup2(fd, [&model, &device] { return model.locked(device); });
  } else if (service == "com.apple.mobile.MCInstall") {
    serve_mcinstall(fd, phone.profiles);
  } else if (service == "com.apple.misagent") {
    serve_misagent(fd, phone.profiles);
  } else if (service == "com.apple.webinspector") {
    serve_webinspector(fd);
  } else if (service == "com.apple.springboardservices") {
    serve_springboard(fd, phone.apps);
  } else if (service == "com.apple.mobile.heartbeat") {
    serve_heartbeat(fd);
  } else if (service == "com.apple.mobile.assertion_agent") {
    serve_assertion_agent(fd);
  } else if (service == "com.apple.mobilesync") {
    serve_mobilesync(fd, version_at_least(device.values(), 16, 0));
  } else if (service == "com.apple.pcapd") {
    serve_packet_capture(fd);
  }
}

// A started service on its connection, in the clear.
void serve_started_service(Runtime &runtime, Device &device,
                           const std::string &service, int fd) {
  const ServiceConfig &config = runtime.config;
  if (service == "com.apple.afc") {
    serve_afc_on(fd, device, config.afc_root, config);
  } else if (service == "com.apple.crashreportcopymobile") {
    serve_afc_on(fd, device, config.crash_root, config);
  } else if (service == "com.apple.crashreportmover") {
    serve_crash_report_mover(fd, runtime.model, device, config);
  } else if (!runtime.phone) {
    return;
  } else if (service == "com.apple.syslog_relay") {
    runtime.phone->syslog.serve(
        fd, device, syslog_host_name(runtime.model.device_name(device)));
  } else if (service == "com.apple.mobile.notification_proxy" ||
             service == kInsecureNotificationProxy) {
    runtime.phone->notifications.serve(fd, device);
  } else if (service == "com.apple.mobile.installation_proxy") {
    PhoneServices &phone = *runtime.phone;
    InstallEvents events;
    events.post = [&](const std::string &notification) {
      phone.notifications.post(device, notification);
    };
    events.log = [&](const std::string &process, const std::string &line) {
      phone.syslog.publish(
          device, syslog_host_name(runtime.model.device_name(device)),
          process, line);
    };
    serve_installation_proxy(fd, phone.apps, phone.install_policy, events);
  } else if (service == "com.apple.mobile.diagnostics_relay") {
    serve_diagnostics(runtime, device, fd);
  } else if (service == "com.apple.mobile.mobile_image_mounter") {
    serve_image_mounter(fd);
  } else if (service == "com.apple.mobile.house_arrest") {
    serve_house_arrest(fd, runtime.phone->apps,
                       [&](const std::filesystem::path &container) {
                         serve_afc_on(fd, device, container, config);
                       });
  } else {
    serve_more_phone_services(runtime, device, service, fd);
  }
}

} // namespace

namespace {

// Serves one connection on this thread; true when the device asked to
// leave for recovery mode on it.
bool serve_port_directly(Runtime &runtime, Device &device,
                         const std::string &service, int fd) {
  const ServiceConfig &config = runtime.config;
  if (service == kLockdownService) {
    ServiceStarter starter = [&runtime](Device &d, const std::string &name) {
      return start_service(runtime, d, name);
    };
    return serve_lockdown(fd, device, runtime.model, starter,
                          config.lockdown) == LockdownEnd::enter_recovery;
  }
  if (config.lockdown.tls_services.count(service) > 0) {
    serve_through_tls(fd, device, runtime.model,
                      config.faults.silent_service_tls, [&](int plain_fd) {
                        serve_started_service(runtime, device, service,
                                              plain_fd);
                      });
  } else {
    serve_started_service(runtime, device, service, fd);
  }
  return false;
}

} // namespace

void serve_device_port(Runtime &runtime, Device &device,
                       const std::string &service, int fd) {
  log_line("connect " + device.udid() + ": " + service);
  // Every connection to the device crosses the same kind of link; the
  // lockdown service's too.
  bool enter_recovery = false;
  if (!runtime.config.link.shapes_link()) {
    enter_recovery = serve_port_directly(runtime, device, service, fd);
  } else {
    serve_through_link(fd, runtime.config.link, [&](int service_fd) {
      enter_recovery =
          serve_port_directly(runtime, device, service, service_fd);
    });
  }
  // Only now, with the reply delivered across the link: a phone's reply
  // reaches usbmuxd before the phone drops off the bus, and leaving first
  // would cut the reply off with the connection.
  if (enter_recovery)
    runtime.model.enter_recovery(device);
}

void serve_device_connection(Runtime &runtime, Device &device,
                             const std::string &service, int fd) {
  UniqueFd owned(fd);
  if (!runtime.model.add_connection(device, fd))
    return;
  serve_device_port(runtime, device, service, fd);
  runtime.model.remove_connection(device, fd);
}

} // namespace lumafex_vdevice
