// SPDX-License-Identifier: LGPL-2.1-or-later
#include "mux_device_side.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "log.h"

namespace lumafex_vdevice::usb {
namespace {

// What the phone keeps of the host's transfers before it lets the next
// ones wait, and of its own before it stops reading its services.
constexpr std::size_t kInboxLimit = 4 * kMaxMuxPacket;
constexpr std::size_t kOutboxLimit = 4 * kMaxMuxPacket;

// Sequence numbers wrap: compares them as TCP does.
int32_t distance(uint32_t from, uint32_t to) {
  return static_cast<int32_t>(to - from);
}

void note(const std::string &text) {
  if (verbose())
    log_line("usb mux: " + text);
}

std::string describe(uint16_t host_port, uint16_t phone_port) {
  return std::to_string(host_port) + "->" + std::to_string(phone_port);
}

} // namespace

MuxDeviceSide::MuxDeviceSide(PortOpener opener,
                             std::function<void()> attention,
                             const LinkTiming &link)
    : opener_(std::move(opener)), attention_(std::move(attention)),
      wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      to_phone_(link.latency_us, link.to_device_bytes_per_second),
      from_phone_(link.latency_us, link.from_device_bytes_per_second),
      shaped_(link.shapes_link()) {
  if (!wake_.valid())
    throw std::runtime_error("eventfd failed");
  thread_ = std::thread([this] { run(); });
}

MuxDeviceSide::~MuxDeviceSide() { stop(); }

void MuxDeviceSide::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_ && !thread_.joinable())
      return;
    stopped_ = true;
    inbox_.clear();
    inbox_bytes_ = 0;
    outbox_.clear();
    on_the_way_.clear();
    on_the_way_bytes_ = 0;
    finished_.notify_all();
  }
  uint64_t one = 1;
  ssize_t ignored = ::write(wake_.get(), &one, sizeof one);
  (void)ignored;
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
    thread_.join();
}

void MuxDeviceSide::finish_sending(std::chrono::milliseconds bound) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_)
      return;
    finish_asked_ = true;
    finish_read_ = false;
  }
  uint64_t one = 1;
  ssize_t ignored = ::write(wake_.get(), &one, sizeof one);
  (void)ignored;
  std::unique_lock<std::mutex> lock(mutex_);
  finished_.wait_for(lock, bound, [this] {
    return stopped_ || (finish_read_ && all_acknowledged_ && outbox_.empty() &&
                        on_the_way_bytes_ == 0);
  });
}

bool MuxDeviceSide::can_take() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !stopped_ && inbox_bytes_ < kInboxLimit;
}

void MuxDeviceSide::host_transfer(std::vector<uint8_t> transfer) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_)
      return;
    inbox_bytes_ += transfer.size();
    Clock::time_point arrives =
        shaped_ ? to_phone_.delivery(Clock::now(), transfer.size())
                : Clock::time_point{};
    inbox_.emplace_back(arrives, std::move(transfer));
  }
  uint64_t one = 1;
  ssize_t ignored = ::write(wake_.get(), &one, sizeof one);
  (void)ignored;
}

std::optional<std::size_t> MuxDeviceSide::fill_in_request(uint8_t *buffer,
                                                          std::size_t room) {
  bool wake = false;
  std::optional<std::size_t> filled;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    filled = outbox_.fill(buffer, room);
    if (finish_read_ && all_acknowledged_ && outbox_.empty())
      finished_.notify_all();
    if (waiting_for_room_ && outbox_.queued_bytes() < kOutboxLimit / 2) {
      waiting_for_room_ = false;
      wake = true;
    }
  }
  if (wake) {
    uint64_t one = 1;
    ssize_t ignored = ::write(wake_.get(), &one, sizeof one);
    (void)ignored;
  }
  return filled;
}

std::size_t MuxDeviceSide::connection_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_connections_;
}

bool MuxDeviceSide::room_to_send() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return outbox_.queued_bytes() + on_the_way_bytes_ < kOutboxLimit;
}

