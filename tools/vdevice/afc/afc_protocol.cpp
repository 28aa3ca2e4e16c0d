// SPDX-License-Identifier: LGPL-2.1-or-later
#include "afc_protocol.h"

#include <cstring>

namespace lumafex_vdevice::afc {

void put_u64(unsigned char *raw, std::uint64_t value) {
  for (int i = 0; i < 8; ++i)
    raw[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::uint64_t get_u64(const unsigned char *raw) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i)
    value = (value << 8) | raw[i];
  return value;
}

HeaderCheck decode_header(const unsigned char *raw, PacketHeader &out) {
  out.entire_length = get_u64(raw + 8);
  out.this_length = get_u64(raw + 16);
  out.packet_num = get_u64(raw + 24);
  out.operation = get_u64(raw + 32);
  if (std::memcmp(raw, kMagic, sizeof kMagic) != 0)
    return HeaderCheck::bad_magic;
  if (out.this_length < kHeaderSize || out.entire_length < out.this_length)
    return HeaderCheck::bad_lengths;
  if (out.header_data_length() > kMaxHeaderData)
    return HeaderCheck::too_large;
  // Only a write carries file data; anything else gets a little slack for
  // clients that pad, and is drained.
  std::uint64_t payload_cap =
      out.operation == op::kFileWrite ? kMaxWritePayload : kMaxHeaderData;
  if (out.payload_length() > payload_cap)
    return HeaderCheck::too_large;
  return HeaderCheck::ok;
}

void encode_header(unsigned char *raw, std::uint64_t operation,
                   std::uint64_t packet_num, std::uint64_t header_data_length,
                   std::uint64_t payload_length) {
  std::memcpy(raw, kMagic, sizeof kMagic);
  put_u64(raw + 8, kHeaderSize + header_data_length + payload_length);
  put_u64(raw + 16, kHeaderSize + header_data_length);
  put_u64(raw + 24, packet_num);
  put_u64(raw + 32, operation);
}

namespace {

struct Layout {
  std::uint64_t operation;
  int numbers;
  int strings;
};

constexpr Layout kLayouts[] = {
    {op::kReadDir, 0, 1},        {op::kTruncate, 1, 1},
    {op::kRemovePath, 0, 1},     {op::kMakeDir, 0, 1},
    {op::kGetFileInfo, 0, 1},    {op::kGetDevInfo, 0, 0},
    {op::kFileOpen, 1, 1},       {op::kFileRead, 2, 0},
    {op::kFileWrite, 1, 0},      {op::kFileSeek, 3, 0},
    {op::kFileTell, 1, 0},       {op::kFileClose, 1, 0},
    {op::kFileSetSize, 2, 0},    {op::kRenamePath, 0, 2},
    {op::kFileLock, 2, 0},       {op::kMakeLink, 1, 2},
    {op::kSetFileModTime, 1, 1}, {op::kRemovePathAndContents, 0, 1},
};

const Layout *layout_of(std::uint64_t operation) {
  for (const Layout &layout : kLayouts)
    if (layout.operation == operation)
      return &layout;
  return nullptr;
}

} // namespace

std::uint64_t decode_request(std::uint64_t operation, const char *data,
                             std::size_t size, Request &out) {
  out = Request{};
  out.operation = operation;
  const Layout *layout = layout_of(operation);
  if (!layout)
    return status::kOpNotSupported;

  std::size_t at = 0;
  for (int i = 0; i < layout->numbers; ++i) {
    if (size - at < 8)
      return status::kInvalidArgument;
    out.numbers[i] =
        get_u64(reinterpret_cast<const unsigned char *>(data + at));
    at += 8;
  }
  std::string_view *strings[2] = {&out.path, &out.second_path};
  for (int i = 0; i < layout->strings; ++i) {
    bool last = i + 1 == layout->strings;
    // Where the header data ends, the caller's extra NUL ends the string;
    // a string that must be followed by another needs its own terminator.
    const void *nul = std::memchr(data + at, '\0', size - at);
    std::size_t length =
        nul ? static_cast<const char *>(nul) - (data + at) : size - at;
    if (!nul && !last)
      return status::kInvalidArgument;
    if (length > kMaxPathLength)
      return status::kInvalidArgument;
    *strings[i] = std::string_view(data + at, length);
    at += nul ? length + 1 : length;
  }
  return status::kSuccess;
}

} // namespace lumafex_vdevice::afc
