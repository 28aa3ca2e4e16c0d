// SPDX-License-Identifier: LGPL-2.1-or-later
#include "usbmux_protocol.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace lumafex_vdevice {

namespace {

uint32_t load_u32(const unsigned char *bytes) {
  uint32_t value;
  std::memcpy(&value, bytes, 4); // host byte order, as libusbmuxd sends it
  return value;
}

void store_u32(std::string &out, uint32_t value) {
  char bytes[4];
  std::memcpy(bytes, &value, 4);
  out.append(bytes, 4);
}

std::string header(uint32_t length, uint32_t version, uint32_t message,
                   uint32_t tag) {
  std::string out;
  out.reserve(length);
  store_u32(out, length);
  store_u32(out, version);
  store_u32(out, message);
  store_u32(out, tag);
  return out;
}

// A DeviceID or PortNumber: a non-negative integer that fits 32 bits.
std::optional<uint32_t> u32_key(const plist::Value &body, const char *key) {
  auto value = body.find_integer(key);
  if (!value || *value < 0 || *value > 0xFFFFFFFFll)
    return std::nullopt;
  return static_cast<uint32_t>(*value);
}

} // namespace

std::optional<MuxHeader> decode_mux_header(const unsigned char *bytes) {
  MuxHeader h;
  h.length = load_u32(bytes);
  h.version = load_u32(bytes + 4);
  h.message = load_u32(bytes + 8);
  h.tag = load_u32(bytes + 12);
  if (h.length < kMuxHeaderSize || h.length - kMuxHeaderSize > kMuxMaxPayload)
    return std::nullopt;
  return h;
}

MuxRequest decode_mux_request(const MuxHeader &header,
                              std::string_view payload) {
  MuxRequest request;
  if (header.version == kMuxVersionBinary) {
    request.binary = true;
    request.kind = MuxRequest::Kind::binary;
    if (header.message == kMuxMessageListen) {
      request.kind = MuxRequest::Kind::listen;
    } else if (header.message == kMuxMessageConnect && payload.size() >= 8) {
      // DeviceID, then the port in network byte order and two reserved
      // bytes.
      std::memcpy(&request.device_id, payload.data(), 4);
      request.port =
          static_cast<uint16_t>((static_cast<unsigned char>(payload[4]) << 8) |
                                static_cast<unsigned char>(payload[5]));
      request.kind = MuxRequest::Kind::connect;
    }
    return request;
  }
  if (header.version != kMuxVersionPlist || header.message != kMuxMessagePlist)
    return request;
  auto body = plist::parse_xml(payload);
  if (!body) {
    request.kind = MuxRequest::Kind::unreadable;
    return request;
  }
  if (!body->is(plist::Type::dict))
    return request;
  const std::string *type = body->find_string("MessageType");
  if (!type)
    return request;
  request.message_type = *type;
  if (const std::string *program = body->find_string("ProgName"))
    request.program = *program;

  using Kind = MuxRequest::Kind;
  if (*type == "ListDevices") {
    request.kind = Kind::list_devices;
  } else if (*type == "Listen") {
    request.kind = Kind::listen;
  } else if (*type == "ReadBUID") {
    request.kind = Kind::read_buid;
  } else if (*type == "ListListeners") {
    request.kind = Kind::list_listeners;
  } else if (*type == "Connect") {
    auto device_id = u32_key(*body, "DeviceID");
    auto port = u32_key(*body, "PortNumber");
    if (!device_id || !port || *port > 0xFFFF)
      return request;
    request.device_id = *device_id;
    // The client sends htons(port) read back as a host-order integer.
    auto raw = static_cast<uint16_t>(*port);
    request.port = static_cast<uint16_t>((raw >> 8) | (raw << 8));
    request.kind = Kind::connect;
  } else if (*type == "ReadPairRecord" || *type == "SavePairRecord" ||
             *type == "DeletePairRecord") {
    const std::string *id = body->find_string("PairRecordID");
    if (!id)
      return request;
    request.record_id = *id;
    if (*type == "SavePairRecord") {
      // Data that is missing or not a record is the server's to refuse.
      const plist::Value *data = body->find("PairRecordData");
      if (data && data->is(plist::Type::data))
        request.record_data = data->text();
      request.device_id = u32_key(*body, "DeviceID").value_or(0);
      request.kind = Kind::save_pair_record;
    } else {
      request.kind = *type == "ReadPairRecord" ? Kind::read_pair_record
                                               : Kind::delete_pair_record;
    }
  } else {
    request.kind = Kind::unknown;
  }
  return request;
}

std::string encode_mux_plist(uint32_t tag, const plist::Value &body) {
  std::string xml = plist::to_xml(body);
  auto length = static_cast<uint32_t>(kMuxHeaderSize + xml.size());
  std::string out = header(length, kMuxVersionPlist, kMuxMessagePlist, tag);
  out += xml;
  return out;
}

std::string encode_mux_result(uint32_t tag, MuxResult result) {
  plist::Value body;
  body.set("MessageType", plist::Value::string("Result"));
  body.set("Number", plist::Value::integer(static_cast<int64_t>(result)));
  return encode_mux_plist(tag, body);
}

std::string encode_mux_binary_result(uint32_t tag, MuxResult result) {
  std::string out =
      header(kMuxHeaderSize + 4, kMuxVersionBinary, kMuxMessageResult, tag);
  store_u32(out, static_cast<uint32_t>(result));
  return out;
}

std::string encode_mux_result_for(const MuxRequest &request, uint32_t tag,
                                  MuxResult result) {
  return request.binary ? encode_mux_binary_result(tag, result)
                        : encode_mux_result(tag, result);
}

