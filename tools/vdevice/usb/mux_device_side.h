// SPDX-License-Identifier: LGPL-2.1-or-later
// The phone's side of the mux protocol on its bulk endpoints: it answers
// the host's version packet (and a new one whenever a host starts over),
// takes the setup packet, and carries TCP-like connections to its
// service ports. The host opens each with SYN; the phone answers SYN|ACK
// when the port is served (lockdown, or a port StartService handed out)
// and RST when it is not. Data go with ACK both ways; each side sends no
// more than the other's window beyond what the other acknowledged, and
// the phone acknowledges what its service has taken. Either side ends a
// connection with RST (the protocol has no FIN).
//
// Input that is no packet of the protocol is dropped; a packet that
// breaks a connection's stream (data out of sequence or beyond the
// window, flags a phone does not take) resets that connection. Nothing
// the host sends grows memory without bound: the host's transfers wait
// at the endpoint while the phone is busy.
//
// One thread of its own moves bytes between the connections' sockets and
// the two queues the bus's thread reads and fills.
#ifndef LUMAFEX_VDEVICE_USB_MUX_DEVICE_SIDE_H
#define LUMAFEX_VDEVICE_USB_MUX_DEVICE_SIDE_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bulk_transfers.h"
#include "link/link_timing.h"
#include "mux_wire.h"
#include "net/unique_fd.h"

namespace lumafex_vdevice::usb {

// The window a phone's connection offers: how much it takes beyond what
// it has acknowledged.
constexpr uint32_t kPhoneWindow = 131072;
// The longest packet a phone sends: what it reads from a service goes out
// in packets of at most 32 KiB, though the host takes 64 KiB ones (32764
// bytes, 32728 of them data, is what a phone streaming to a host sends).
constexpr std::size_t kMaxPhonePacket = 32764;
// The most data one packet of the phone carries.
constexpr std::size_t kMaxPhonePayload =
    kMaxPhonePacket - kMuxHeaderSizeV2 - kTcpHeaderSize;

// Opens one of the phone's ports for a new connection: the phone's end of
// a stream socket whose other end a service serves, or nullopt when the
// port is not served (the connection is refused).
using PortOpener = std::function<std::optional<UniqueFd>(uint16_t port)>;

class MuxDeviceSide {
public:
  // `attention` is told (on the thread of this object, and must be quick)
  // that a request of the host's may be done now: there is something new
  // to send on the IN endpoint, or room for the OUT transfers that wait.
  // With a `link` that shapes it (link_timing.h), every transfer crosses
  // the cable no earlier than a link of that latency and bandwidth would
  // carry it, each way.
  MuxDeviceSide(PortOpener opener, std::function<void()> attention = {},
                const LinkTiming &link = {});
  ~MuxDeviceSide();
  MuxDeviceSide(const MuxDeviceSide &) = delete;
  MuxDeviceSide &operator=(const MuxDeviceSide &) = delete;

  // The bus's side. Whether another OUT transfer of the host's is taken
  // now (a busy phone lets the host's requests wait).
  bool can_take() const;
  // One whole transfer the host sent on the OUT endpoint.
  void host_transfer(std::vector<uint8_t> transfer);
  // Fills one IN request of the host's (see InTransferQueue::fill).
  std::optional<std::size_t> fill_in_request(uint8_t *buffer,
                                             std::size_t room);

  // Sends what the services have written by now (as far as the host's
  // windows let it) and nothing after it, and waits until the host has
  // taken and acknowledged all of it, for `bound` at most: what a phone
  // said last (a reply to EnterRecovery) reaches the host before the phone
  // drops off the bus. stop() should follow.
  void finish_sending(std::chrono::milliseconds bound);

  // Ends every connection (their sockets are closed, nothing more is
  // sent) and the thread. Idempotent; the destructor calls it.
  void stop();

  // How many connections are open, for tests and logs.
  std::size_t connection_count() const;

private:
  using Clock = std::chrono::steady_clock;
  struct Connection {
    uint16_t host_port = 0;
    uint16_t phone_port = 0;
    UniqueFd socket;
    // What the phone sent: the next sequence number, what the host
    // acknowledged, and the host's window.
    uint32_t send_next = 0;
    uint32_t host_acked = 0;
    uint32_t host_window = 0;
    // What the host sent: the next sequence number expected, and the
    // bytes not yet taken by the service (acknowledged once taken).
    uint32_t receive_next = 0;
    std::vector<uint8_t> to_service;
    std::size_t to_service_offset = 0;
    uint32_t ack_sent = 0;
    bool service_closed = false;
  };
  using ConnectionKey = std::pair<uint16_t, uint16_t>; // host, phone port

  void run();
  void handle_transfer(const std::vector<uint8_t> &transfer);
  void handle_version(const uint8_t *bytes, std::size_t size);
  void handle_tcp(const MuxPacket &packet);
  void handle_new_connection(const TcpSegment &segment);
  void handle_segment(Connection &connection, const TcpSegment &segment);
  void write_to_service(Connection &connection);
  void read_from_service(Connection &connection);
  void read_everything_written();
  bool everything_acknowledged() const;
  // Moves what has crossed the cable by now to the IN queue; the time
  // until the next transfer on the way arrives (microseconds), or -1 for
  // none.
  int64_t deliver_what_arrived();
  int64_t next_arrival_us(Clock::time_point due) const;
  void acknowledge(Connection &connection);

  void send_segment(Connection &connection, uint8_t flags,
                    const uint8_t *data = nullptr, std::size_t size = 0);
  void send_reset(uint16_t host_port, uint16_t phone_port, uint32_t seq,
                  uint32_t ack);
  void send_packet(std::vector<uint8_t> packet);
  void reset_all();
  uint32_t receive_acknowledged(const Connection &connection) const;
  std::size_t sendable(const Connection &connection) const;
  bool room_to_send() const;

  const PortOpener opener_;
  const std::function<void()> attention_;
  UniqueFd wake_;

  // Shared with the bus's thread.
  mutable std::mutex mutex_;
  // Each with the moment it has crossed the cable.
  std::deque<std::pair<Clock::time_point, std::vector<uint8_t>>> inbox_;
  LinkDirection to_phone_;
  // What the phone sent that is still crossing the cable.
  std::deque<std::pair<Clock::time_point, std::vector<uint8_t>>> on_the_way_;
  std::size_t on_the_way_bytes_ = 0;
  std::size_t inbox_bytes_ = 0;
  InTransferQueue outbox_;
  bool waiting_for_room_ = false;
  bool stopped_ = false;
  bool finish_asked_ = false;
  bool finish_read_ = false; // what was written by then is queued
  bool finishing_ = false;    // the thread's own: read no more
  bool all_acknowledged_ = false;
  std::condition_variable finished_;

  // The thread's own.
  LinkDirection from_phone_;
  const bool shaped_;
  bool version_agreed_ = false;
  std::size_t header_size_ = kMuxHeaderSizeV1;
  MuxCounters counters_;
  std::map<ConnectionKey, Connection> connections_;
  std::size_t open_connections_ = 0; // copy for connection_count()

  std::thread thread_;
};

} // namespace lumafex_vdevice::usb

#endif
