// SPDX-License-Identifier: LGPL-2.1-or-later
#include "usbmux_server.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "log.h"
#include "net/socket_io.h"
#include "net/unique_fd.h"
#include "pairing.h"
#include "plist_codec.h"
#include "services.h"

namespace lumafex_vdevice {

namespace {

constexpr std::size_t kMaxQueuedEvents = 4096;

const char *kind_name(MuxRequest::Kind kind) {
  switch (kind) {
  case MuxRequest::Kind::list_devices:
    return "ListDevices";
  case MuxRequest::Kind::listen:
    return "Listen";
  case MuxRequest::Kind::connect:
    return "Connect";
  case MuxRequest::Kind::read_buid:
    return "ReadBUID";
  case MuxRequest::Kind::read_pair_record:
    return "ReadPairRecord";
  case MuxRequest::Kind::save_pair_record:
    return "SavePairRecord";
  case MuxRequest::Kind::delete_pair_record:
    return "DeletePairRecord";
  case MuxRequest::Kind::list_listeners:
    return "ListListeners";
  case MuxRequest::Kind::binary:
    return "(binary protocol)";
  case MuxRequest::Kind::unreadable:
    return "(not an XML plist)";
  case MuxRequest::Kind::malformed:
    return "(malformed)";
  case MuxRequest::Kind::unknown:
    return "(unknown)";
  }
  return "?";
}

// Notifications for one Listen connection, queued by whoever changes the
// model and written out by the connection's own thread.
class EventQueue final : public DeviceEventSink {
public:
  EventQueue() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  bool valid() const { return wake_.valid(); }
  int wake_fd() const { return wake_.get(); }

  void deliver(const DeviceEvent &event) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (events_.size() >= kMaxQueuedEvents) {
      overflowed_ = true; // a client that does not read is dropped
    } else {
      events_.push_back(event);
    }
    uint64_t one = 1;
    ssize_t ignored = ::write(wake_.get(), &one, sizeof one);
    (void)ignored;
  }

  // Takes what is queued; false once the queue has overflowed.
  bool take(std::deque<DeviceEvent> *out) {
    uint64_t count;
    ssize_t ignored = ::read(wake_.get(), &count, sizeof count);
    (void)ignored;
    std::lock_guard<std::mutex> lock(mutex_);
    out->swap(events_);
    return !overflowed_;
  }

private:
  UniqueFd wake_;
  std::mutex mutex_;
  std::deque<DeviceEvent> events_;
  bool overflowed_ = false;
};

class Subscription {
public:
  Subscription(DeviceModel &model, DeviceEventSink *sink)
      : model_(model), sink_(sink), present_(model.subscribe(sink)) {}
  ~Subscription() { model_.unsubscribe(sink_); }
  const std::vector<DeviceSnapshot> &present() const { return present_; }

private:
  DeviceModel &model_;
  DeviceEventSink *sink_;
  std::vector<DeviceSnapshot> present_;
};

bool transient_accept_error(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS ||
         error == ENOMEM;
}

} // namespace

bool UsbmuxServer::bind(const std::string &path, std::string *error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    *error = "socket path is empty or longer than " +
             std::to_string(sizeof address.sun_path - 1) + " bytes: " + path;
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode)) {
      *error = path + " exists and is not a socket";
      return false;
    }
    UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (probe.valid() &&
        ::connect(probe.get(), reinterpret_cast<sockaddr *>(&address),
                  sizeof address) == 0) {
      *error = "another server is listening on " + path;
      return false;
    }
    ::unlink(path.c_str());
  }

  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid() ||
      ::bind(fd.get(), reinterpret_cast<sockaddr *>(&address),
             sizeof address) != 0 ||
      ::listen(fd.get(), SOMAXCONN) != 0) {
    *error = "cannot listen on " + path + ": " + std::strerror(errno);
    return false;
  }
  path_ = path;
  listen_fd_ = fd.release();
  return true;
}

void UsbmuxServer::start() {
  acceptor_ = std::thread([this]() { accept_loop(); });
}

void UsbmuxServer::accept_loop() {
  for (;;) {
    int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED)
        continue;
      if (transient_accept_error(errno)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      return; // the listening socket was shut down
    }
    if (!runtime_.workers.spawn([this, client]() { serve_client(client); }))
      ::close(client);
  }
}

