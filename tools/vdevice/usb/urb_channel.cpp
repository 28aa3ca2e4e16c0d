// SPDX-License-Identifier: LGPL-2.1-or-later
#include "urb_channel.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <map>
#include <poll.h>
#include <set>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "host_urbs.h"

namespace lumafex_vdevice::usb {
namespace {

constexpr std::size_t kHeaderSize = sizeof(lumafex_urb_message);
// A message of either direction: its header and at most one URB's data.
constexpr std::size_t kLargestMessage = kHeaderSize + LUMAFEX_URBS_MAX_LENGTH;

UniqueFd listen_on(const std::string &name) {
  UniqueFd listener(
      ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (!listener.valid() || name.size() + 1 > sizeof address.sun_path)
    throw std::runtime_error("cannot make the hosts' URB socket");
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  socklen_t size =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (::bind(listener.get(), reinterpret_cast<sockaddr *>(&address), size) !=
          0 ||
      ::listen(listener.get(), 64) != 0)
    throw std::runtime_error("cannot listen for the hosts' URBs on @" + name +
                             ": " + std::strerror(errno));
  return listener;
}

// `length` is the header's; `data_size` bytes of `data` follow it.
std::vector<uint8_t> message(uint32_t kind, uint64_t id, int32_t status,
                             uint32_t length, const uint8_t *data = nullptr,
                             std::size_t data_size = 0) {
  lumafex_urb_message header{};
  header.kind = kind;
  header.id = id;
  header.status = status;
  header.length = length;
  std::vector<uint8_t> bytes(kHeaderSize + data_size);
  std::memcpy(bytes.data(), &header, kHeaderSize);
  if (data_size > 0)
    std::memcpy(bytes.data() + kHeaderSize, data, data_size);
  return bytes;
}

} // namespace

UrbChannel::UrbChannel(const std::string &name, FunctionOf function_of,
                       std::shared_ptr<HostBells> bells,
                       std::mutex &device_calls)
    : function_of_(std::move(function_of)), bells_(std::move(bells)),
      device_calls_(device_calls), listener_(listen_on(name)),
      wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      buffer_(kLargestMessage) {
  if (!wake_.valid())
    throw std::runtime_error("eventfd failed");
  thread_ = std::thread([this] { run(); });
}

UrbChannel::~UrbChannel() {
  stopping_ = true;
  wake();
  thread_.join();
}

void UrbChannel::wake() {
  uint64_t one = 1;
  ssize_t ignored = ::write(wake_.get(), &one, sizeof one);
  (void)ignored;
}

void UrbChannel::run() {
  std::vector<pollfd> watched;
  while (!stopping_) {
    watched.clear();
    watched.push_back(pollfd{wake_.get(), POLLIN, 0});
    watched.push_back(pollfd{listener_.get(), POLLIN, 0});
    for (Host &host : hosts_)
      watched.push_back(pollfd{
          host.socket.get(),
          static_cast<short>(POLLIN | (host.unsent.empty() ? 0 : POLLOUT)),
          0});
    if (::poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR)
      break;
    uint64_t count;
    while (::read(wake_.get(), &count, sizeof count) > 0) {
    }
    if (watched[1].revents != 0)
      accept_hosts();
    for (Host &host : hosts_) {
      read_messages(host);
      if (!host.closed)
        progress(host);
      send_unsent(host);
    }
    hosts_.remove_if([](const Host &host) { return host.closed; });
  }
}

void UrbChannel::accept_hosts() {
  for (;;) {
    UniqueFd socket(
        ::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!socket.valid())
      return;
    hosts_.emplace_back();
    hosts_.back().socket = std::move(socket);
  }
}

void UrbChannel::read_messages(Host &host) {
  while (!host.closed) {
    ssize_t got = ::recv(host.socket.get(), buffer_.data(), buffer_.size(),
                         MSG_DONTWAIT | MSG_TRUNC);
    if (got < 0 && (errno == EAGAIN || errno == EINTR))
      return;
    if (got <= 0) {
      host.closed = true; // the host closed its device node
      return;
    }
    if (static_cast<std::size_t>(got) > buffer_.size())
      continue; // no message of ours is so long: dropped
    take_message(host, buffer_.data(), static_cast<std::size_t>(got));
  }
}

void UrbChannel::take_message(Host &host, const uint8_t *bytes,
                              std::size_t size) {
  if (size < kHeaderSize)
    return;
  lumafex_urb_message header;
  std::memcpy(&header, bytes, kHeaderSize);
  const uint8_t *data = bytes + kHeaderSize;
  std::size_t data_size = size - kHeaderSize;
  switch (header.kind) {
  case LUMAFEX_URBS_HELLO: {
    std::string text(reinterpret_cast<const char *>(data), data_size);
    std::size_t nul = text.find('\0');
    host.devnode = text.substr(0, nul);
    host.bell = nul == std::string::npos ? "" : text.substr(nul + 1);
    host.bell = host.bell.substr(0, host.bell.find('\0'));
    break;
  }
  case LUMAFEX_URBS_SUBMIT: {
    if (header.length > LUMAFEX_URBS_MAX_LENGTH)
      return complete(host, header.id, -EINVAL);
    Urb urb;
    urb.id = header.id;
    urb.endpoint = header.endpoint;
    urb.length = header.length;
    if ((urb.endpoint & 0x80) == 0)
      urb.data.assign(data, data + std::min<std::size_t>(data_size,
                                                         header.length));
    host.waiting.push_back(std::move(urb));
    break;
  }
  case LUMAFEX_URBS_DISCARD: {
    auto found = std::find_if(
        host.waiting.begin(), host.waiting.end(),
        [&](const Urb &urb) { return urb.id == header.id; });
    if (found == host.waiting.end())
      return; // done already: its completion is on the way
    host.waiting.erase(found);
    complete(host, header.id, -ENOENT);
    break;
  }
  default:
    break;
  }
}

void UrbChannel::progress(Host &host) {
  if (host.devnode.empty())
    return;
  std::shared_ptr<UsbFunction> function =
      host.gone_told ? nullptr : function_of_(host.devnode);
  if (!function) {
    // Unplugging ends whatever was still waiting (and whatever the host
    // sent before it heard).
    for (const Urb &urb : host.waiting)
      complete(host, urb.id, -ESHUTDOWN);
    host.waiting.clear();
    if (!host.gone_told)
      host.unsent.push_back(message(LUMAFEX_URBS_GONE, 0, -ENODEV, 0));
    host.gone_told = true;
    return;
  }
  std::lock_guard<std::mutex> lock(device_calls_);
  std::set<uint8_t> stuck;
  for (auto it = host.waiting.begin(); it != host.waiting.end();) {
    if (stuck.count(it->endpoint) != 0) {
      ++it;
      continue;
    }
    if ((it->endpoint & 0x80) != 0) {
      std::optional<std::size_t> filled =
          it->length > 0 ? function->bulk_in(it->endpoint, buffer_.data(),
                                             it->length)
                         : std::nullopt;
      if (!filled) {
        stuck.insert(it->endpoint);
        ++it;
        continue;
      }
      complete(host, it->id, 0, buffer_.data(), static_cast<uint32_t>(*filled));
    } else {
      if (!function->out_ready(it->endpoint)) {
        stuck.insert(it->endpoint);
        ++it;
        continue;
      }
      bool taken = function->bulk_out(it->endpoint, it->data);
      complete(host, it->id, taken ? 0 : -EPIPE, nullptr,
               taken ? it->length : 0);
    }
    it = host.waiting.erase(it);
  }
}

void UrbChannel::complete(Host &host, uint64_t id, int32_t status,
                          const uint8_t *data, uint32_t length) {
  // An OUT URB's length goes back without its data.
  host.unsent.push_back(message(LUMAFEX_URBS_DONE, id, status, length, data,
                                data != nullptr ? length : 0));
}

void UrbChannel::send_unsent(Host &host) {
  if (host.closed || host.unsent.empty())
    return;
  bool sent = false;
  while (!host.unsent.empty()) {
    const std::vector<uint8_t> &next = host.unsent.front();
    ssize_t result = ::send(host.socket.get(), next.data(), next.size(),
                            MSG_DONTWAIT | MSG_NOSIGNAL);
    if (result < 0 && (errno == EAGAIN || errno == EINTR))
      break; // the host reaps slowly: the rest goes when it has room
    if (result < 0) {
      host.closed = true;
      break;
    }
    host.unsent.pop_front();
    sent = true;
  }
  // What was sent is there to reap before the bell rings.
  if (sent && !host.bell.empty())
    bells_->ring(host.bell);
}

} // namespace lumafex_vdevice::usb
