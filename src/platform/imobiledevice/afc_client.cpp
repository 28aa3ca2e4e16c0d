// AFC requests and replies over a plain socket, each within its deadline.
#include "afc_client.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <chrono>
#include <new>

#include "io_guard.h"

namespace lumafex::imobiledevice {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kMagic[8] = {'C', 'F', 'A', '6', 'L', 'P', 'A', 'A'};
constexpr size_t kHeaderSize = 40;

// Operations and reply kinds.
constexpr uint64_t kOpStatus = 0x01;
constexpr uint64_t kOpData = 0x02;
constexpr uint64_t kOpReadDir = 0x03;
constexpr uint64_t kOpRemovePath = 0x08;
constexpr uint64_t kOpMakeDir = 0x09;
constexpr uint64_t kOpGetFileInfo = 0x0A;
constexpr uint64_t kOpGetDeviceInfo = 0x0B;
constexpr uint64_t kOpFileOpen = 0x0D;
constexpr uint64_t kOpFileOpenResult = 0x0E;
constexpr uint64_t kOpFileRead = 0x0F;
constexpr uint64_t kOpFileWrite = 0x10;
constexpr uint64_t kOpFileClose = 0x14;
constexpr uint64_t kOpRenamePath = 0x18;

// The device's "unknown error", which it gives for a directory that is not
// empty when asked to remove it.
constexpr int32_t kDeviceUnknownError = 1;
// A reply whose packet number is not the request's.
constexpr int32_t kOpHeaderInvalid = 2;

// Listings and file information are far smaller on real devices; a reply
// announcing more is not trusted with memory.
constexpr size_t kMaxTextReply = 64u << 20;
constexpr size_t kMaxStatusReply = 4096;

void put_u64(std::vector<char> *out, uint64_t value) {
  for (int i = 0; i < 8; ++i)
    out->push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

uint64_t get_u64(const char *in) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(in[i]);
  return value;
}

void put_path(std::vector<char> *out, const char *path) {
  out->insert(out->end(), path, path + strlen(path) + 1);
}

// Waits until `fd` is ready for `events` or the deadline passes.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - Clock::now());
    if (left.count() <= 0)
      return false;
    pollfd entry{fd, events, 0};
    int ready = poll(&entry, 1, static_cast<int>(left.count()) + 1);
    if (ready > 0)
      return true; // errors and hang-ups show in the next send or receive
    if (ready < 0 && errno != EINTR)
      return false;
  }
}

// Sends every byte of `parts` before the deadline.
bool send_all(int fd, iovec *parts, int count, Clock::time_point deadline) {
  while (count > 0) {
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = static_cast<size_t>(count);
    ssize_t sent = sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR)
        continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) &&
          wait_for(fd, POLLOUT, deadline))
        continue;
      return false;
    }
    size_t done = static_cast<size_t>(sent);
    while (count > 0 && done >= parts->iov_len) {
      done -= parts->iov_len;
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<char *>(parts->iov_base) + done;
      parts->iov_len -= done;
    }
  }
  return true;
}

// Receives exactly `length` bytes before the deadline.
bool receive_all(int fd, void *buffer, size_t length,
                 Clock::time_point deadline) {
  char *at = static_cast<char *>(buffer);
  while (length > 0) {
    ssize_t got = recv(fd, at, length, MSG_DONTWAIT);
    if (got > 0) {
      at += got;
      length -= static_cast<size_t>(got);
      continue;
    }
    if (got == 0)
      return false; // the device closed the connection
    if (errno == EINTR)
      continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) &&
        wait_for(fd, POLLIN, deadline))
      continue;
    return false;
  }
  return true;
}

void split_texts(std::vector<char> bytes, AfcTexts *texts) {
  if (!bytes.empty() && bytes.back() != '\0')
    bytes.push_back('\0');
  texts->bytes = std::move(bytes);
  texts->items.clear();
  char *at = texts->bytes.data();
  char *end = at + texts->bytes.size();
  while (at < end) {
    texts->items.push_back(at);
    at += strlen(at) + 1;
  }
  texts->items.push_back(nullptr);
}

} // namespace

