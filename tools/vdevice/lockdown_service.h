// SPDX-License-Identifier: LGPL-2.1-or-later
// lockdownd on port 62078: type query, values, pairing, sessions with TLS,
// service start and the request to enter recovery. LockdownSession turns
// one request into one reply and knows nothing of sockets; serve_lockdown
// runs it over a connection.
#ifndef LUMAFEX_VDEVICE_LOCKDOWN_SERVICE_H
#define LUMAFEX_VDEVICE_LOCKDOWN_SERVICE_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "device_model.h"
#include "plist_value.h"
#include "trust_dialog.h"

namespace lumafex_vdevice {

// What lockdownd tells the rest of the phone: its log lines (which the
// syslog relay shows) and the notifications it posts.
class DeviceActivity {
public:
  virtual void log(Device &device, const std::string &process,
                   const std::string &message) = 0;
  virtual void post(Device &device, const std::string &notification) = 0;

protected:
  ~DeviceActivity() = default;
};

struct LockdownConfig {
  bool session_ssl = true;         // false with --no-ssl
  std::filesystem::path data_root; // where disk figures come from
  // A connection that sends nothing for this long is closed, as lockdownd
  // closes idle ones; 0 keeps it open for ever.
  int idle_close_seconds = 60;
  bool silent_tls = false; // --fault silent-tls: never answer TLS
  // --service-tls: services whose StartService answer asks for TLS
  // (EnableServiceSSL); their connections begin with the handshake.
  std::set<std::string> tls_services;
  // --fault freeze-after-service-start: the device freezes (net/freeze.h)
  // as its first StartService answer goes out
  bool freeze_after_service_start = false;
  // --fault close-after-answer: each connection is closed once its first
  // answer is out
  bool close_after_answer = false;
  // --fault refused-port=SERVICE: the port StartService gives for SERVICE
  // refuses the connection
  std::string refused_port_service;
  TrustDialogSetting trust_dialog;
  // --locked-refuses-afc: a locked screen (after the first unlock) refuses
  // the file services, as some iOS versions do; by default they start.
  bool lock_refuses_file_services = false;
  DeviceActivity *activity = nullptr; // none in unit tests
};

// Opens a port for a service that StartService names; nullopt if no port
// could be had.
using ServiceStarter =
    std::function<std::optional<uint16_t>(Device &, const std::string &)>;

// Services a device offers; anything else is InvalidService.
bool is_known_service(const std::string &name);
// The one service a phone starts outside a session.
extern const char kInsecureNotificationProxy[];

struct LockdownReply {
  enum class After {
    nothing,
    start_tls,      // the reply goes out plain, then the host starts TLS
    stop_tls,       // the reply goes out in TLS, then the stream is plain
    close,          // Goodbye
    enter_recovery, // the device leaves once the reply has reached the host
    freeze,         // a fault: the whole device freezes as the reply goes out
  };
  plist::Value body;
  After after = After::nothing;
};

class LockdownSession {
public:
  LockdownSession(Device &device, DeviceModel &model, ServiceStarter starter,
                  const LockdownConfig &config);

  LockdownReply handle(const plist::Value &request);

  bool in_session() const { return !session_id_.empty(); }
  // The HostID the session was started with.
  const std::string &session_host_id() const { return session_host_id_; }

private:
  LockdownReply get_value(const plist::Value &request);
  LockdownReply set_value(const plist::Value &request);
  // The default domain with the values that change while the device runs.
  plist::Value current_values();
  // A value of the default domain, including those that follow the
  // device's state; and the whole domain as a session sees it.
  std::optional<plist::Value> default_value(const std::string &key);
  plist::Value default_domain();
  LockdownReply pair(const plist::Value &request);
  LockdownReply validate_pair(const plist::Value &request);
  LockdownReply unpair(const plist::Value &request);
  LockdownReply start_session(const plist::Value &request);
  LockdownReply stop_session(const plist::Value &request);
  LockdownReply enter_recovery(const plist::Value &request);
  LockdownReply start_service(const plist::Value &request);

  Device &device_;
  DeviceModel &model_;
  ServiceStarter starter_;
  const LockdownConfig &config_;
  std::string session_id_;
  std::string session_host_id_;
};

// How a lockdown connection ended.
enum class LockdownEnd {
  closed,         // the host left, the device detached or closed it
  enter_recovery, // the reply to EnterRecovery is out: the device leaves
};

// Serves lockdown on a connected socket until the host leaves or the
// device detaches. Does not close `fd`. The caller takes the device into
// recovery mode on LockdownEnd::enter_recovery, once the reply has reached
// the host: on a phone it crosses the cable before the phone drops off it.
LockdownEnd serve_lockdown(int fd, Device &device, DeviceModel &model,
                           const ServiceStarter &starter,
                           const LockdownConfig &config);

} // namespace lumafex_vdevice

#endif
