// SPDX-License-Identifier: LGPL-2.1-or-later
#include "lockdown_service.h"

#include <atomic>
#include <ctime>
#include <sys/socket.h>

#include "crypto.h"
#include "lockdown_domains.h"
#include "lockdown_message.h"
#include "log.h"
#include "net/freeze.h"
#include "pairing.h"
#include "services/service_catalog.h"
#include "tls.h"

namespace lumafex_vdevice {

namespace {

using plist::Value;

// The fault freezes the device the first time only, so that it works
// normally once it is thawed.
bool first_freeze() {
  static std::atomic<bool> frozen_once{false};
  return !frozen_once.exchange(true);
}
using After = LockdownReply::After;

LockdownReply reply(Value body, After after = After::nothing) {
  return LockdownReply{std::move(body), after};
}

Value with_request(const std::string &request) {
  Value body;
  body.set("Request", Value::string(request));
  return body;
}

// Failures go out as {Request, Error} without Result: libimobiledevice
// maps the Error string only when Result is absent.
LockdownReply failure(const std::string &request, const std::string &error) {
  Value body = with_request(request);
  body.set("Error", Value::string(error));
  return reply(std::move(body));
}

// The pointer leads into `request` and is good only as long as that is. A PairRecord that is not a
// dict counts as absent, and each caller turns null into its own error.
const Value *pair_record_of(const Value &request) {
  const Value *record = request.find("PairRecord");
  return record && record->is(plist::Type::dict) ? record : nullptr;
}

// Copies what a lookup found, so the result outlives the dict it came from; get_value needs this,
// as the dict of a named domain is gone before the reply is built.
std::optional<Value> optional_copy(const Value *value) {
  if (!value)
    return std::nullopt;
  return *value;
}

// The device's clock: a real number of seconds, as lockdownd gives it.
double seconds_since_1970() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // The nanoseconds become the fraction: 500000000 adds 0.5.
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

bool needs_unlocked_device(const std::string &service) {
  const ServiceEntry *entry = find_service(service);
  return entry && entry->needs_unlocked_device;
}

// A request as lockdownd's log line tells it: what was asked, by whom
// (the Label a host sends), and how it ended.
std::string describe_request(const Value &request, const Value &answer) {
  const std::string *name = request.find_string("Request");
  std::string text = name ? *name : std::string("(no request)");
  for (const char *detail : {"Service", "Domain", "Key"})
    if (const std::string *value = request.find_string(detail))
      text += " " + *value;
  if (const std::string *label = request.find_string("Label"))
    text += " from " + *label;
  const std::string *error = answer.find_string("Error");
  return text + (error ? ": " + *error : std::string(": done"));
}

} // namespace

const char kInsecureNotificationProxy[] =
    "com.apple.mobile.insecure_notification_proxy";

bool is_known_service(const std::string &name) {
  return find_service(name) != nullptr;
}

// Device, model and config are kept by reference and must outlive the session; the starter is the
// session's own.
LockdownSession::LockdownSession(Device &device, DeviceModel &model,
                                 ServiceStarter starter,
                                 const LockdownConfig &config)
    : device_(device), model_(model), starter_(std::move(starter)),
      config_(config) {}

LockdownReply LockdownSession::handle(const Value &request) {
  const std::string *name = request.find_string("Request");
  if (!name) {
    Value body;
    body.set("Error", Value::string("InvalidRequest"));
    return reply(std::move(body));
  }
  const std::string &r = *name;
  if (r == "QueryType") {
    Value body = with_request(r);
    body.set("Type", Value::string("com.apple.mobile.lockdown"));
    return reply(std::move(body));
  }
  if (r == "GetValue")
    return get_value(request);
  if (r == "SetValue")
    return set_value(request);
  if (r == "RemoveValue")
    return failure(r, "RemoveProhibited");
  if (r == "Pair")
    return pair(request);
  if (r == "ValidatePair")
    return validate_pair(request);
  if (r == "Unpair")
    return unpair(request);
  if (r == "StartSession")
    return start_session(request);
  if (r == "StopSession")
    return stop_session(request);
  if (r == "StartService")
    return start_service(request);
  if (r == "EnterRecovery")
    return enter_recovery(request);
  if (r == "Goodbye")
    return reply(with_request(r), After::close);
  return failure(r, "InvalidRequest");
}

std::optional<Value> LockdownSession::default_value(const std::string &key) {
  if (key == "PasswordProtected")
    return Value::boolean(model_.locked(device_));
  if (key == "TimeIntervalSince1970")
    return Value::real(seconds_since_1970());
  if (key == "DeviceName")
    return Value::string(model_.device_name(device_));
  if (key == "DevicePublicKey") {
    // Made on demand: the device key takes a moment to generate.
    std::string pem = device_.keys().public_key_pem();
    if (pem.empty())
      return std::nullopt;
    return Value::data(pem);
  }
  return optional_copy(device_.values().find(key));
}

Value LockdownSession::current_values() {
  Value all = device_.values();
  all.set("DeviceName", Value::string(model_.device_name(device_)));
  return all;
}

Value LockdownSession::default_domain() {
  Value all = current_values();
  for (const char *key :
       {"DevicePublicKey", "PasswordProtected", "TimeIntervalSince1970"})
    if (auto value = default_value(key))
      all.set(key, std::move(*value));
  return all;
}

LockdownReply LockdownSession::get_value(const Value &request) {
  const Value *domain_item = request.find("Domain");
  const Value *key_item = request.find("Key");
  if ((domain_item && !domain_item->is(plist::Type::string)) ||
      (key_item && !key_item->is(plist::Type::string)))
    return failure("GetValue", "InvalidRequest");
  std::string domain = domain_item ? domain_item->text() : std::string();
  std::string key = key_item ? key_item->text() : std::string();

  std::optional<Value> found;
  if (domain_item) {
    // The named domains answer only inside a session. An empty name is
    // not the default domain but one that does not exist.
    if (in_session() && !domain.empty())
      if (auto source = domain_values(domain, device_.values(),
                                      device_.link() == LinkType::network,
                                      config_.data_root))
        found =
            key.empty() ? std::move(source) : optional_copy(source->find(key));
  } else if (key.empty()) {
    found = in_session() ? default_domain() : before_session(current_values());
  } else if (in_session() || visible_before_session(key)) {
    found = default_value(key);
  }

  Value body;
  if (domain_item)
    body.set("Domain", Value::string(domain));
  if (key_item)
    body.set("Key", Value::string(key));
  body.set("Request", Value::string("GetValue"));
  if (!found) {
    body.set("Error", Value::string("MissingValue"));
    return reply(std::move(body));
  }
  body.set("Value", std::move(*found));
  return reply(std::move(body));
}

// A host may rename the device in a session (idevicename does); every
// other value stays as it is. What a phone answers outside a session, or
// to a name that is not a string, is not known here: SetProhibited.
LockdownReply LockdownSession::set_value(const Value &request) {
  const Value *domain = request.find("Domain");
  const std::string *key = request.find_string("Key");
  const Value *value = request.find("Value");
  bool default_domain =
      !domain || (domain->is(plist::Type::string) && domain->text().empty());
  // A host that is not paired yet tells the phone who it is before it
  // asks to pair (usbmuxd does, with its SystemBUID), session or not.
  if (default_domain && key && *key == "UntrustedHostBUID" && value &&
      value->is(plist::Type::string)) {
    model_.set_untrusted_host_buid(device_, value->text());
    Value body;
    body.set("Key", Value::string(*key));
    body.set("Request", Value::string("SetValue"));
    return reply(std::move(body));
  }
  if (!in_session() || !default_domain || !key || *key != "DeviceName")
    return failure("SetValue", "SetProhibited");
  if (!value)
    return failure("SetValue", "MissingValue");
  if (!value->is(plist::Type::string))
    return failure("SetValue", "SetProhibited");
  model_.set_device_name(device_, value->text());
  if (config_.activity)
    config_.activity->post(device_,
                           "com.apple.mobile.lockdown.device_name_changed");
  Value body;
  body.set("Key", Value::string(*key));
  body.set("Request", Value::string("SetValue"));
  return reply(std::move(body));
}

// Nothing is recorded until every check has passed and the dialog has been answered with trust. A
// pending answer ends this request, and the host has to send Pair again to learn the outcome.
LockdownReply LockdownSession::pair(const Value &request) {
  // A phone pairs only over USB, and not while it is locked.
  if (device_.link() == LinkType::network)
    return failure("Pair", "PairingProhibitedOverThisConnection");
  if (model_.locked(device_))
    return failure("Pair", "PasswordProtected");
  const Value *record = pair_record_of(request);
  if (!record)
    return failure("Pair", "InvalidPairRecord");
  // Checked before the dialog is consulted, so a malformed record never gets as far as asking the
  // user.
  switch (check_pair_record(*record, device_.keys().key())) {
  case PairCheck::missing_host_id:
    return failure("Pair", "MissingHostID");
  case PairCheck::bad_certificates:
    return failure("Pair", "InvalidPairRecord");
  case PairCheck::ok:
    break;
  }
  switch (model_.answer_trust_dialog(device_, config_.trust_dialog)) {
  case TrustAnswer::pending:
    return failure("Pair", "PairingDialogResponsePending");
  case TrustAnswer::denied:
    return failure("Pair", "UserDeniedPairing");
  case TrustAnswer::trusted:
    break;
  }
  // HostID is dereferenced without a test here: this relies on PairCheck::ok meaning that the
  // record has one.
  model_.trust(device_, *record->find_string("HostID"),
               certificates_of_record(*record));
  Value body;
  body.set("EscrowBag", Value::data(random_bytes(32)));
  body.set("Request", Value::string("Pair"));
  return reply(std::move(body));
}

// ProductVersion 10.3 goes on to the checks and 11.0 is refused; a version that cannot be read
// counts as the newest and is refused too.
LockdownReply LockdownSession::validate_pair(const Value &request) {
  // iOS 11 took the request out of lockdownd; starting a session is the
  // check of a pairing since.
  if (version_at_least(device_.values(), 11, 0))
    return failure("ValidatePair", "InvalidRequest");
  const Value *record = pair_record_of(request);
  // A missing record and a record without HostID both end as MissingHostID.
  const std::string *host_id = record ? record->find_string("HostID") : nullptr;
  if (!host_id)
    return failure("ValidatePair", "MissingHostID");
  if (!model_.trusts(device_, *host_id))
    return failure("ValidatePair", "InvalidHostID");
  return reply(with_request("ValidatePair"));
}

// Takes the same record and makes the same host checks as validate_pair, but on every version. The
// host must be trusted at this moment, or there is nothing to forget.
LockdownReply LockdownSession::unpair(const Value &request) {
  const Value *record = pair_record_of(request);
  const std::string *host_id = record ? record->find_string("HostID") : nullptr;
  if (!host_id)
    return failure("Unpair", "MissingHostID");
  if (!model_.trusts(device_, *host_id))
    return failure("Unpair", "InvalidHostID");
  model_.forget(device_, *host_id);
  return reply(with_request("Unpair"));
}

// Trust is tested before the active session, so an unknown host gets InvalidHostID even while a
// session is open.
LockdownReply LockdownSession::start_session(const Value &request) {
  const std::string *host_id = request.find_string("HostID");
  if (!host_id)
    return failure("StartSession", "MissingHostID");
  if (!model_.trusts(device_, *host_id))
    return failure("StartSession", "InvalidHostID");
  if (in_session())
    return failure("StartSession", "SessionActive");
  // A non-empty ID is what in_session() tests, so the session counts as started from here on,
  // before the reply is out and before any handshake.
  session_id_ = random_uuid();
  // Kept because serve_lockdown needs it after the reply, to find this host's certificates for the
  // handshake.
  session_host_id_ = *host_id;
  Value body;
  // The flag sent to the host and the step taken after the reply come from the same setting; if
  // they differed, one side would begin a handshake the other does not expect.
  body.set("EnableSessionSSL", Value::boolean(config_.session_ssl));
  body.set("Request", Value::string("StartSession"));
  body.set("SessionID", Value::string(session_id_));
  return reply(std::move(body),
               config_.session_ssl ? After::start_tls : After::nothing);
}

LockdownReply LockdownSession::stop_session(const Value &request) {
  const std::string *session_id = request.find_string("SessionID");
  if (!session_id)
    return failure("StopSession", "MissingSessionID");
  if (!in_session())
    return failure("StopSession", "SessionInactive");
  if (*session_id != session_id_)
    return failure("StopSession", "InvalidSessionID");
  // Clearing the ID is what ends the session, and a new StartSession is then accepted on the same
  // connection.
  session_id_.clear();
  Value body = with_request("StopSession");
  body.set("Result", Value::string("Success"));
  // Mirrors start_session: TLS is taken down only where the setting had it put up.
  return reply(std::move(body),
               config_.session_ssl ? After::stop_tls : After::nothing);
}

// Where a device takes the request to restart into recovery mode.
LockdownReply LockdownSession::enter_recovery(const Value &) {
  // From iOS 14.5 on lockdownd takes it only from a host in a session.
  if (version_at_least(device_.values(), 14, 5) && !in_session())
    return failure("EnterRecovery", "SessionInactive");
  // The model is not touched here; serve_lockdown moves the device to recovery once this reply has
  // been written.
  return reply(with_request("EnterRecovery"), After::enter_recovery);
}

LockdownReply LockdownSession::start_service(const Value &request) {
  const std::string *service = request.find_string("Service");
  if (!service)
    return failure("StartService", "MissingService");
  if (!in_session() && *service != kInsecureNotificationProxy)
    return failure("StartService", "SessionInactive");
  if (!is_known_service(*service)) {
    LockdownReply refused = failure("StartService", "InvalidService");
    refused.body.set("Service", Value::string(*service));
    return refused;
  }
  // Before the first unlock after a restart the keys the services need
  // are not there yet: the escrow bag cannot unlock them (lockdownd logs
  // "Escrow unlock unavailable because user has not unlocked device since
  // boot"), and without one the service is refused as the locked device
  // refuses pairing.
  if (model_.locked_since_boot(device_))
    return failure("StartService", request.find("EscrowBag")
                                       ? "MissingValue"
                                       : "PasswordProtected");
  // After the first unlock the host's escrow bag unlocks what the locked
  // screen keeps (so that a locked phone is backed up): a start that
  // carries it is let through.
  if (config_.lock_refuses_file_services &&
      needs_unlocked_device(*service) && model_.locked(device_) &&
      !request.find("EscrowBag"))
    return failure("StartService", "PasswordProtected");
  // Below the range services are given ports in: nothing listens there.
  constexpr uint16_t kPortNobodyListensOn = 49151;
  std::optional<uint16_t> port =
      *service == config_.refused_port_service ? kPortNobodyListensOn
      : starter_ ? starter_(device_, *service)
                 : std::nullopt;
  if (!port)
    return failure("StartService", "ServiceLimit");
  Value body;
  body.set("EnableServiceSSL",
           Value::boolean(config_.tls_services.count(*service) > 0));
  body.set("Port", Value::integer(*port));
  body.set("Request", Value::string("StartService"));
  body.set("Service", Value::string(*service));
  return reply(std::move(body), config_.freeze_after_service_start
                                    ? After::freeze
                                    : After::nothing);
}

LockdownEnd serve_lockdown(int fd, Device &device, DeviceModel &model,
                           const ServiceStarter &starter,
                           const LockdownConfig &config) {
  Channel channel(fd);
  LockdownSession session(device, model, starter, config);
  std::string body;
  int idle_ms =
      config.idle_close_seconds > 0 ? config.idle_close_seconds * 1000 : -1;
  for (;;) {
    if (!channel.wait_for_data(idle_ms)) {
      wait_while_frozen(); // a frozen device closes nothing either
      // Closed before it is logged: whoever reads the log to learn of the
      // close finds the connection closed already, not about to be.
      ::shutdown(fd, SHUT_RDWR);
      log_line("lockdown " + device.udid() +
               ": closing a connection idle for " +
               std::to_string(config.idle_close_seconds) + " s");
      return LockdownEnd::closed;
    }
    unsigned char prefix[4];
    if (channel.read_exact(prefix, sizeof prefix) != IoResult::ok)
      return LockdownEnd::closed;
    auto length = decode_lockdown_length(prefix);
    if (!length) {
      log_line("lockdown: refusing a message of bad length from a host");
      return LockdownEnd::closed;
    }
    body.resize(*length);
    if (channel.read_exact(body.data(), body.size()) != IoResult::ok)
      return LockdownEnd::closed;
    auto request = decode_lockdown_request(body);
    if (!request) {
      log_line("lockdown: closing after a request that is not a plist dict");
      return LockdownEnd::closed;
    }
    LockdownReply answer = session.handle(request->value);
    if (config.activity)
      config.activity->log(device, "lockdownd",
                           describe_request(request->value, answer.body));
    if (verbose()) {
      const std::string *name = request->value.find_string("Request");
      const std::string *error = answer.body.find_string("Error");
      log_line("lockdown " + device.udid() + ": " +
               (name ? *name : std::string("?")) +
               (error ? " -> " + *error : std::string(" -> ok")));
    }
    std::string message = encode_lockdown_message(answer.body, request->format);
    auto send = [&] {
      return channel.write_all(message.data(), message.size()) == IoResult::ok;
    };
    // A device that freezes after this reply is frozen before the reply
    // goes out: a host that acts on it finds nothing answering.
    bool sent = answer.after == After::freeze && first_freeze()
                    ? freeze_after(send)
                    : send();
    if (!sent)
      return LockdownEnd::closed;
    if (config.close_after_answer) {
      // Nothing more is read, so nothing more is answered; closed before
      // it is logged, as an idle close is.
      ::shutdown(fd, SHUT_RDWR);
      log_line("lockdown " + device.udid() +
               ": closing a connection after its first answer");
      return LockdownEnd::closed;
    }
    switch (answer.after) {
    case After::nothing:
      break;
    case After::start_tls: {
      if (config.silent_tls) {
        // Whatever the host sends is taken and nothing answers it.
        char sink;
        while (channel.read_exact(&sink, 1) == IoResult::ok) {
        }
        return LockdownEnd::closed;
      }
      SessionCertificates certificates = read_session_certificates(
          model.certificates_of(device, session.session_host_id()));
      if (!channel.start_tls(device.keys().tls_context(), device.keys().key(),
                             certificates)) {
        log_line("lockdown " + device.udid() + ": TLS handshake failed");
        return LockdownEnd::closed;
      }
      if (verbose())
        log_line("lockdown " + device.udid() + ": session in " +
                 channel.tls_version());
      break;
    }
    case After::stop_tls:
      if (!channel.stop_tls())
        return LockdownEnd::closed;
      break;
    case After::close:
      return LockdownEnd::closed;
    case After::enter_recovery:
      return LockdownEnd::enter_recovery;
    case After::freeze:
      break;
    }
  }
}

} // namespace lumafex_vdevice
