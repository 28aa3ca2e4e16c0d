// SPDX-License-Identifier: LGPL-2.1-or-later
// The packets of the mux protocol that a phone speaks on its bulk
// endpoints, as bytes. Every packet starts with a header of big-endian
// fields: the protocol and the whole packet's length, and from version 2
// on also a magic number and the two 16-bit packet counters (16 bytes
// then, 8 before). TCP packets carry a 20-byte TCP header (no checksums,
// the window in units of 256 bytes) before their data.
#ifndef LUMAFEX_VDEVICE_USB_MUX_WIRE_H
#define LUMAFEX_VDEVICE_USB_MUX_WIRE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumafex_vdevice::usb {

enum class MuxProtocol : uint32_t {
  version = 0,
  control = 1,
  setup = 2,
  tcp = 6,
};

constexpr uint32_t kMuxMagic = 0xfeedface;
constexpr std::size_t kMuxHeaderSizeV1 = 8;
constexpr std::size_t kMuxHeaderSizeV2 = 16;
constexpr std::size_t kTcpHeaderSize = 20;
constexpr std::size_t kVersionBodySize = 12;
// The largest packet either side reassembles from its transfers.
constexpr std::size_t kMaxMuxPacket = 65536;
// The window field counts units of this many bytes.
constexpr uint32_t kWindowUnit = 256;

namespace tcp_flags {
constexpr uint8_t fin = 0x01;
constexpr uint8_t syn = 0x02;
constexpr uint8_t rst = 0x04;
constexpr uint8_t ack = 0x10;
} // namespace tcp_flags

// A packet as it came from the host, its body still in place.
struct MuxPacket {
  MuxProtocol protocol = MuxProtocol::version;
  uint32_t raw_protocol = 0;
  uint16_t tx_seq = 0; // version 2 headers only
  uint16_t rx_seq = 0;
  const uint8_t *body = nullptr;
  std::size_t body_size = 0;
};

// Reads one packet that fills `size` bytes, with the header of
// `header_size` bytes (kMuxHeaderSizeV1 or V2). Nullopt, with `why` set,
// for bytes that are no such packet: too short, a length that is not what
// arrived, or (version 2) a wrong magic number.
std::optional<MuxPacket> parse_mux_packet(const uint8_t *bytes,
                                          std::size_t size,
                                          std::size_t header_size,
                                          std::string *why);

// Whether these bytes are a version packet with the 8-byte header, as a
// host sends the first thing it says (when it does not know the phone's
// version yet), whatever was agreed before.
bool is_version_request(const uint8_t *bytes, std::size_t size);

struct VersionBody {
  uint32_t major = 0;
  uint32_t minor = 0;
};
std::optional<VersionBody> parse_version(const MuxPacket &packet);

struct TcpSegment {
  uint16_t source_port = 0;
  uint16_t destination_port = 0;
  uint32_t seq = 0;
  uint32_t ack = 0;
  uint8_t flags = 0;
  uint32_t window = 0; // in bytes
  const uint8_t *data = nullptr;
  std::size_t data_size = 0;
};
// Nullopt for a body too short for its TCP header, or one whose header
// claims a length beyond the body.
std::optional<TcpSegment> parse_tcp(const MuxPacket &packet);

// What the phone sends: the header's counters are given by the caller
// (0 for a version 1 header, which has none).
struct MuxCounters {
  uint16_t tx_seq = 0;
  uint16_t rx_seq = 0;
};

std::vector<uint8_t> encode_version(const VersionBody &version);
std::vector<uint8_t> encode_tcp(const TcpSegment &segment,
                                const MuxCounters &counters,
                                std::size_t header_size);
std::vector<uint8_t> encode_mux(MuxProtocol protocol, const uint8_t *body,
                                std::size_t body_size,
                                const MuxCounters &counters,
                                std::size_t header_size);

} // namespace lumafex_vdevice::usb

#endif
