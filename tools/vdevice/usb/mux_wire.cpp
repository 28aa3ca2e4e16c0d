// SPDX-License-Identifier: LGPL-2.1-or-later
#include "mux_wire.h"

#include <algorithm>

namespace lumafex_vdevice::usb {
namespace {

uint32_t get32(const uint8_t *at) {
  return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) |
         (uint32_t{at[2]} << 8) | uint32_t{at[3]};
}

uint16_t get16(const uint8_t *at) {
  return static_cast<uint16_t>((at[0] << 8) | at[1]);
}

void put32(std::vector<uint8_t> &bytes, uint32_t value) {
  bytes.push_back(static_cast<uint8_t>(value >> 24));
  bytes.push_back(static_cast<uint8_t>(value >> 16));
  bytes.push_back(static_cast<uint8_t>(value >> 8));
  bytes.push_back(static_cast<uint8_t>(value));
}

void put16(std::vector<uint8_t> &bytes, uint16_t value) {
  bytes.push_back(static_cast<uint8_t>(value >> 8));
  bytes.push_back(static_cast<uint8_t>(value));
}

void put_header(std::vector<uint8_t> &bytes, MuxProtocol protocol,
                std::size_t total, const MuxCounters &counters,
                std::size_t header_size) {
  put32(bytes, static_cast<uint32_t>(protocol));
  put32(bytes, static_cast<uint32_t>(total));
  if (header_size == kMuxHeaderSizeV2) {
    put32(bytes, kMuxMagic);
    put16(bytes, counters.tx_seq);
    put16(bytes, counters.rx_seq);
  }
}

} // namespace

std::optional<MuxPacket> parse_mux_packet(const uint8_t *bytes,
                                          std::size_t size,
                                          std::size_t header_size,
                                          std::string *why) {
  if (size < header_size) {
    *why = "a packet of " + std::to_string(size) + " bytes has no header";
    return std::nullopt;
  }
  uint32_t length = get32(bytes + 4);
  if (length != size) {
    *why = "a packet that says it has " + std::to_string(length) +
           " bytes came with " + std::to_string(size);
    return std::nullopt;
  }
  MuxPacket packet;
  packet.raw_protocol = get32(bytes);
  packet.protocol = static_cast<MuxProtocol>(packet.raw_protocol);
  if (header_size == kMuxHeaderSizeV2) {
    if (get32(bytes + 8) != kMuxMagic) {
      *why = "a packet without the protocol's magic number";
      return std::nullopt;
    }
    packet.tx_seq = get16(bytes + 12);
    packet.rx_seq = get16(bytes + 14);
  }
  packet.body = bytes + header_size;
  packet.body_size = size - header_size;
  return packet;
}

bool is_version_request(const uint8_t *bytes, std::size_t size) {
  return size == kMuxHeaderSizeV1 + kVersionBodySize &&
         get32(bytes) == static_cast<uint32_t>(MuxProtocol::version) &&
         get32(bytes + 4) == size;
}

std::optional<VersionBody> parse_version(const MuxPacket &packet) {
  if (packet.body_size < kVersionBodySize)
    return std::nullopt;
  return VersionBody{get32(packet.body), get32(packet.body + 4)};
}

std::optional<TcpSegment> parse_tcp(const MuxPacket &packet) {
  if (packet.body_size < kTcpHeaderSize)
    return std::nullopt;
  const uint8_t *at = packet.body;
  // The data offset, in 32-bit words; options, if a host sent any, are
  // skipped as TCP would.
  std::size_t header = static_cast<std::size_t>(at[12] >> 4) * 4;
  if (header < kTcpHeaderSize || header > packet.body_size)
    return std::nullopt;
  TcpSegment segment;
  segment.source_port = get16(at);
  segment.destination_port = get16(at + 2);
  segment.seq = get32(at + 4);
  segment.ack = get32(at + 8);
  segment.flags = at[13];
  segment.window = uint32_t{get16(at + 14)} * kWindowUnit;
  segment.data = at + header;
  segment.data_size = packet.body_size - header;
  return segment;
}

std::vector<uint8_t> encode_version(const VersionBody &version) {
  std::vector<uint8_t> bytes;
  bytes.reserve(kMuxHeaderSizeV1 + kVersionBodySize);
  put_header(bytes, MuxProtocol::version, kMuxHeaderSizeV1 + kVersionBodySize,
             {}, kMuxHeaderSizeV1);
  put32(bytes, version.major);
  put32(bytes, version.minor);
  put32(bytes, 0); // padding
  return bytes;
}

std::vector<uint8_t> encode_tcp(const TcpSegment &segment,
                                const MuxCounters &counters,
                                std::size_t header_size) {
  std::vector<uint8_t> bytes;
  std::size_t total = header_size + kTcpHeaderSize + segment.data_size;
  bytes.reserve(total);
  put_header(bytes, MuxProtocol::tcp, total, counters, header_size);
  put16(bytes, segment.source_port);
  put16(bytes, segment.destination_port);
  put32(bytes, segment.seq);
  put32(bytes, segment.ack);
  bytes.push_back(static_cast<uint8_t>((kTcpHeaderSize / 4) << 4));
  bytes.push_back(segment.flags);
  put16(bytes, static_cast<uint16_t>(
                   std::min<uint32_t>(segment.window / kWindowUnit, 0xffff)));
  put16(bytes, 0); // checksum: none on this link
  put16(bytes, 0); // urgent pointer
  if (segment.data_size > 0)
    bytes.insert(bytes.end(), segment.data, segment.data + segment.data_size);
  return bytes;
}

std::vector<uint8_t> encode_mux(MuxProtocol protocol, const uint8_t *body,
                                std::size_t body_size,
                                const MuxCounters &counters,
                                std::size_t header_size) {
  std::vector<uint8_t> bytes;
  bytes.reserve(header_size + body_size);
  put_header(bytes, protocol, header_size + body_size, counters, header_size);
  if (body_size > 0)
    bytes.insert(bytes.end(), body, body + body_size);
  return bytes;
}

} // namespace lumafex_vdevice::usb
