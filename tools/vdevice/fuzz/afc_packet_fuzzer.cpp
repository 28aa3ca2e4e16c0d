// SPDX-License-Identifier: LGPL-2.1-or-later
// Feeds arbitrary bytes to the AFC packet parser as a client's stream of
// requests: header checks, then the fields of each request.
#include "afc_protocol.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace lumafex_vdevice::afc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  static std::vector<char> header_data(kMaxHeaderData + 1);
  std::size_t at = 0;
  while (size - at >= kHeaderSize) {
    PacketHeader header;
    if (decode_header(data + at, header) != HeaderCheck::ok)
      break;
    at += kHeaderSize;
    std::uint64_t data_length = header.header_data_length();
    if (data_length > size - at)
      break;
    std::memcpy(header_data.data(), data + at, data_length);
    header_data[data_length] = '\0';
    Request request;
    if (decode_request(header.operation, header_data.data(),
                       static_cast<std::size_t>(data_length),
                       request) == status::kSuccess) {
      // Every view must lie inside the header data.
      const char *end = header_data.data() + data_length;
      if (request.path.data() + request.path.size() > end ||
          request.second_path.data() + request.second_path.size() > end)
        __builtin_trap();
    }
    at += static_cast<std::size_t>(data_length);
    std::uint64_t payload = header.payload_length();
    if (payload > size - at)
      break;
    at += static_cast<std::size_t>(payload);
  }
  return 0;
}
