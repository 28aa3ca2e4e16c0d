// SPDX-License-Identifier: LGPL-2.1-or-later
// A normal-mode device's lockdown service: connection, pairing, sessions,
// service starts, values and the request to enter recovery mode.
//
// Each device object holds at most one lockdown connection. AMDeviceConnect
// opens it without libimobiledevice's handshake, which would pair and start
// a session on its own; the logic takes those steps itself, one by one.
// Hosts keep it open between calls, and lockdownd closes a connection idle
// for a minute: one found closed is opened again, with its session, before
// the next request goes out (reopen_if_closed).
#include <poll.h>
#include <stdlib.h>

#include <new>
#include <optional>
#include <string>

#include <libimobiledevice/lockdown.h>
#include <plist/plist.h>

#include "MobileDevice.h"
#include "cf_values.h"
#include "device_registry.h"
#include "device_version.h"
#include "io_guard.h"
#include "library_internals.h"
#include "link_cut.h"
#include "lockdown_extras.h"
#include "pair_record.h"
#include "service_connection.h"
#include "status_map.h"

namespace lumafex::imobiledevice {
namespace {

constexpr char kLockdownLabel[] = "lumafex";

// The exchange got no readable answer: none in time, the connection lost,
// or bytes that are not an answer.
bool link_failed(lockdownd_error_t error) {
  return error == LOCKDOWN_E_RECEIVE_TIMEOUT || error == LOCKDOWN_E_MUX_ERROR ||
         error == LOCKDOWN_E_PLIST_ERROR || error == LOCKDOWN_E_SSL_ERROR;
}

// One operation on a device: holds the device's lock, keeps SIGPIPE away,
// and forgets a connection whose link has failed or that belongs to an
// attachment that has ended, so the device counts as not connected. When
// the device detaches meanwhile, what it held is released at the end.
class DeviceOperation {
public:
  explicit DeviceOperation(am_device &device)
      : device_(device), lock_(device.operation) {
    if (device_.lockdown &&
        (device_.lockdown->abandoned() || !device_.attached ||
         device_.attachment != device_.lockdown_attachment)) {
      device_.lockdown->abandon();
      close_connection();
    }
  }

  ~DeviceOperation() {
    if (!device_.attached)
      release_connection_state(device_);
    lock_.unlock();
    // A detach that came while the lock was held could not release; it is
    // seen here.
    if (!device_.attached)
      release_if_idle(device_);
  }

  DeviceOperation(const DeviceOperation &) = delete;
  DeviceOperation &operator=(const DeviceOperation &) = delete;

  am_device &device() { return device_; }

  // How an exchange uses the socket: as libimobiledevice left it, or
  // blocking for an exchange with a TLS handshake inside (io_guard.h).
  enum class Socket { as_is, blocking };

  // Runs one lockdown exchange `call` on the open connection within
  // kIoTimeoutSeconds and returns its status. When the link itself failed
  // (no answer in time, no readable answer, the connection lost) the
  // exchange is out of step for good: the link is cut so that the requests
  // still to come, closing included, fail at once instead of each waiting
  // out its own time.
  template <typename Call>
  int32_t exchange(Call call, Socket socket = Socket::as_is) {
    int32_t status = reopen_if_closed();
    if (status != kStatusOk)
      return status;
    LockdownConnection &connection = *device_.lockdown;
    lockdownd_error_t error;
    bool expired;
    {
      LinkDeadline deadline(connection.socket(), connection.link(),
                            std::chrono::seconds(kIoTimeoutSeconds));
      // Inside the deadline's life, on the connection this exchange uses.
      BlockingSocket blocking(socket == Socket::blocking ? connection.socket()
                                                         : -1);
      error = call(connection.get());
      expired = deadline.expired();
    }
    if (expired)
      error = LOCKDOWN_E_RECEIVE_TIMEOUT;
    if (link_failed(error))
      connection.abandon();
    return status_from_lockdown(error);
  }

  // Checks that the device is attached and connected; *status says why not.
  bool connected(int32_t *status) {
    if (!device_.attached) {
      *status = kStatusDeviceDetached;
      return false;
    }
    if (!device_.lockdown) {
      *status = kStatusNotConnected;
      return false;
    }
    *status = kStatusOk;
    return true;
  }