void UsbmuxServer::stop() {
  if (listen_fd_ < 0)
    return;
  ::shutdown(listen_fd_, SHUT_RDWR);
  if (acceptor_.joinable())
    acceptor_.join();
  ::close(listen_fd_);
  listen_fd_ = -1;
  ::unlink(path_.c_str());
  clients_.shut_down_all();
}

bool UsbmuxServer::answer(int fd, const std::string &message) {
  // One write per message: libusbmuxd reads the header with a single recv.
  return write_all(fd, message.data(), message.size()) == IoResult::ok;
}

void UsbmuxServer::serve_client(int fd) {
  UniqueFd owned(fd);
  if (!clients_.add(fd))
    return;
  std::string payload;
  for (;;) {
    unsigned char raw[kMuxHeaderSize];
    if (read_exact(fd, raw, sizeof raw) != IoResult::ok)
      break;
    auto header = decode_mux_header(raw);
    if (!header) {
      log_line("usbmux: closing a client that sent a bad length");
      break;
    }
    payload.resize(header->length - kMuxHeaderSize);
    if (read_exact(fd, payload.data(), payload.size()) != IoResult::ok)
      break;
    MuxRequest request = decode_mux_request(*header, payload);
    log_line(std::string("usbmux: ") + kind_name(request.kind) +
             (request.program.empty() ? "" : " from " + request.program));
    bool keep_going = true;
    if (!handle(fd, *header, request, &keep_going) || !keep_going)
      break;
  }
  clients_.remove(fd);
}

std::optional<std::string>
UsbmuxServer::read_pair_record(const std::string &id) {
  if (auto record = records_.read(id))
    return record;
  Device *device = runtime_.model.find(id);
  // Another request may have made the device's first record since the
  // read above: it stores the record before it clears the pending mark,
  // so a second look finds it.
  if (!device || !runtime_.model.initial_pairing_pending(*device))
    return records_.read(id);
  // The slow parts (key generation) happen before the store is locked.
  EVP_PKEY *key = device->keys().key();
  if (!key || !host_.prepare())
    return std::nullopt;
  const std::string *mac = device->values().find_string("WiFiAddress");
  auto record = records_.read_or_make(id, [&]() {
    auto made = host_.make_pair_record(key, records_.system_buid(),
                                       mac ? *mac : std::string());
    // The device keeps the certificates of the pairing it starts out with,
    // as it would have kept them when that host paired. That happens
    // before the store lets anyone read the record, so no host can start
    // a session with it while the device still lacks them.
    if (made)
      if (auto parsed = plist::parse(*made))
        if (const std::string *host_id = parsed->value.find_string("HostID"))
          runtime_.model.trust(*device, *host_id,
                               certificates_of_record(parsed->value));
    return made;
  });
  runtime_.model.set_initial_pairing_pending(*device, false);
  return record;
}

