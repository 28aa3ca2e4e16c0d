// SPDX-License-Identifier: LGPL-2.1-or-later
// Feeds arbitrary bytes to the usbmux request parser as a client's stream
// of packets. Every plist that parses must come back unchanged through
// both writers, since replies are built from the same values.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "plist_codec.h"
#include "usbmux_protocol.h"

using namespace lumafex_vdevice;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  std::size_t at = 0;
  while (size - at >= kMuxHeaderSize) {
    auto header = decode_mux_header(data + at);
    if (!header)
      break;
    at += kMuxHeaderSize;
    std::size_t payload_size = header->length - kMuxHeaderSize;
    if (payload_size > size - at)
      break;
    std::string_view payload(reinterpret_cast<const char *>(data + at),
                             payload_size);
    at += payload_size;
    MuxRequest request = decode_mux_request(*header, payload);
    if (request.kind == MuxRequest::Kind::save_pair_record &&
        request.record_data.size() > payload.size())
      __builtin_trap(); // decoded data can only shrink
    if (auto value = plist::parse_xml(payload)) {
      for (plist::Format format : {plist::Format::xml, plist::Format::binary}) {
        auto again = plist::parse(plist::write(*value, format));
        if (!again || again->value != *value)
          __builtin_trap();
      }
    }
  }
  return 0;
}
