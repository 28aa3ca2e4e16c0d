// SPDX-License-Identifier: LGPL-2.1-or-later
// The AFC wire format: packet header, operation and status numbers, and the
// decoding of request fields. Pure functions over bytes, so that the parser
// can be fuzzed without a socket or a file system.
#ifndef LUMAFEX_VDEVICE_AFC_AFC_PROTOCOL_H
#define LUMAFEX_VDEVICE_AFC_AFC_PROTOCOL_H

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lumafex_vdevice::afc {

constexpr std::size_t kHeaderSize = 40;
constexpr char kMagic[8] = {'C', 'F', 'A', '6', 'L', 'P', 'A', 'A'};

// Longest path we accept, terminator excluded (the kernel's PATH_MAX less
// its NUL). Longer paths are refused before they reach a system call.
constexpr std::size_t kMaxPathLength = 4095;
// Header data holds at most three integers and two paths.
constexpr std::size_t kMaxHeaderData = 3 * 8 + 2 * (kMaxPathLength + 1);
// A FILE_WRITE payload is streamed to the file, never held whole; the cap
// only bounds how long one request may occupy the connection.
constexpr std::uint64_t kMaxWritePayload = 256ull << 20;
// Bytes one FILE_READ answers at most; larger requests get a short read,
// which clients handle by asking again.
constexpr std::size_t kMaxReadLength = 16u << 20;

namespace op {
constexpr std::uint64_t kStatus = 0x01;
constexpr std::uint64_t kData = 0x02;
constexpr std::uint64_t kReadDir = 0x03;
constexpr std::uint64_t kTruncate = 0x07;
constexpr std::uint64_t kRemovePath = 0x08;
constexpr std::uint64_t kMakeDir = 0x09;
constexpr std::uint64_t kGetFileInfo = 0x0A;
constexpr std::uint64_t kGetDevInfo = 0x0B;
constexpr std::uint64_t kFileOpen = 0x0D;
constexpr std::uint64_t kFileOpenResult = 0x0E;
constexpr std::uint64_t kFileRead = 0x0F;
constexpr std::uint64_t kFileWrite = 0x10;
constexpr std::uint64_t kFileSeek = 0x11;
constexpr std::uint64_t kFileTell = 0x12;
constexpr std::uint64_t kFileTellResult = 0x13;
constexpr std::uint64_t kFileClose = 0x14;
constexpr std::uint64_t kFileSetSize = 0x15;
constexpr std::uint64_t kRenamePath = 0x18;
constexpr std::uint64_t kFileLock = 0x1B;
constexpr std::uint64_t kMakeLink = 0x1C;
constexpr std::uint64_t kSetFileModTime = 0x1E;
constexpr std::uint64_t kRemovePathAndContents = 0x22;
} // namespace op

namespace status {
constexpr std::uint64_t kSuccess = 0;
constexpr std::uint64_t kUnknownError = 1; // also: directory not empty
constexpr std::uint64_t kOpHeaderInvalid = 2;
constexpr std::uint64_t kNoResources = 3;
constexpr std::uint64_t kReadError = 4;
constexpr std::uint64_t kWriteError = 5;
constexpr std::uint64_t kUnknownPacketType = 6;
constexpr std::uint64_t kInvalidArgument = 7;
constexpr std::uint64_t kObjectNotFound = 8;
constexpr std::uint64_t kObjectIsDirectory = 9;
constexpr std::uint64_t kPermissionDenied = 10;
constexpr std::uint64_t kServiceNotConnected = 11;
constexpr std::uint64_t kOperationTimeout = 12;
constexpr std::uint64_t kTooMuchData = 13;
constexpr std::uint64_t kEndOfData = 14;
constexpr std::uint64_t kOpNotSupported = 15;
constexpr std::uint64_t kObjectExists = 16;
constexpr std::uint64_t kObjectBusy = 17;
constexpr std::uint64_t kNoSpaceLeft = 18;
constexpr std::uint64_t kOpWouldBlock = 19;
constexpr std::uint64_t kIoError = 20;
constexpr std::uint64_t kOpInterrupted = 21;
constexpr std::uint64_t kOpInProgress = 22;
constexpr std::uint64_t kInternalError = 23;
} // namespace status

// Open modes of FILE_OPEN (1 "r" ... 6 "a+").
constexpr std::uint64_t kFirstOpenMode = 1;
constexpr std::uint64_t kLastOpenMode = 6;

struct PacketHeader {
  std::uint64_t entire_length = 0; // header + header data + payload
  std::uint64_t this_length = 0;   // header + header data
  std::uint64_t packet_num = 0;
  std::uint64_t operation = 0;

  std::uint64_t header_data_length() const { return this_length - kHeaderSize; }
  std::uint64_t payload_length() const { return entire_length - this_length; }
};

enum class HeaderCheck {
  ok,
  bad_magic,
  bad_lengths, // shorter than a header, or this_length > entire_length
  too_large,   // header data or payload over our caps
};

// Decodes the 40 bytes at `raw` into `out` (always filled, so a reply can
// echo packet_num) and says whether the packet can be served.
HeaderCheck decode_header(const unsigned char *raw, PacketHeader &out);

// Encodes a reply header with this_length = 40 + header_data_length.
void encode_header(unsigned char *raw, std::uint64_t operation,
                   std::uint64_t packet_num, std::uint64_t header_data_length,
                   std::uint64_t payload_length);

void put_u64(unsigned char *raw, std::uint64_t value);
std::uint64_t get_u64(const unsigned char *raw);

// The fields of one request's header data, by the operation's layout: its
// leading integers, then up to two NUL-terminated strings.
struct Request {
  std::uint64_t operation = 0;
  std::uint64_t numbers[3] = {0, 0, 0};
  std::string_view path;
  std::string_view second_path;
};

// Reads the fields of `operation` from its header data. `data` must be
// followed by one readable NUL byte past `size`, so that a last string
// without a terminator still ends there. Returns a status: 0,
// kOpNotSupported for operations this server does not serve, or
// kInvalidArgument for missing fields and over-long paths.
std::uint64_t decode_request(std::uint64_t operation, const char *data,
                             std::size_t size, Request &out);

} // namespace lumafex_vdevice::afc

#endif
