// SPDX-License-Identifier: LGPL-2.1-or-later
#include "usbmuxd_listener.h"

#include <errno.h>
#include <netdb.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <stdio.h>

#include <memory>
#include <utility>

#include <plist/plist.h>

#include "plist_parse.h"

namespace lumafex::imobiledevice {
namespace {

constexpr std::chrono::milliseconds kRetryInterval{
    UsbmuxdListener::kRetryMilliseconds};

constexpr const char *kDefaultSocket = "/var/run/usbmuxd";

// usbmuxd's framing: every message starts with four little-endian 32-bit
// words. Version 1 and message 8 mean "the payload is a plist".
constexpr size_t kHeaderBytes = 16;
constexpr uint32_t kPlistVersion = 1;
constexpr uint32_t kPlistMessage = 8;
// The client protocol version libusbmuxd announces; usbmuxd sends plists
// to clients that announce it.
constexpr uint64_t kClientProtocol = 3;
constexpr uint32_t kListenTag = 1;

uint32_t read_le32(const char *bytes) {
  const auto *b = reinterpret_cast<const unsigned char *>(bytes);
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

void write_le32(std::string &out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<char>((value >> shift) & 0xff));
}

struct CloseFd {
  int fd = -1;
  ~CloseFd() {
    if (fd >= 0)
      close(fd);
  }
  int release() {
    int kept = fd;
    fd = -1;
    return kept;
  }
};

// Finishes a non-blocking connect within the attempt's time.
bool finish_connect(int fd, int result) {
  if (result == 0)
    return true;
  if (errno != EINPROGRESS)
    return false; // EAGAIN on a UNIX socket: usbmuxd's backlog is full
  pollfd wait{fd, POLLOUT, 0};
  int ready;
  do {
    ready = poll(&wait, 1, UsbmuxdListener::kRetryMilliseconds);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0)
    return false;
  int error = 0;
  socklen_t length = sizeof error;
  return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
         error == 0;
}

int connect_unix(const std::string &path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path)
    return -1;
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  CloseFd socket_fd{
      socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
  if (socket_fd.fd < 0)
    return -1;
  int result = connect(socket_fd.fd, reinterpret_cast<sockaddr *>(&address),
                       sizeof address);
  return finish_connect(socket_fd.fd, result) ? socket_fd.release() : -1;
}

int connect_tcp(const std::string &host, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) !=
      0)
    return -1;
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found,
                                                               freeaddrinfo);
  for (addrinfo *entry = found; entry != nullptr; entry = entry->ai_next) {
    CloseFd socket_fd{socket(entry->ai_family,
                             entry->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                             entry->ai_protocol)};
    if (socket_fd.fd < 0)
      continue;
    int result = connect(socket_fd.fd, entry->ai_addr, entry->ai_addrlen);
    if (finish_connect(socket_fd.fd, result))
      return socket_fd.release();
  }
  return -1;
}

std::string listen_request() {
  PlistHolder request(plist_new_dict());
  plist_t dict = request.get();
  plist_dict_set_item(dict, "ClientVersionString",
                      plist_new_string("libLumafex"));
  plist_dict_set_item(dict, "MessageType", plist_new_string("Listen"));
  plist_dict_set_item(dict, "ProgName",
                      plist_new_string(program_invocation_short_name));
  plist_dict_set_item(dict, "kLibUSBMuxVersion",
                      plist_new_uint(kClientProtocol));
  char *xml = nullptr;
  uint32_t xml_size = 0;
  plist_to_xml(dict, &xml, &xml_size);
  if (xml == nullptr)
    return {};
  std::string packet;
  write_le32(packet, static_cast<uint32_t>(kHeaderBytes + xml_size));
  write_le32(packet, kPlistVersion);
  write_le32(packet, kPlistMessage);
  write_le32(packet, kListenTag);
  packet.append(xml, xml_size);
  free(xml);
  return packet;
}