bool UsbmuxServer::handle(int fd, const MuxHeader &header,
                          const MuxRequest &request, bool *keep_going) {
  using Kind = MuxRequest::Kind;
  uint32_t tag = header.tag;
  DeviceModel &model = runtime_.model;
  switch (request.kind) {
  case Kind::binary:
    // Linux usbmuxd takes only Connect and Listen in the binary protocol.
    return answer(fd, encode_mux_binary_result(tag, MuxResult::bad_command));
  case Kind::unreadable:
    // Linux usbmuxd reads XML only and hangs up on anything else.
    log_line("usbmux: closing a client whose request is no XML plist");
    return false;
  case Kind::malformed:
  case Kind::unknown:
    return answer(fd, encode_mux_result(tag, MuxResult::bad_command));
  case Kind::list_devices:
    return answer(
        fd, encode_mux_plist(tag, mux_device_list(model.attached_devices())));
  case Kind::listen:
    serve_listener(fd, tag, request.binary);
    *keep_going = false;
    return true;
  case Kind::connect:
    connect(fd, tag, request, keep_going);
    return true;
  case Kind::read_buid: {
    plist::Value body;
    body.set("BUID", plist::Value::string(records_.system_buid()));
    return answer(fd, encode_mux_plist(tag, body));
  }
  case Kind::read_pair_record: {
    auto record = read_pair_record(request.record_id);
    if (!record) // never Result 0 here: the client would read a NULL record
      return answer(fd, encode_mux_result(tag, MuxResult::bad_device));
    plist::Value body;
    body.set("PairRecordData", plist::Value::data(std::move(*record)));
    return answer(fd, encode_mux_plist(tag, body));
  }
  case Kind::save_pair_record: {
    // usbmuxd keeps only a record that is a dictionary (EINVAL otherwise).
    auto record = plist::parse(request.record_data);
    if (!record || !record->value.is(plist::Type::dict))
      return answer(fd, encode_mux_result(tag, MuxResult::invalid_argument));
    if (!records_.save(request.record_id, request.record_data))
      return answer(fd, encode_mux_result(tag, MuxResult::bad_command));
    if (Device *device = model.find(request.record_id))
      model.set_initial_pairing_pending(*device, false);
    bool ok = answer(fd, encode_mux_result(tag, MuxResult::ok));
    if (request.device_id > 0)
      model.announce_paired(request.device_id, request.record_id);
    return ok;
  }
  case Kind::delete_pair_record: {
    if (!PairRecordStore::valid_id(request.record_id))
      return answer(fd, encode_mux_result(tag, MuxResult::bad_command));
    bool existed = records_.remove(request.record_id);
    if (Device *device = model.find(request.record_id)) {
      // The record a device starts paired with exists, made or not.
      existed = existed || model.initial_pairing_pending(*device);
      model.set_initial_pairing_pending(*device, false);
    }
    return answer(fd,
                  encode_mux_result(tag, existed ? MuxResult::ok
                                                 : MuxResult::no_such_record));
  }
  case Kind::list_listeners: {
    plist::Value body;
    body.set("ListenerList", plist::Value::array());
    return answer(fd, encode_mux_plist(tag, body));
  }
  }
  return false;
}

void UsbmuxServer::connect(int fd, uint32_t tag, const MuxRequest &request,
                           bool *keep_going) {
  DeviceModel &model = runtime_.model;
  Device *device = model.find_attached(request.device_id);
  if (!device) {
    *keep_going = answer(fd, encode_mux_result_for(request, tag, MuxResult::bad_device));
    return;
  }
  std::string service;
  if (request.port == kLockdownPort) {
    service = kLockdownService;
  } else if (auto claimed = model.claim_service(*device, request.port)) {
    service = *claimed;
  } else {
    *keep_going =
        answer(fd, encode_mux_result_for(request, tag,
                                         MuxResult::connection_refused));
    return;
  }
  if (!model.add_connection(*device, fd)) {
    *keep_going = answer(fd, encode_mux_result_for(request, tag, MuxResult::bad_device));
    return;
  }
  // From here on the socket is a byte pipe to the device port.
  *keep_going = false;
  if (answer(fd, encode_mux_result_for(request, tag, MuxResult::ok)))
    serve_device_port(runtime_, *device, service, fd);
  model.remove_connection(*device, fd);
}

void UsbmuxServer::serve_listener(int fd, uint32_t tag, bool binary) {
  auto event_message = [binary](const DeviceEvent &event) {
    return binary ? encode_mux_binary_event(event)
                  : encode_mux_plist(0, mux_event_message(event));
  };
  EventQueue queue;
  if (!queue.valid())
    return;
  timeval timeout{30, 0}; // a listener that stops reading is dropped
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  Subscription subscription(runtime_.model, &queue);
  if (!answer(fd, binary ? encode_mux_binary_result(tag, MuxResult::ok)
                         : encode_mux_result(tag, MuxResult::ok)))
    return;
  for (const DeviceSnapshot &device : subscription.present()) {
    DeviceEvent event{DeviceEventKind::attached, device};
    if (!answer(fd, event_message(event)))
      return;
  }
  std::deque<DeviceEvent> events;
  for (;;) {
    pollfd watched[2] = {{fd, POLLIN, 0}, {queue.wake_fd(), POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    if (watched[0].revents != 0) {
      char scratch[512];
      ssize_t got = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
        return; // the client went away, or the server is stopping
    }
    if (watched[1].revents != 0) {
      bool ok = queue.take(&events);
      for (const DeviceEvent &event : events)
        if (!answer(fd, event_message(event)))
          return;
      events.clear();
      if (!ok)
        return;
    }
  }
}

} // namespace lumafex_vdevice