  int32_t connect() {
    if (!device_.attached)
      return kStatusDeviceDetached;
    if (device_.lockdown)
      return kStatusOk;
    uint64_t attachment = device_.attachment;
    int32_t status = ensure_idevice(attachment);
    if (status != kStatusOk)
      return status;

    lockdownd_client_t client = nullptr;
    lockdownd_error_t error =
        lockdownd_client_new(device_.idevice->get(), &client, kLockdownLabel);
    if (error != LOCKDOWN_E_SUCCESS)
      return status_from_lockdown(error);
    device_.lockdown =
        std::make_unique<LockdownConnection>(device_.idevice, client);
    device_.lockdown_attachment = attachment;
    device_.session_open = false;
    device_.session_id.clear();
    device_.host_id.reset();

    status = exchange([](lockdownd_client_t lockdown) {
      char *type = nullptr;
      lockdownd_error_t result = lockdownd_query_type(lockdown, &type);
      free(type);
      return result;
    });
    if (status == kStatusOk && device_.product_version == 0)
      status = learn_product_version();
    if (status != kStatusOk)
      close_connection();
    return status;
  }

  int32_t start_session() {
    int32_t status = kStatusOk;
    if (!connected(&status))
      return status;
    if (device_.session_open)
      return kStatusOk;
    std::string host_id = this->host_id();
    if (host_id.empty() || pairing_refused(host_id))
      return kStatusNotPaired;

    std::string id;
    // The session's TLS handshake runs inside this exchange.
    status = exchange(
        [&](lockdownd_client_t lockdown) {
          char *session_id = nullptr;
          lockdownd_error_t result = lockdownd_start_session(
              lockdown, host_id.c_str(), &session_id, nullptr);
          id = session_id ? session_id : "";
          free(session_id);
          return result;
        },
        Socket::blocking);
    if (status != kStatusOk) {
      note_refusal(host_id, status);
      // The pairing may be gone on either side: read the record again next
      // time rather than offer the same HostID once more.
      forget_host_id();
      return status;
    }
    device_.session_open = true;
    device_.session_id = id;
    return kStatusOk;
  }

  int32_t stop_session() {
    int32_t status = kStatusOk;
    if (!connected(&status))
      return status;
    if (!device_.session_open)
      return kStatusNoSession;
    device_.session_open = false;
    std::string id = std::move(device_.session_id);
    device_.session_id.clear();
    // A device that closed the connection has ended the session with it;
    // the connection is opened again, without one.
    if (closed_by_device())
      return reopen_if_closed();
    return exchange([&](lockdownd_client_t lockdown) {
      return lockdownd_stop_session(lockdown, id.c_str());
    });
  }

  void close_connection() {
    // No goodbye to a device that has closed the connection already: on
    // some libusbmuxd versions a send to it would be retried until the
    // deadline.
    if (closed_by_device())
      device_.lockdown->abandon();
    device_.lockdown.reset();
    device_.session_open = false;
    device_.session_id.clear();
    device_.host_id.reset();
  }

  // The HostID of this computer's pair record for the device, "" when
  // there is none. usbmuxd is asked once for the open connection, so that
  // the checks and the session of one bring-up share one answer.
  const std::string &host_id() {
    uint64_t pairings = device_.pairings;
    if (!device_.host_id || device_.host_id_pairings != pairings) {
      device_.host_id = pair_record_host_id(device_.udid);
      device_.host_id_pairings = pairings;
    }
    return *device_.host_id;
  }

  void forget_host_id() { device_.host_id.reset(); }

  // Whether the device has refused the pairing whose HostID is `host_id`
  // (see am_device::refused_host_id).
  bool pairing_refused(const std::string &host_id) const {
    return !host_id.empty() && host_id == device_.refused_host_id &&
           (device_.refused_attachment == 0 ||
            device_.refused_attachment == device_.attachment);
  }

  // Remembers a refusal of the pairing `host_id` when `status` is one: an
  // unknown HostID, or a session's TLS handshake that failed while the
  // device stayed attached (a deadline that ran out is a timeout, not
  // this).
  void note_refusal(const std::string &host_id, int32_t status) {
    if (status == status_from_lockdown(LOCKDOWN_E_INVALID_HOST_ID)) {
      device_.refused_host_id = host_id;
      device_.refused_attachment = 0;
    } else if (status == status_from_lockdown(LOCKDOWN_E_SSL_ERROR) &&
               device_.attached) {
      device_.refused_host_id = host_id;
      device_.refused_attachment = device_.attachment;
    }
  }