int64_t MuxDeviceSide::next_arrival_us(Clock::time_point due) const {
  auto left = std::chrono::ceil<std::chrono::microseconds>(due - Clock::now());
  return std::max<int64_t>(0, left.count());
}

int64_t MuxDeviceSide::deliver_what_arrived() {
  Clock::time_point now = Clock::now();
  bool delivered = false;
  int64_t next = -1;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    while (!on_the_way_.empty() && on_the_way_.front().first <= now) {
      on_the_way_bytes_ -= on_the_way_.front().second.size();
      outbox_.push(std::move(on_the_way_.front().second));
      on_the_way_.pop_front();
      delivered = true;
    }
    if (!on_the_way_.empty())
      next = next_arrival_us(on_the_way_.front().first);
  }
  if (delivered && attention_)
    attention_();
  return next;
}

void MuxDeviceSide::run() {
  std::vector<pollfd> watched;
  std::vector<ConnectionKey> keys;
  for (;;) {
    bool room = room_to_send();
    if (!room) {
      std::lock_guard<std::mutex> lock(mutex_);
      // Told again once the host has taken enough.
      waiting_for_room_ = outbox_.queued_bytes() >= kOutboxLimit / 2;
      room = !waiting_for_room_;
    }
    watched.assign(1, pollfd{wake_.get(), POLLIN, 0});
    keys.clear();
    for (auto &[key, connection] : connections_) {
      short events = 0;
      if (connection.to_service.size() > connection.to_service_offset)
        events |= POLLOUT;
      if (room && !finishing_ && !connection.service_closed &&
          sendable(connection) > 0)
        events |= POLLIN;
      watched.push_back(pollfd{connection.socket.get(), events, 0});
      keys.push_back(key);
    }
    // Woken too when the next transfer on the cable arrives, either way.
    int64_t timeout_us = deliver_what_arrived();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!inbox_.empty()) {
        int64_t inbound = next_arrival_us(inbox_.front().first);
        timeout_us = timeout_us < 0 ? inbound : std::min(timeout_us, inbound);
      }
    }
    // To the microsecond: a link's transfers are a millisecond apart or
    // less, and waking up to a millisecond late for each held the phone
    // well under its link's pace.
    timespec timeout{static_cast<time_t>(timeout_us / 1000000),
                     static_cast<long>(timeout_us % 1000000) * 1000};
    if (::ppoll(watched.data(), watched.size(),
                timeout_us < 0 ? nullptr : &timeout, nullptr) < 0 &&
        errno != EINTR)
      break;
    uint64_t count;
    while (::read(wake_.get(), &count, sizeof count) > 0) {
    }
    deliver_what_arrived();
    std::deque<std::vector<uint8_t>> transfers;
    bool was_full;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopped_)
        break;
      was_full = inbox_bytes_ >= kInboxLimit;
      Clock::time_point now = Clock::now();
      while (!inbox_.empty() && inbox_.front().first <= now) {
        inbox_bytes_ -= inbox_.front().second.size();
        transfers.push_back(std::move(inbox_.front().second));
        inbox_.pop_front();
      }
    }
    // The host's transfers that waited for room can go now.
    if (was_full && attention_)
      attention_();
    for (const std::vector<uint8_t> &transfer : transfers)
      handle_transfer(transfer);
    read_everything_written();

    for (std::size_t i = 0; i < keys.size(); ++i) {
      short revents = watched[i + 1].revents;
      auto found = connections_.find(keys[i]);
      if (revents == 0 || found == connections_.end() ||
          found->second.socket.get() != watched[i + 1].fd)
        continue; // gone or started afresh meanwhile
      Connection &connection = found->second;
      if (revents & (POLLOUT | POLLERR | POLLHUP))
        write_to_service(connection);
      if (!finishing_ && !connection.service_closed &&
          (revents & (POLLIN | POLLERR | POLLHUP)))
        read_from_service(connection);
    }
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (it->second.service_closed) {
        it = connections_.erase(it);
        continue;
      }
      acknowledge(it->second);
      ++it;
    }
    bool acknowledged = everything_acknowledged();
    std::lock_guard<std::mutex> lock(mutex_);
    open_connections_ = connections_.size();
    all_acknowledged_ = acknowledged;
    if (finish_read_ && all_acknowledged_ && outbox_.empty() &&
        on_the_way_bytes_ == 0)
      finished_.notify_all();
  }
  connections_.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  open_connections_ = 0;
}