bool send_all_now(int fd, const std::string &bytes) {
  // A fresh socket's buffer takes the small request at once.
  ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  return sent == static_cast<ssize_t>(bytes.size());
}

bool number_of(plist_t dict, const char *key, uint64_t *value) {
  plist_t node = plist_dict_get_item(dict, key);
  if (node == nullptr || plist_get_node_type(node) != PLIST_UINT)
    return false;
  plist_get_uint_val(node, value);
  return true;
}

} // namespace

MuxAddress mux_address_from(const char *setting) {
  MuxAddress address;
  address.unix_path = kDefaultSocket;
  if (setting == nullptr)
    return address;
  std::string text = setting;
  if (text.compare(0, 5, "UNIX:") == 0) {
    if (text.size() > 5)
      address.unix_path = text.substr(5);
    return address;
  }
  size_t colon = text.rfind(':');
  if (colon == std::string::npos)
    return address;
  std::string port_text = text.substr(colon + 1);
  char *end = nullptr;
  long port = strtol(port_text.c_str(), &end, 10);
  if (port_text.empty() || *end != '\0' || port <= 0 || port >= 65536)
    return address;
  std::string host = text.substr(0, colon);
  if (!host.empty() && host.front() == '[') {
    size_t closing = host.find(']');
    host = host.substr(1, closing == std::string::npos ? std::string::npos
                                                       : closing - 1);
  }
  if (host.empty())
    return address;
  address.unix_path.clear();
  address.host = host;
  address.port = static_cast<uint16_t>(port);
  return address;
}

std::string mux_udid(const std::string &serial_number, uint32_t handle) {
  // libusbmuxd keeps at most 43 characters.
  std::string udid = serial_number.substr(0, 43);
  if (udid.size() == 24)
    udid.insert(8, "-");
  if (strcasecmp(udid.c_str(), "ffffffffffffffffffffffffffffffffffffffff") ==
      0) {
    char suffix[9];
    snprintf(suffix, sizeof suffix, "%08x", handle);
    udid.replace(32, 8, suffix);
  }
  return udid;
}

UsbmuxdListener::UsbmuxdListener(Handler handler)
    : handler_(std::move(handler)), next_attempt_(Clock::now()) {}

UsbmuxdListener::~UsbmuxdListener() {
  if (fd_ >= 0)
    close(fd_);
}

cf::RunLoopSource::Clock::time_point UsbmuxdListener::due() const {
  if (!pending_.empty())
    return Clock::time_point::min();
  return fd_ < 0 ? next_attempt_ : Clock::time_point::max();
}

bool UsbmuxdListener::run() {
  if (pending_.empty()) {
    if (fd_ < 0) {
      if (Clock::now() >= next_attempt_)
        try_to_connect();
    } else {
      // What came before the end of the connection is taken first.
      bool open = read_available();
      if (!take_messages())
        lose_connection(Clock::now() + kRetryInterval);
      else if (!open && fd_ >= 0)
        // usbmuxd went away (or restarts): look for it again at once.
        lose_connection(Clock::now());
    }
  }
  if (pending_.empty())
    return false;
  // One event per step: the handler may stop the run loop, and the events
  // after it then wait for the next run.
  MuxEvent event = std::move(pending_.front());
  pending_.pop_front();
  handler_(event);
  return !pending_.empty();
}

void UsbmuxdListener::try_to_connect() {
  next_attempt_ = Clock::now() + kRetryInterval;
  MuxAddress address = mux_address_from(getenv("USBMUXD_SOCKET_ADDRESS"));
  int fd = address.unix_path.empty() ? connect_tcp(address.host, address.port)
                                     : connect_unix(address.unix_path);
  if (fd < 0)
    return;
  std::string request = listen_request();
  if (request.empty() || !send_all_now(fd, request)) {
    close(fd);
    return;
  }
  fd_ = fd;
  listening_ = false;
  received_.clear();
}