int32_t AfcClient::fail_link() {
  failed_ = true;
  shutdown(fd_, SHUT_RDWR);
  return kAfcLinkFailed;
}

int32_t AfcClient::status_of(const Reply &reply, int32_t otherwise) {
  if (reply.operation != kOpStatus)
    return otherwise;
  const std::vector<char> &code =
      reply.header_data.size() >= 8 ? reply.header_data : reply.payload;
  if (code.size() < 8)
    return kAfcShortReply;
  uint64_t value = get_u64(code.data());
  return value > 0xffff ? 0xffff : static_cast<int32_t>(value);
}

int32_t AfcClient::exchange(uint64_t operation,
                            const std::vector<char> &header_data,
                            const void *payload, size_t payload_length,
                            size_t reply_limit, Reply *reply) {
  if (failed_)
    return kAfcLinkFailed;
  auto deadline = Clock::now() + std::chrono::seconds(kIoTimeoutSeconds);
  uint64_t number = ++packet_number_;

  std::vector<char> header(kMagic, kMagic + sizeof kMagic);
  uint64_t this_length = kHeaderSize + header_data.size();
  put_u64(&header, this_length + payload_length);
  put_u64(&header, this_length);
  put_u64(&header, number);
  put_u64(&header, operation);
  iovec parts[3] = {
      {header.data(), header.size()},
      {const_cast<char *>(header_data.data()), header_data.size()},
      {const_cast<void *>(payload), payload_length}};
  if (!send_all(fd_, parts, payload_length > 0 ? 3 : 2, deadline))
    return fail_link();

  char head[kHeaderSize];
  if (!receive_all(fd_, head, sizeof head, deadline) ||
      memcmp(head, kMagic, sizeof kMagic) != 0)
    return fail_link();
  uint64_t entire = get_u64(head + 8);
  uint64_t this_part = get_u64(head + 16);
  if (this_part < kHeaderSize || entire < this_part ||
      entire - kHeaderSize > reply_limit)
    return fail_link();
  reply->operation = get_u64(head + 32);
  // Only file data goes straight to the caller; a status, wherever in the
  // reply its code is, stays the reply's own.
  bool into_caller = reply->into != nullptr && reply->operation == kOpData;
  try {
    reply->header_data.resize(this_part - kHeaderSize);
    if (!into_caller)
      reply->payload.resize(entire - this_part);
  } catch (const std::bad_alloc &) {
    return fail_link();
  }
  char *payload_at = reply->payload.data();
  size_t payload_size = entire - this_part;
  if (into_caller) {
    if (payload_size > reply->into_capacity)
      return fail_link();
    payload_at = reply->into;
    reply->into_length = payload_size;
  }
  if (!receive_all(fd_, reply->header_data.data(), reply->header_data.size(),
                   deadline) ||
      !receive_all(fd_, payload_at, payload_size, deadline))
    return fail_link();
  if (get_u64(head + 24) != number)
    return kOpHeaderInvalid;
  return 0;
}

int32_t AfcClient::path_request(uint64_t operation, const char *path,
                                size_t limit, Reply *reply) {
  std::vector<char> data;
  put_path(&data, path);
  return exchange(operation, data, nullptr, 0, limit, reply);
}

int32_t AfcClient::texts_request(uint64_t operation, const char *path,
                                 AfcTexts *texts) {
  std::vector<char> data;
  if (path != nullptr)
    put_path(&data, path);
  Reply reply;
  int32_t status = exchange(operation, data, nullptr, 0, kMaxTextReply, &reply);
  if (status != 0)
    return status;
  if (reply.operation != kOpData)
    return status_of(reply, kAfcShortReply);
  // The texts may come in either part of the reply.
  std::vector<char> &bytes =
      reply.payload.empty() ? reply.header_data : reply.payload;
  try {
    split_texts(std::move(bytes), texts);
  } catch (const std::bad_alloc &) {
    return kAfcOutOfMemory;
  }
  return 0;
}