  int32_t start_service(CFStringRef service_name,
                        am_service_connection **connection) {
    *connection = nullptr;
    int32_t status = kStatusOk;
    if (!connected(&status))
      return status;
    std::optional<std::string> name = text_of(service_name);
    if (!name || name->empty())
      return kStatusInvalidArgument;

    lockdownd_service_descriptor_t descriptor = nullptr;
    status = exchange([&](lockdownd_client_t lockdown) {
      return lockdownd_start_service(lockdown, name->c_str(), &descriptor);
    });
    if (status == kStatusOk) {
      status = open_service_connection(device_.idevice, descriptor, connection);
      // The device did not let us reach a service it had just started:
      // most likely it has stopped answering altogether, and the session
      // stop that follows would wait out a bound of its own. The next
      // operation connects afresh.
      if (status != kStatusOk)
        device_.lockdown->abandon();
    }
    lockdownd_service_descriptor_free(descriptor);
    return status;
  }

private:
  // True when the device has closed the open lockdown connection (or, which
  // comes to the same, sent something nobody asked for): between requests
  // nothing may arrive on its socket. A connection this side abandoned is
  // not the device's doing, and one whose socket is unknown cannot be told.
  bool closed_by_device() const {
    if (!device_.lockdown || device_.lockdown->abandoned())
      return false;
    int fd = device_.lockdown->socket();
    if (fd < 0)
      return false;
    pollfd watched{fd, POLLIN | POLLRDHUP, 0};
    return poll(&watched, 1, 0) > 0;
  }

  // lockdownd closes a connection that has been idle for a minute. Hosts
  // keep a device connected, with a session, between calls, so such a
  // connection is opened again before its next request, with the session
  // if one was open (and the HostID it was started with): once per
  // operation, so a device that closes every connection at once costs one
  // attempt, not a loop.
  int32_t reopen_if_closed() {
    if (reopened_ || !closed_by_device())
      return kStatusOk;
    reopened_ = true;
    bool had_session = device_.session_open;
    std::optional<std::string> host_id = device_.host_id;
    uint64_t host_id_pairings = device_.host_id_pairings;
    device_.lockdown->abandon();
    close_connection();
    int32_t status = connect();
    if (status != kStatusOk)
      return status;
    device_.host_id = std::move(host_id);
    device_.host_id_pairings = host_id_pairings;
    return had_session ? start_session() : kStatusOk;
  }

  // libimobiledevice picks the TLS versions it offers by the device's
  // version. Newer versions learn it in lockdownd_client_new; older ones
  // only in their own handshake, so it is read and told to them here.
  int32_t learn_product_version() {
    device_.product_version = learnt_device_version(device_.idevice->get());
    if (device_.product_version != 0)
      return kStatusOk;
    int version = 0;
    int32_t status = exchange([&](lockdownd_client_t lockdown) {
      plist_t value = nullptr;
      lockdownd_error_t result =
          lockdownd_get_value(lockdown, nullptr, "ProductVersion", &value);
      if (result == LOCKDOWN_E_SUCCESS && value != nullptr &&
          plist_get_node_type(value) == PLIST_STRING) {
        char *text = nullptr;
        plist_get_string_val(value, &text);
        version = parse_version(text);
        free(text);
      }
      plist_free(value);
      // A device that does not tell its version is still usable; one that
      // could not be asked is not.
      return result == LOCKDOWN_E_SUCCESS ||
                     (value == nullptr && !link_failed(result))
                 ? LOCKDOWN_E_SUCCESS
                 : result;
    });
    device_.product_version = version;
    set_device_version(device_.idevice->get(), version);
    return status;
  }

  int32_t ensure_idevice(uint64_t attachment) {
    if (device_.idevice && device_.idevice_attachment == attachment)
      return kStatusOk;
    device_.idevice.reset();
    auto options =
        device_.link == Link::usb
            ? IDEVICE_LOOKUP_USBMUX
            : static_cast<idevice_options>(IDEVICE_LOOKUP_NETWORK |
                                           IDEVICE_LOOKUP_PREFER_NETWORK);
    idevice_t handle = nullptr;
    idevice_error_t error =
        idevice_new_with_options(&handle, device_.udid.c_str(), options);
    if (error != IDEVICE_E_SUCCESS)
      return status_from_idevice(error);
    device_.idevice = std::make_shared<Idevice>(handle);
    device_.idevice_attachment = attachment;
    device_.product_version = 0; // not known to the new handle
    return kStatusOk;
  }