// Once asked to finish: whatever the services have written by now goes
// into the queue, as far as the windows let it.
void MuxDeviceSide::read_everything_written() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!finish_asked_)
      return;
    finish_asked_ = false;
  }
  finishing_ = true;
  for (auto &[key, connection] : connections_) {
    while (!connection.service_closed && sendable(connection) > 0) {
      pollfd readable{connection.socket.get(), POLLIN, 0};
      if (::poll(&readable, 1, 0) != 1)
        break;
      read_from_service(connection);
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  finish_read_ = true;
}

bool MuxDeviceSide::everything_acknowledged() const {
  for (const auto &[key, connection] : connections_)
    if (connection.host_acked != connection.send_next)
      return false;
  return true;
}

void MuxDeviceSide::handle_transfer(const std::vector<uint8_t> &transfer) {
  if (is_version_request(transfer.data(), transfer.size())) {
    handle_version(transfer.data(), transfer.size());
    return;
  }
  if (!version_agreed_) {
    note("dropping a packet that came before the version packet");
    return;
  }
  std::string why;
  auto packet =
      parse_mux_packet(transfer.data(), transfer.size(), header_size_, &why);
  if (!packet) {
    note("dropping input: " + why);
    return;
  }
  if (header_size_ == kMuxHeaderSizeV2)
    counters_.rx_seq = packet->tx_seq;
  switch (packet->protocol) {
  case MuxProtocol::version:
    handle_version(transfer.data(), transfer.size());
    break;
  case MuxProtocol::setup:
    // The host counts its packets afresh from here; so does the phone.
    counters_.tx_seq = 0;
    break;
  case MuxProtocol::control:
    break; // the host has nothing to tell a phone this way
  case MuxProtocol::tcp:
    handle_tcp(*packet);
    break;
  default:
    note("dropping a packet of protocol " +
         std::to_string(packet->raw_protocol));
    break;
  }
}

void MuxDeviceSide::handle_version(const uint8_t *bytes, std::size_t size) {
  std::string why;
  bool short_header = is_version_request(bytes, size);
  auto packet = parse_mux_packet(
      bytes, size, short_header ? kMuxHeaderSizeV1 : header_size_, &why);
  auto version = packet ? parse_version(*packet) : std::nullopt;
  if (!version || version->major == 0) {
    note("dropping a version packet the phone cannot read");
    return;
  }
  // A host that starts over has forgotten every connection it had.
  reset_all();
  uint32_t agreed = version->major >= 2 ? 2 : 1;
  version_agreed_ = true;
  header_size_ = agreed >= 2 ? kMuxHeaderSizeV2 : kMuxHeaderSizeV1;
  counters_ = MuxCounters{};
  note("version " + std::to_string(agreed) + " agreed");
  send_packet(encode_version(VersionBody{agreed, 0}));
}

void MuxDeviceSide::reset_all() {
  connections_.clear(); // the services see their sockets close
  std::lock_guard<std::mutex> lock(mutex_);
  outbox_.clear();
  on_the_way_.clear();
  on_the_way_bytes_ = 0;
}

void MuxDeviceSide::handle_tcp(const MuxPacket &packet) {
  auto segment = parse_tcp(packet);
  if (!segment) {
    note("dropping a TCP packet too short for its header");
    return;
  }
  auto found = connections_.find(
      ConnectionKey{segment->source_port, segment->destination_port});
  if (found == connections_.end()) {
    handle_new_connection(*segment);
    return;
  }
  handle_segment(found->second, *segment);
}

void MuxDeviceSide::handle_new_connection(const TcpSegment &segment) {
  std::string ports =
      describe(segment.source_port, segment.destination_port);
  if (segment.flags & tcp_flags::rst)
    return; // nothing to end
  if ((segment.flags & (tcp_flags::syn | tcp_flags::ack)) != tcp_flags::syn) {
    note("no connection " + ports + ": reset");
    send_reset(segment.source_port, segment.destination_port, segment.ack,
               segment.seq + static_cast<uint32_t>(segment.data_size));
    return;
  }
  std::optional<UniqueFd> socket = opener_(segment.destination_port);
  if (!socket) {
    note("port " + std::to_string(segment.destination_port) +
         " refused (" + ports + ")");
    send_reset(segment.source_port, segment.destination_port, 0,
               segment.seq + 1);
    return;
  }
  int flags = ::fcntl(socket->get(), F_GETFL);
  ::fcntl(socket->get(), F_SETFL, flags | O_NONBLOCK);
  Connection connection;
  connection.host_port = segment.source_port;
  connection.phone_port = segment.destination_port;
  connection.socket = std::move(*socket);
  connection.host_window = segment.window;
  connection.receive_next = segment.seq + 1;
  note("connection " + ports + " open");
  send_segment(connection, tcp_flags::syn | tcp_flags::ack);
  connection.send_next = 1; // the SYN counts as one
  ConnectionKey key{connection.host_port, connection.phone_port};
  connections_[key] = std::move(connection);
}

void MuxDeviceSide::handle_segment(Connection &connection,
                                   const TcpSegment &segment) {
  std::string ports = describe(connection.host_port, connection.phone_port);
  ConnectionKey key{connection.host_port, connection.phone_port};
  if (segment.flags & tcp_flags::rst) {
    note("connection " + ports + " reset by the host");
    connections_.erase(key);
    return;
  }
  if (segment.flags & tcp_flags::syn) {
    // The host opens this pair of ports again: it has forgotten the old
    // connection, so the phone does too.
    note("connection " + ports + " opened again");
    connections_.erase(key);
    handle_new_connection(segment);
    return;
  }
  auto reset = [&](const std::string &why) {
    note("connection " + ports + ": " + why + ": reset");
    send_reset(connection.host_port, connection.phone_port,
               connection.send_next, receive_acknowledged(connection));
    connections_.erase(key);
  };
  if (segment.flags != tcp_flags::ack)
    return reset("flags " + std::to_string(segment.flags));
  if (distance(connection.send_next, segment.ack) > 0)
    return reset("acknowledges bytes never sent");
  if (distance(connection.host_acked, segment.ack) > 0)
    connection.host_acked = segment.ack;
  connection.host_window = segment.window;
  if (segment.data_size == 0)
    return;
  if (segment.seq != connection.receive_next)
    return reset("data out of sequence");
  std::size_t pending =
      connection.to_service.size() - connection.to_service_offset;
  if (pending + segment.data_size > kPhoneWindow)
    return reset("data beyond the window");
  if (connection.to_service_offset > 0) {
    connection.to_service.erase(connection.to_service.begin(),
                                connection.to_service.begin() +
                                    static_cast<std::ptrdiff_t>(
                                        connection.to_service_offset));
    connection.to_service_offset = 0;
  }
  connection.to_service.insert(connection.to_service.end(), segment.data,
                               segment.data + segment.data_size);
  connection.receive_next += static_cast<uint32_t>(segment.data_size);
}

void MuxDeviceSide::write_to_service(Connection &connection) {
  std::size_t left =
      connection.to_service.size() - connection.to_service_offset;
  if (left == 0)
    return;
  ssize_t sent = ::send(connection.socket.get(),
                        connection.to_service.data() +
                            connection.to_service_offset,
                        left, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent < 0) {
    if (errno == EAGAIN || errno == EINTR)
      return;
    // The service has gone: the connection ends.
    send_reset(connection.host_port, connection.phone_port,
               connection.send_next, receive_acknowledged(connection));
    connection.service_closed = true;
    return;
  }
  connection.to_service_offset += static_cast<std::size_t>(sent);
  if (connection.to_service_offset == connection.to_service.size()) {
    connection.to_service.clear();
    connection.to_service_offset = 0;
  }
}

void MuxDeviceSide::read_from_service(Connection &connection) {
  std::size_t allowed = sendable(connection);
  if (allowed == 0)
    return;
  thread_local std::vector<uint8_t> buffer(kMaxPhonePayload);
  ssize_t got = ::recv(connection.socket.get(), buffer.data(), allowed,
                       MSG_DONTWAIT);
  if (got < 0 && (errno == EAGAIN || errno == EINTR))
    return;
  if (got > 0) {
    send_segment(connection, tcp_flags::ack, buffer.data(),
                 static_cast<std::size_t>(got));
    connection.send_next += static_cast<uint32_t>(got);
    return;
  }
  // The service closed its end: what it sent is out, and the phone ends
  // the connection the only way the protocol has.
  note("connection " + describe(connection.host_port, connection.phone_port) +
       " closed by the phone");
  send_reset(connection.host_port, connection.phone_port, connection.send_next,
             receive_acknowledged(connection));
  connection.service_closed = true;
}

void MuxDeviceSide::acknowledge(Connection &connection) {
  if (connection.ack_sent != receive_acknowledged(connection))
    send_segment(connection, tcp_flags::ack);
}

uint32_t MuxDeviceSide::receive_acknowledged(const Connection &connection) const {
  return connection.receive_next -
         static_cast<uint32_t>(connection.to_service.size() -
                               connection.to_service_offset);
}

std::size_t MuxDeviceSide::sendable(const Connection &connection) const {
  int32_t in_flight = distance(connection.host_acked, connection.send_next);
  if (in_flight < 0 ||
      static_cast<uint32_t>(in_flight) >= connection.host_window)
    return 0;
  return std::min<std::size_t>(connection.host_window - in_flight,
                               kMaxPhonePayload);
}

void MuxDeviceSide::send_segment(Connection &connection, uint8_t flags,
                                 const uint8_t *data, std::size_t size) {
  TcpSegment segment;
  segment.source_port = connection.phone_port;
  segment.destination_port = connection.host_port;
  segment.seq = connection.send_next;
  segment.ack = receive_acknowledged(connection);
  segment.flags = flags;
  segment.window = kPhoneWindow;
  segment.data = data;
  segment.data_size = size;
  // What goes out acknowledges what the service has taken.
  connection.ack_sent = segment.ack;
  MuxCounters counters = counters_;
  ++counters_.tx_seq;
  send_packet(encode_tcp(segment, counters, header_size_));
}

void MuxDeviceSide::send_reset(uint16_t host_port, uint16_t phone_port,
                               uint32_t seq, uint32_t ack) {
  TcpSegment segment;
  segment.source_port = phone_port;
  segment.destination_port = host_port;
  segment.seq = seq;
  segment.ack = ack;
  segment.flags = tcp_flags::rst;
  MuxCounters counters = counters_;
  ++counters_.tx_seq;
  send_packet(encode_tcp(segment, counters, header_size_));
}

void MuxDeviceSide::send_packet(std::vector<uint8_t> packet) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_)
      return;
    if (shaped_) {
      // On the cable until a link of this pace would have carried it.
      on_the_way_bytes_ += packet.size();
      Clock::time_point arrives =
          from_phone_.delivery(Clock::now(), packet.size());
      on_the_way_.emplace_back(arrives, std::move(packet));
      return;
    }
    outbox_.push(std::move(packet));
  }
  if (attention_)
    attention_();
}

} // namespace lumafex_vdevice::usb