bool UsbmuxdListener::read_available() {
  char chunk[4096];
  // Bounded, so that a flood cannot hold the run loop; what is left is
  // read in the next step.
  for (int reads = 0; reads < 16; ++reads) {
    ssize_t got = recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got > 0) {
      received_.insert(received_.end(), chunk, chunk + got);
      // A short read emptied the socket: hand the events out now rather
      // than ask again.
      if (static_cast<size_t>(got) < sizeof chunk)
        return true;
      continue;
    }
    if (got == 0)
      return false;
    if (errno == EINTR)
      continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
  return true;
}

bool UsbmuxdListener::take_messages() {
  size_t offset = 0;
  while (received_.size() - offset >= kHeaderBytes) {
    const char *header = received_.data() + offset;
    uint32_t length = read_le32(header);
    if (length < kHeaderBytes || length > kMaxMessageBytes ||
        read_le32(header + 4) != kPlistVersion ||
        read_le32(header + 8) != kPlistMessage)
      return false;
    if (received_.size() - offset < length)
      break;
    take_message(header + kHeaderBytes, length - kHeaderBytes);
    offset += length;
    if (fd_ < 0)
      return true; // the message ended the connection
  }
  received_.erase(received_.begin(), received_.begin() + offset);
  return true;
}

void UsbmuxdListener::take_message(const char *payload, size_t size) {
  PlistHolder message = parse_plist(payload, size);
  plist_t dict = message.get();
  if (dict == nullptr || plist_get_node_type(dict) != PLIST_DICT)
    return;
  std::string type = string_at(dict, "MessageType");
  if (!listening_) {
    uint64_t number = 1;
    if (type != "Result" || !number_of(dict, "Number", &number) ||
        number != 0) {
      // Refused: try again later, as with no usbmuxd at all.
      lose_connection(Clock::now() + kRetryInterval);
      return;
    }
    listening_ = true;
    return;
  }

  if (type == "Attached") {
    plist_t properties = plist_dict_get_item(dict, "Properties");
    if (properties == nullptr || plist_get_node_type(properties) != PLIST_DICT)
      return;
    uint64_t handle = 0;
    if (!number_of(properties, "DeviceID", &handle))
      return;
    std::string connection = string_at(properties, "ConnectionType");
    Link link;
    if (connection == "USB")
      link = Link::usb;
    else if (connection == "Network")
      link = Link::wifi;
    else
      return; // a kind of link the library does not know
    MuxEvent event{MuxEvent::Kind::attached, static_cast<uint32_t>(handle),
                   mux_udid(string_at(properties, "SerialNumber"),
                            static_cast<uint32_t>(handle)),
                   link};
    devices_[event.handle] = event;
    pending_.push_back(std::move(event));
    return;
  }

  if (type == "Detached" || type == "Paired") {
    uint64_t handle = 0;
    if (!number_of(dict, "DeviceID", &handle))
      return;
    auto known = devices_.find(static_cast<uint32_t>(handle));
    if (known == devices_.end())
      return; // as libusbmuxd: an event for a device never reported
    MuxEvent event = known->second;
    if (type == "Detached") {
      event.kind = MuxEvent::Kind::detached;
      devices_.erase(known);
    } else {
      event.kind = MuxEvent::Kind::paired;
    }
    pending_.push_back(std::move(event));
  }
  // Other messages are for other clients' purposes; a newer usbmuxd may
  // add some, and they change nothing here.
}

void UsbmuxdListener::lose_connection(Clock::time_point next_attempt) {
  if (fd_ >= 0)
    close(fd_);
  fd_ = -1;
  listening_ = false;
  received_.clear();
  for (auto &known : devices_) {
    MuxEvent gone = known.second;
    gone.kind = MuxEvent::Kind::detached;
    pending_.push_back(std::move(gone));
  }
  devices_.clear();
  next_attempt_ = next_attempt;
}

} // namespace lumafex::imobiledevice