  am_device &device_;
  std::unique_lock<std::mutex> lock_;
  SigpipeBlock no_sigpipe_;
  bool reopened_ = false;
};

// Runs one operation; memory running out becomes a status instead of an
// exception crossing the C boundary.
template <typename Operation>
int32_t run(AMDeviceRef device, Operation operation) {
  if (device == nullptr)
    return kStatusInvalidArgument;
  try {
    DeviceOperation op(*device);
    return operation(op);
  } catch (...) {
    return kStatusOutOfMemory;
  }
}

} // namespace
} // namespace lumafex::imobiledevice

using namespace lumafex::imobiledevice;

extern "C" {

int32_t AMDeviceConnect(AMDeviceRef device) {
  return run(device, [](DeviceOperation &op) { return op.connect(); });
}

int32_t AMDeviceDisconnect(AMDeviceRef device) {
  return run(device, [](DeviceOperation &op) {
    op.close_connection();
    return kStatusOk;
  });
}

int32_t AMDeviceIsPaired(AMDeviceRef device) {
  if (device == nullptr)
    return 0;
  try {
    DeviceOperation op(*device);
    // A record whose pairing the device refused pairs no more than a
    // missing one: the bring-up then pairs again and the phone asks its
    // user to trust this computer anew.
    const std::string &host_id = op.host_id();
    return host_id.empty() || op.pairing_refused(host_id) ? 0 : 1;
  } catch (...) {
    return 0;
  }
}

int32_t AMDevicePair(AMDeviceRef device) {
  return run(device, [](DeviceOperation &op) {
    int32_t status = kStatusOk;
    if (!op.connected(&status))
      return status;
    status = op.exchange([](lockdownd_client_t lockdown) {
      return lockdownd_pair(lockdown, nullptr);
    });
    // Whatever the answer, the record may have changed.
    op.forget_host_id();
    return status;
  });
}

int32_t AMDeviceValidatePairing(AMDeviceRef device) {
  return run(device, [](DeviceOperation &op) {
    int32_t status = kStatusOk;
    if (!op.connected(&status))
      return status;
    if (op.host_id().empty())
      return kStatusNotPaired;
    if (op.device().product_version > kLastVersionWithValidatePair)
      return kStatusOk;
    std::string host_id = op.host_id();
    status = op.exchange([](lockdownd_client_t lockdown) {
      return lockdownd_validate_pair(lockdown, nullptr);
    });
    if (status != kStatusOk) {
      op.note_refusal(host_id, status);
      op.forget_host_id();
    }
    return status;
  });
}

int32_t AMDeviceStartSession(AMDeviceRef device) {
  return run(device, [](DeviceOperation &op) { return op.start_session(); });
}

int32_t AMDeviceStopSession(AMDeviceRef device) {
  return run(device, [](DeviceOperation &op) { return op.stop_session(); });
}

int32_t AMDeviceEnterRecovery(AMDeviceRef device) {
  return run(device, [](DeviceOperation &op) {
    int32_t status = kStatusOk;
    if (!op.connected(&status))
      return status;
    // iOS 14.5 and later take the request only inside a session; older
    // systems take it either way. Without a pair record there can be no
    // session, and the device is asked all the same.
    if (!op.device().session_open)
      op.start_session();
    return op.exchange([](lockdownd_client_t lockdown) {
      return lockdownd_enter_recovery(lockdown);
    });
  });
}

int32_t AMDeviceStartService(AMDeviceRef device, CFStringRef service_name,
                             int *handle, uint32_t *unknown) {
  (void)unknown;
  if (handle == nullptr)
    return kStatusInvalidArgument;
  return run(device, [&](DeviceOperation &op) {
    am_service_connection *connection = nullptr;
    int32_t status = op.start_service(service_name, &connection);
    if (status == kStatusOk)
      *handle = connection->fd;
    return status;
  });
}

int32_t AMDeviceSecureStartService(AMDeviceRef device, CFStringRef service_name,
                                   CFDictionaryRef options,
                                   AMDServiceConnectionRef *connection) {
  (void)options;
  if (connection == nullptr)
    return kStatusInvalidArgument;
  *connection = nullptr;
  return run(device, [&](DeviceOperation &op) {
    return op.start_service(service_name, connection);
  });
}

CFTypeRef AMDeviceCopyValue(AMDeviceRef device, CFStringRef domain,
                            CFStringRef key) {
  CFTypeRef result = nullptr;
  run(device, [&](DeviceOperation &op) {
    int32_t status = kStatusOk;
    if (!op.connected(&status))
      return status;
    std::optional<std::string> domain_text = text_of(domain);
    std::optional<std::string> key_text = text_of(key);
    if ((domain != nullptr && !domain_text) || (key != nullptr && !key_text))
      return kStatusInvalidArgument;
    plist_t value = nullptr;
    status = op.exchange([&](lockdownd_client_t lockdown) {
      return lockdownd_get_value(
          lockdown, domain_text ? domain_text->c_str() : nullptr,
          key_text ? key_text->c_str() : nullptr, &value);
    });
    if (status == kStatusOk)
      result = cf_value_of(value);
    plist_free(value);
    return status;
  });
  return result;
}

int32_t AMDeviceGetInterfaceType(AMDeviceRef device) {
  return device == nullptr ? 0 : static_cast<int32_t>(device->link);
}

} // extern "C"