std::string encode_mux_binary_event(const DeviceEvent &event) {
  uint32_t id = event.device.device_id;
  if (event.kind != DeviceEventKind::attached) {
    std::string out = header(kMuxHeaderSize + 4, kMuxVersionBinary,
                             event.kind == DeviceEventKind::detached
                                 ? kMuxMessageDeviceRemove
                                 : kMuxMessageDevicePaired,
                             0);
    store_u32(out, id);
    return out;
  }
  constexpr std::size_t kRecordSize = 4 + 2 + 256 + 2 + 4;
  std::string out = header(kMuxHeaderSize + kRecordSize, kMuxVersionBinary,
                           kMuxMessageDeviceAdd, 0);
  store_u32(out, id);
  uint16_t product_id = 0x12a8;
  out.append(reinterpret_cast<const char *>(&product_id), 2);
  std::string serial = event.device.udid.substr(0, 255);
  serial.resize(256, '\0');
  out += serial;
  out.append(2, '\0'); // padding
  plist::Value properties = mux_device_properties(event.device);
  auto location = properties.find_integer("LocationID");
  store_u32(out, location ? static_cast<uint32_t>(*location) : 0);
  return out;
}

namespace {
std::atomic<bool> linux_network_address{false};
}

void use_linux_network_address() { linux_network_address = true; }

namespace {

// usbmuxd's LocationID is (bus << 16) | address. Each attachment takes the
// next address on a bus (1 is the root hub's), and a full bus the next
// bus, so two attached devices never share a location.
int64_t usb_location_id(const DeviceSnapshot &device) {
  constexpr uint32_t kAddressesPerBus = 126; // 2 to 127
  uint32_t index = device.device_id > 0 ? device.device_id - 1 : 0;
  uint32_t bus = 1 + index / kAddressesPerBus;
  uint32_t address = 2 + index % kAddressesPerBus;
  return (static_cast<int64_t>(bus) << 16) | address;
}

// A phone announces itself over Wi-Fi as "MAC@IPv6._apple-mobdev2._tcp.
// local.": its Wi-Fi MAC and the link-local address made from that MAC
// (EUI-64: the universal/local bit flipped, ff:fe in the middle).
std::string wifi_service_name(const DeviceSnapshot &device) {
  unsigned mac[6] = {};
  if (std::sscanf(device.wifi_address.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x",
                  &mac[0], &mac[1], &mac[2], &mac[3], &mac[4], &mac[5]) != 6)
    return device.udid + "._apple-mobdev2._tcp.local.";
  char name[96];
  std::snprintf(name, sizeof name,
                "%02x:%02x:%02x:%02x:%02x:%02x@fe80::%x:%x:%x:%x"
                "._apple-mobdev2._tcp.local.",
                mac[0], mac[1], mac[2], mac[3], mac[4], mac[5],
                ((mac[0] ^ 0x02) << 8) | mac[1], (mac[2] << 8) | 0xff,
                0xfe00 | mac[3], (mac[4] << 8) | mac[5]);
  return name;
}

} // namespace

plist::Value mux_device_properties(const DeviceSnapshot &device) {
  plist::Value p;
  if (device.link == LinkType::usb) {
    p.set("ConnectionSpeed", plist::Value::integer(480000000));
    p.set("ConnectionType", plist::Value::string("USB"));
    p.set("DeviceID", plist::Value::integer(device.device_id));
    p.set("LocationID", plist::Value::integer(usb_location_id(device)));
    p.set("ProductID", plist::Value::integer(0x12a8));
    p.set("SerialNumber", plist::Value::string(device.udid));
    return p;
  }
  // A sockaddr_in: length and family bytes (BSD) or a 16-bit family
  // (Linux), port (unused), address, padding.
  std::string address(16, '\0');
  if (linux_network_address) {
    address[0] = 2;
  } else {
    address[0] = 16;
    address[1] = 2;
  }
  for (int i = 0; i < 4; ++i)
    address[4 + i] = static_cast<char>(device.address[i]);
  p.set("ConnectionType", plist::Value::string("Network"));
  p.set("DeviceID", plist::Value::integer(device.device_id));
  p.set("EscapedFullServiceName",
        plist::Value::string(wifi_service_name(device)));
  p.set("InterfaceIndex", plist::Value::integer(1));
  p.set("NetworkAddress", plist::Value::data(address));
  p.set("SerialNumber", plist::Value::string(device.udid));
  return p;
}

plist::Value mux_event_message(const DeviceEvent &event) {
  plist::Value message;
  switch (event.kind) {
  case DeviceEventKind::attached:
    message.set("DeviceID", plist::Value::integer(event.device.device_id));
    message.set("MessageType", plist::Value::string("Attached"));
    message.set("Properties", mux_device_properties(event.device));
    break;
  case DeviceEventKind::detached:
    message.set("DeviceID", plist::Value::integer(event.device.device_id));
    message.set("MessageType", plist::Value::string("Detached"));
    break;
  case DeviceEventKind::paired:
    message.set("DeviceID", plist::Value::integer(event.device.device_id));
    message.set("MessageType", plist::Value::string("Paired"));
    break;
  }
  return message;
}

plist::Value mux_device_list(const std::vector<DeviceSnapshot> &devices) {
  plist::Value list = plist::Value::array();
  for (const DeviceSnapshot &device : devices)
    list.push(mux_event_message({DeviceEventKind::attached, device}));
  plist::Value body;
  body.set("DeviceList", std::move(list));
  return body;
}

} // namespace lumafex_vdevice