int32_t AfcClient::open_file(const char *path, uint64_t mode,
                             uint64_t *handle) {
  std::vector<char> data;
  put_u64(&data, mode);
  put_path(&data, path);
  Reply reply;
  int32_t status =
      exchange(kOpFileOpen, data, nullptr, 0, kMaxStatusReply, &reply);
  if (status != 0)
    return status;
  if (reply.operation != kOpFileOpenResult)
    return status_of(reply, kAfcShortReply);
  if (reply.header_data.size() < 8)
    return kAfcShortReply;
  *handle = get_u64(reply.header_data.data());
  return 0;
}

int32_t AfcClient::read_file(uint64_t handle, void *buffer, uint32_t wanted,
                             uint32_t *delivered) {
  *delivered = 0;
  std::vector<char> data;
  put_u64(&data, handle);
  put_u64(&data, wanted);
  Reply reply;
  reply.into = static_cast<char *>(buffer);
  reply.into_capacity = wanted;
  int32_t status = exchange(kOpFileRead, data, nullptr, 0,
                            size_t{wanted} + kMaxStatusReply, &reply);
  if (status != 0)
    return status;
  if (reply.operation != kOpData)
    return status_of(reply, kAfcShortReply);
  if (reply.into_length == 0 && !reply.header_data.empty()) {
    // The data came in the header part of the reply.
    if (reply.header_data.size() > wanted)
      return fail_link();
    memcpy(buffer, reply.header_data.data(), reply.header_data.size());
    *delivered = static_cast<uint32_t>(reply.header_data.size());
    return 0;
  }
  *delivered = static_cast<uint32_t>(reply.into_length);
  return 0;
}

int32_t AfcClient::write_file(uint64_t handle, const void *bytes,
                              uint32_t length) {
  std::vector<char> data;
  put_u64(&data, handle);
  Reply reply;
  int32_t status =
      exchange(kOpFileWrite, data, bytes, length, kMaxStatusReply, &reply);
  return status != 0 ? status : status_of(reply, kAfcShortReply);
}

int32_t AfcClient::close_file(uint64_t handle) {
  std::vector<char> data;
  put_u64(&data, handle);
  Reply reply;
  int32_t status =
      exchange(kOpFileClose, data, nullptr, 0, kMaxStatusReply, &reply);
  return status != 0 ? status : status_of(reply, kAfcShortReply);
}

int32_t AfcClient::file_info(const char *path, AfcTexts *pairs) {
  return texts_request(kOpGetFileInfo, path, pairs);
}

int32_t AfcClient::read_directory(const char *path, AfcTexts *names) {
  return texts_request(kOpReadDir, path, names);
}

int32_t AfcClient::device_info(AfcTexts *pairs) {
  return texts_request(kOpGetDeviceInfo, nullptr, pairs);
}

int32_t AfcClient::make_directory(const char *path) {
  Reply reply;
  int32_t status = path_request(kOpMakeDir, path, kMaxStatusReply, &reply);
  return status != 0 ? status : status_of(reply, kAfcShortReply);
}

int32_t AfcClient::remove_path(const char *path) {
  Reply reply;
  int32_t status = path_request(kOpRemovePath, path, kMaxStatusReply, &reply);
  if (status == 0)
    status = status_of(reply, kAfcShortReply);
  return status == kDeviceUnknownError ? kAfcDirectoryNotEmpty : status;
}

int32_t AfcClient::rename_path(const char *from, const char *to) {
  std::vector<char> data;
  put_path(&data, from);
  put_path(&data, to);
  Reply reply;
  int32_t status =
      exchange(kOpRenamePath, data, nullptr, 0, kMaxStatusReply, &reply);
  return status != 0 ? status : status_of(reply, kAfcShortReply);
}

} // namespace lumafex::imobiledevice