namespace lumafex::imobiledevice {

int32_t copy_lockdown_value(AMDeviceRef device, const char *domain,
                            const char *key, plist_t *value) {
  if (value == nullptr)
    return kStatusInvalidArgument;
  *value = nullptr;
  return run(device, [&](DeviceOperation &op) {
    int32_t status = kStatusOk;
    if (!op.connected(&status))
      return status;
    plist_t answer = nullptr;
    status = op.exchange([&](lockdownd_client_t lockdown) {
      return lockdownd_get_value(lockdown, domain, key, &answer);
    });
    if (status == kStatusOk)
      *value = answer;
    else
      plist_free(answer);
    return status;
  });
}

int32_t set_lockdown_value(AMDeviceRef device, const char *domain,
                           const char *key, plist_t value) {
  if (key == nullptr || value == nullptr)
    return kStatusInvalidArgument;
  return run(device, [&](DeviceOperation &op) {
    int32_t status = kStatusOk;
    if (!op.connected(&status))
      return status;
    // libimobiledevice takes the value over and frees it, once it is
    // asked at all.
    plist_t copy = plist_copy(value);
    bool taken = false;
    status = op.exchange([&](lockdownd_client_t lockdown) {
      taken = true;
      return lockdownd_set_value(lockdown, domain, key, copy);
    });
    if (!taken)
      plist_free(copy);
    return status;
  });
}

int32_t start_service_with_escrow_bag(AMDeviceRef device, const char *service) {
  if (service == nullptr)
    return kStatusInvalidArgument;
  return run(device, [&](DeviceOperation &op) {
    int32_t status = kStatusOk;
    if (!op.connected(&status))
      return status;
    lockdownd_service_descriptor_t descriptor = nullptr;
    status = op.exchange([&](lockdownd_client_t lockdown) {
      return lockdownd_start_service_with_escrow_bag(lockdown, service,
                                                     &descriptor);
    });
    if (status == kStatusOk) {
      // Only the answer was wanted: the client that the phone now waits
      // for comes, and leaves at once.
      am_service_connection *connection = nullptr;
      if (open_service_connection(op.device().idevice, descriptor,
                                  &connection) == kStatusOk)
        take_waiting_connection(connection);
    }
    lockdownd_service_descriptor_free(descriptor);
    return status;
  });
}

int32_t unpair_lockdown(AMDeviceRef device) {
  return run(device, [](DeviceOperation &op) {
    int32_t status = kStatusOk;
    if (!op.connected(&status))
      return status;
    status = op.exchange([](lockdownd_client_t lockdown) {
      return lockdownd_unpair(lockdown, nullptr);
    });
    // Whatever the answer, the record may have changed.
    op.forget_host_id();
    return status;
  });
}

} // namespace lumafex::imobiledevice
