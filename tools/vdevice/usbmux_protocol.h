// SPDX-License-Identifier: LGPL-2.1-or-later
// The usbmuxd wire format as libusbmuxd 2.0 speaks it: a 16-byte header in
// host byte order, then an XML plist (usbmuxd reads and writes only XML);
// and the older binary protocol's Connect and Listen (version 0), which
// Linux usbmuxd still answers.
// Decoding here never trusts a length or a key; the server acts only on what
// comes out of decode_mux_request.
#ifndef LUMAFEX_VDEVICE_USBMUX_PROTOCOL_H
#define LUMAFEX_VDEVICE_USBMUX_PROTOCOL_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "device_model.h"
#include "plist_codec.h"

namespace lumafex_vdevice {

constexpr std::size_t kMuxHeaderSize = 16;
constexpr std::size_t kMuxMaxPayload = 1 << 20;

constexpr uint32_t kMuxVersionBinary = 0;
constexpr uint32_t kMuxVersionPlist = 1;
constexpr uint32_t kMuxMessageResult = 1;
// The binary protocol's own messages (version 0), as Linux usbmuxd still
// answers them: Connect and Listen, then its device events.
constexpr uint32_t kMuxMessageConnect = 2;
constexpr uint32_t kMuxMessageListen = 3;
constexpr uint32_t kMuxMessageDeviceAdd = 4;
constexpr uint32_t kMuxMessageDeviceRemove = 5;
constexpr uint32_t kMuxMessageDevicePaired = 6;
constexpr uint32_t kMuxMessagePlist = 8;

enum class MuxResult : uint32_t {
  ok = 0,
  bad_command = 1,
  bad_device = 2,
  connection_refused = 3,
  bad_version = 6,
  // errno values, as usbmuxd answers pair record requests
  no_such_record = 2,    // ENOENT
  invalid_argument = 22, // EINVAL
};

constexpr uint16_t kLockdownPort = 62078;

struct MuxHeader {
  uint32_t length = 0; // header included
  uint32_t version = 0;
  uint32_t message = 0;
  uint32_t tag = 0;
};

// Nullopt when the length cannot be a message this server accepts.
std::optional<MuxHeader> decode_mux_header(const unsigned char *bytes);

struct MuxRequest {
  enum class Kind {
    list_devices,
    listen,
    connect,
    read_buid,
    read_pair_record,
    save_pair_record,
    delete_pair_record,
    list_listeners,
    binary,     // a binary request other than Connect and Listen
    unreadable, // a payload that is no XML plist (a binary one, say)
    malformed,  // not a dict request, or keys missing or of the wrong type
    unknown,    // a well-formed request of a type nobody here knows
  };
  Kind kind = Kind::malformed;
  // Came in the binary protocol: the answers go in it too.
  bool binary = false;
  std::string message_type;
  std::string program; // ProgName, for the Listen list
  uint32_t device_id = 0;
  uint16_t port = 0; // byte order already fixed
  std::string record_id;
  std::string record_data; // empty when SavePairRecord carried no data
};

MuxRequest decode_mux_request(const MuxHeader &header,
                              std::string_view payload);

std::string encode_mux_plist(uint32_t tag, const plist::Value &body);
std::string encode_mux_result(uint32_t tag, MuxResult result);
std::string encode_mux_binary_result(uint32_t tag, MuxResult result);
// A result in the protocol the request came in.
std::string encode_mux_result_for(const MuxRequest &request, uint32_t tag,
                                  MuxResult result);
// A device event as the binary protocol has it: DEVICE_ADD with the
// device's record (DeviceID, ProductID, its UDID in 256 bytes, LocationID),
// DEVICE_REMOVE and DEVICE_PAIRED with the DeviceID.
std::string encode_mux_binary_event(const DeviceEvent &event);

// What usbmuxd says about a device in ListDevices and Attached. The UDID
// of a modern device (25 characters, a dash after the 8th) keeps its dash,
// as usbmuxd 1.1.1 and later send it.
plist::Value mux_device_properties(const DeviceSnapshot &device);
// Wi-Fi addresses go out in Linux's sockaddr layout from now on (see
// Options::linux_network_address).
void use_linux_network_address();
plist::Value mux_event_message(const DeviceEvent &event);
plist::Value mux_device_list(const std::vector<DeviceSnapshot> &devices);

} // namespace lumafex_vdevice

#endif
