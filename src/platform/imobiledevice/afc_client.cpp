// SPDX-License-Identifier: LGPL-2.1-or-later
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
constexpr uint64_t kOpFileSeek = 0x11;
constexpr uint64_t kOpFileClose = 0x14;
constexpr uint64_t kOpRenamePath = 0x18;
constexpr uint64_t kOpSetFileTime = 0x1E;
constexpr uint64_t kOpRemovePathAndContents = 0x22;

// The device's "unknown error", which it gives for a directory that is not
// empty when asked to remove it.
constexpr int32_t kDeviceUnknownError = 1;
// A reply whose packet number is not the request's.
constexpr int32_t kOpHeaderInvalid = 2;

constexpr size_t kMaxStatusReply = 4096;
// A text reply larger than its bound is read and dropped, in pieces of
// this size, up to kMaxDroppedReply; one announcing more is not waited
// for, and ends the connection.
constexpr size_t kDropPiece = 65536;
constexpr size_t kMaxDroppedReply = 64u << 20;

bool is_text_operation(uint64_t operation) {
  return operation == kOpReadDir || operation == kOpGetFileInfo ||
         operation == kOpGetDeviceInfo;
}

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

// Reads and drops `length` bytes before the deadline.
bool drop_bytes(int fd, size_t length, Clock::time_point deadline) {
  std::vector<char> piece(length < kDropPiece ? length : kDropPiece);
  while (length > 0) {
    const size_t now = length < piece.size() ? length : piece.size();
    if (!receive_all(fd, piece.data(), now, deadline))
      return false;
    length -= now;
  }
  return true;
}

// False, with nothing kept, for more than kAfcMostTexts texts.
bool split_texts(std::vector<char> bytes, AfcTexts *texts) {
  if (!bytes.empty() && bytes.back() != '\0')
    bytes.push_back('\0');
  // Counted before anything is kept for them: a pointer per text costs
  // eight times a text of one byte.
  size_t count = 0;
  for (char byte : bytes)
    count += byte == '\0';
  if (count > kAfcMostTexts)
    return false;
  texts->bytes = std::move(bytes);
  texts->items.clear();
  texts->items.reserve(count + 1);
  char *at = texts->bytes.data();
  char *end = at + texts->bytes.size();
  while (at < end) {
    texts->items.push_back(at);
    at += strlen(at) + 1;
  }
  texts->items.push_back(nullptr);
  return true;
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

void AfcClient::note_untrusted(const InFlight &request) {
  const Reply &reply = request.reply;
  if (request.status == 0 && reply.operation == kOpFileOpenResult &&
      reply.header_data.size() >= 8)
    untrusted_handles_.push_back(get_u64(reply.header_data.data()));
  if (untrusted_failure_ != 0)
    return;
  if (request.status != 0)
    untrusted_failure_ = kAfcShortReply;
  else if (reply.operation == kOpStatus)
    untrusted_failure_ = status_of(reply, 0);
}

void AfcClient::distrust_in_flight() {
  out_of_order_ = true;
  for (InFlight &request : in_flight_) {
    if (request.untrusted)
      continue;
    request.untrusted = true;
    if (request.received)
      note_untrusted(request);
  }
}

void AfcClient::note_timing(const InFlight &request, size_t bytes) {
  const Clock::time_point now = Clock::now();
  const double seconds =
      std::chrono::duration<double>(now - request.sent_at).count();
  if (request.sent_alone &&
      (round_trip_seconds_ == 0 || seconds < round_trip_seconds_))
    round_trip_seconds_ = seconds;
  // The link's pace shows in a large request or reply that waited behind
  // the one answered before it: it took the time since that answer. One
  // sent later also took a round trip, and a small one shows the device's
  // work more than the link.
  constexpr size_t kPacedBytes = 16 << 10;
  const size_t moved = request.bytes + bytes;
  if (request.sent_at > last_reply_at_ || moved < kPacedBytes)
    return;
  busy_seconds_ += std::chrono::duration<double>(now - last_reply_at_).count();
  busy_bytes_ += static_cast<double>(moved);
  // Recent bytes count most: a link's pace changes with what is copied.
  constexpr double kRateMemoryBytes = 16.0 * (1 << 20);
  if (busy_bytes_ > kRateMemoryBytes) {
    busy_bytes_ /= 2;
    busy_seconds_ /= 2;
  }
}

AfcClient::InFlight *AfcClient::find(uint64_t ticket) {
  for (InFlight &request : in_flight_)
    if (request.number == ticket)
      return &request;
  return nullptr;
}

void AfcClient::erase(uint64_t ticket) {
  for (auto at = in_flight_.begin(); at != in_flight_.end(); ++at)
    if (at->number == ticket) {
      in_flight_.erase(at);
      return;
    }
}

// Sends every byte of `parts` before the deadline. While the device does
// not take more, the replies it has sent are read meanwhile: a device
// that cannot send its answers may stop reading.
bool AfcClient::send_all(iovec *parts, int count, Clock::time_point deadline) {
  while (count > 0) {
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = static_cast<size_t>(count);
    ssize_t sent = sendmsg(fd_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR)
        continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        return false;
      bool replies_due = false;
      for (const InFlight &request : in_flight_)
        replies_due = replies_due || !request.received;
      if (!replies_due) {
        if (!wait_for(fd_, POLLOUT, deadline))
          return false;
        continue;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - Clock::now());
      if (left.count() <= 0)
        return false;
      pollfd entry{fd_, POLLOUT | POLLIN, 0};
      int ready = poll(&entry, 1, static_cast<int>(left.count()) + 1);
      if (ready < 0 && errno != EINTR)
        return false;
      if (ready > 0 && (entry.revents & POLLIN) != 0 &&
          receive_next(0, nullptr) != 0)
        return false;
      continue;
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

uint64_t AfcClient::send_request(uint64_t operation,
                                 const std::vector<char> &header_data,
                                 const void *payload, size_t payload_length,
                                 size_t reply_limit) {
  if (failed_)
    return 0;
  InFlight request;
  request.number = ++packet_number_;
  request.deadline = Clock::now() + std::chrono::seconds(kIoTimeoutSeconds);
  request.reply_limit = reply_limit;
  request.operation = operation;
  request.sent_at = Clock::now();
  request.sent_alone = !awaiting_replies();
  request.bytes = kHeaderSize + header_data.size() + payload_length;

  std::vector<char> header(kMagic, kMagic + sizeof kMagic);
  uint64_t this_length = kHeaderSize + header_data.size();
  put_u64(&header, this_length + payload_length);
  put_u64(&header, this_length);
  put_u64(&header, request.number);
  put_u64(&header, operation);
  iovec parts[3] = {
      {header.data(), header.size()},
      {const_cast<char *>(header_data.data()), header_data.size()},
      {const_cast<void *>(payload), payload_length}};
  const Clock::time_point deadline = request.deadline;
  const uint64_t number = request.number;
  in_flight_.push_back(std::move(request));
  if (batching_ && payload_length == 0) {
    if (batch_.empty())
      batch_deadline_ = deadline;
    batch_.insert(batch_.end(), header.begin(), header.end());
    batch_.insert(batch_.end(), header_data.begin(), header_data.end());
    return number;
  }
  if (!flush_batch() ||
      !send_all(parts, payload_length > 0 ? 3 : 2, deadline)) {
    fail_link();
    return 0;
  }
  return number;
}

int32_t AfcClient::receive_next(uint64_t direct_ticket, Reply *direct) {
  // The next reply answers the oldest request not yet answered, unless the
  // device mixes them up.
  InFlight *oldest = nullptr;
  for (InFlight &request : in_flight_)
    if (!request.received) {
      oldest = &request;
      break;
    }
  if (oldest == nullptr)
    return fail_link(); // a reply to nothing sent
  Clock::time_point deadline = oldest->deadline;
  if (last_reply_at_ + std::chrono::seconds(kIoTimeoutSeconds) > deadline)
    deadline = last_reply_at_ + std::chrono::seconds(kIoTimeoutSeconds);

  char head[kHeaderSize];
  if (!receive_all(fd_, head, sizeof head, deadline) ||
      memcmp(head, kMagic, sizeof kMagic) != 0)
    return fail_link();
  uint64_t entire = get_u64(head + 8);
  uint64_t this_part = get_u64(head + 16);
  uint64_t number = get_u64(head + 24);
  InFlight *owner = oldest;
  if (number != oldest->number) {
    InFlight *named = find(number);
    if (named != nullptr && !named->received) {
      owner = named;
      distrust_in_flight();
    } else {
      // A number that answers nothing in flight: the oldest request takes
      // it, and fails.
      owner->status = kOpHeaderInvalid;
    }
  }
  if (this_part < kHeaderSize || entire < this_part)
    return fail_link();
  if (entire - kHeaderSize > owner->reply_limit) {
    // Listings and file information larger than a phone's are not kept:
    // the reply is dropped as it comes, and only its request fails.
    if (!is_text_operation(owner->operation) ||
        entire - kHeaderSize > kMaxDroppedReply ||
        !drop_bytes(fd_, entire - kHeaderSize, deadline))
      return fail_link();
    owner->status = kAfcTooMuchData;
    owner->received = true;
    last_reply_at_ = Clock::now();
    if (owner->discard)
      erase(owner->number);
    return 0;
  }
  Reply *reply = &owner->reply;
  // Only file data goes straight to the caller; a status, wherever in the
  // reply its code is, stays the reply's own.
  bool straight = direct != nullptr && owner->number == direct_ticket &&
                  owner->status == 0 && get_u64(head + 32) == kOpData;
  if (straight) {
    direct->into_length = 0;
    reply = direct;
    owner->went_straight = true;
  }
  size_t payload_size = entire - this_part;
  if (owner->untrusted && reply->into != nullptr &&
      payload_size > reply->into_capacity) {
    // Out of order, and more than the read it names asked for: that read
    // is asked again alone anyway, so its bytes are only taken off the
    // link.
    if (!drop_bytes(fd_, entire - kHeaderSize, deadline))
      return fail_link();
    reply->operation = get_u64(head + 32);
    reply->header_data.clear();
    reply->into_length = 0;
    owner->received = true;
    last_reply_at_ = Clock::now();
    if (owner->discard)
      erase(owner->number);
    return 0;
  }
  try {
    reply->operation = get_u64(head + 32);
    reply->header_data.resize(this_part - kHeaderSize);
    if (reply->into == nullptr)
      reply->payload.resize(payload_size);
  } catch (const std::bad_alloc &) {
    return fail_link();
  }
  char *payload_at = reply->payload.data();
  if (reply->into != nullptr) {
    if (payload_size > reply->into_capacity)
      return fail_link();
    payload_at = reply->into;
    reply->into_length = payload_size;
  }
  if (!receive_all(fd_, reply->header_data.data(), reply->header_data.size(),
                   deadline) ||
      !receive_all(fd_, payload_at, payload_size, deadline))
    return fail_link();
  owner->received = true;
  note_timing(*owner, entire);
  last_reply_at_ = Clock::now();
  if (owner->untrusted)
    note_untrusted(*owner);
  if (owner->discard)
    erase(owner->number);
  return 0;
}

bool AfcClient::flush_batch() {
  if (batch_.empty())
    return !failed_;
  std::vector<char> bytes = std::move(batch_);
  batch_.clear();
  iovec part = {bytes.data(), bytes.size()};
  if (!send_all(&part, 1, batch_deadline_)) {
    fail_link();
    return false;
  }
  return true;
}

int32_t AfcClient::wait_reply(uint64_t ticket, Reply *reply,
                              const std::function<void()> &meanwhile) {
  if (!flush_batch())
    return kAfcLinkFailed;
  InFlight *request = find(ticket);
  if (ticket == 0 || request == nullptr)
    return kAfcLinkFailed; // never sent, or the link failed since
  while (!request->received) {
    if (failed_)
      return kAfcLinkFailed;
    const bool straight_possible = reply->into != nullptr;
    int32_t status = receive_next(ticket, straight_possible ? reply : nullptr);
    if (status != 0)
      return status;
    request = find(ticket);
    if (request == nullptr)
      return kAfcLinkFailed;
    if (request->went_straight) {
      const bool untrusted = request->untrusted;
      erase(ticket);
      return untrusted ? kAfcUntrustedReply : 0;
    }
    if (!request->received && meanwhile && !out_of_order_) {
      meanwhile();
      if (!flush_batch())
        return kAfcLinkFailed;
      request = find(ticket);
      if (request == nullptr)
        return kAfcLinkFailed;
    }
  }
  const int32_t status =
      request->untrusted ? kAfcUntrustedReply : request->status;
  Reply &kept = request->reply;
  reply->operation = kept.operation;
  reply->header_data = std::move(kept.header_data);
  if (reply->into != nullptr && kept.operation == kOpData) {
    if (kept.payload.size() > reply->into_capacity) {
      erase(ticket);
      return fail_link();
    }
    memcpy(reply->into, kept.payload.data(), kept.payload.size());
    reply->into_length = kept.payload.size();
  } else {
    reply->payload = std::move(kept.payload);
  }
  erase(ticket);
  return status;
}

int32_t AfcClient::exchange(uint64_t operation,
                            const std::vector<char> &header_data,
                            const void *payload, size_t payload_length,
                            size_t reply_limit, Reply *reply) {
  if (failed_)
    return kAfcLinkFailed;
  uint64_t ticket = send_request(operation, header_data, payload,
                                 payload_length, reply_limit);
  if (ticket == 0)
    return kAfcLinkFailed;
  return wait_reply(ticket, reply);
}

void AfcClient::discard(uint64_t ticket) {
  InFlight *request = find(ticket);
  if (request == nullptr)
    return;
  if (request->received)
    erase(ticket);
  else
    request->discard = true;
}

int32_t AfcClient::settle() {
  if (!flush_batch())
    return kAfcLinkFailed;
  for (;;) {
    if (failed_)
      return kAfcLinkFailed;
    bool waiting = false;
    for (const InFlight &request : in_flight_)
      waiting = waiting || !request.received;
    if (!waiting)
      return 0;
    int32_t status = receive_next(0, nullptr);
    if (status != 0)
      return status;
  }
}

bool AfcClient::has_reply(uint64_t ticket) {
  if (!flush_batch())
    return false;
  for (;;) {
    InFlight *request = find(ticket);
    if (request == nullptr || failed_)
      return false;
    if (request->received)
      return true;
    pollfd entry{fd_, POLLIN, 0};
    if (poll(&entry, 1, 0) <= 0)
      return false;
    if (receive_next(0, nullptr) != 0)
      return false;
  }
}

int32_t AfcClient::path_request(uint64_t operation, const char *path,
                                size_t limit, Reply *reply) {
  std::vector<char> data;
  put_path(&data, path);
  return exchange(operation, data, nullptr, 0, limit, reply);
}

int32_t AfcClient::texts_request(uint64_t operation, const char *path,
                                 size_t limit, AfcTexts *texts) {
  std::vector<char> data;
  if (path != nullptr)
    put_path(&data, path);
  Reply reply;
  int32_t status = exchange(operation, data, nullptr, 0, limit, &reply);
  return status != 0 ? status : texts_reply(reply, texts);
}

int32_t AfcClient::open_reply(const Reply &reply, uint64_t *handle) {
  if (reply.operation != kOpFileOpenResult)
    return status_of(reply, kAfcShortReply);
  if (reply.header_data.size() < 8)
    return kAfcShortReply;
  *handle = get_u64(reply.header_data.data());
  return 0;
}

int32_t AfcClient::texts_reply(Reply &reply, AfcTexts *texts) {
  if (reply.operation != kOpData)
    return status_of(reply, kAfcShortReply);
  // The texts may come in either part of the reply.
  std::vector<char> &bytes =
      reply.payload.empty() ? reply.header_data : reply.payload;
  try {
    if (!split_texts(std::move(bytes), texts))
      return kAfcTooMuchData;
  } catch (const std::bad_alloc &) {
    return kAfcOutOfMemory;
  }
  return 0;
}

// The bytes of a read's reply, received into `buffer` (into_length) or in
// its header part. *overflow: more came than was asked for.
int32_t AfcClient::read_reply(const Reply &reply, void *buffer, uint32_t wanted,
                              uint32_t *delivered, bool *overflow) {
  *delivered = 0;
  *overflow = false;
  if (reply.operation != kOpData)
    return status_of(reply, kAfcShortReply);
  if (reply.into_length == 0 && !reply.header_data.empty()) {
    // The data came in the header part of the reply.
    if (reply.header_data.size() > wanted) {
      *overflow = true;
      return kAfcLinkFailed;
    }
    memcpy(buffer, reply.header_data.data(), reply.header_data.size());
    *delivered = static_cast<uint32_t>(reply.header_data.size());
    return 0;
  }
  *delivered = static_cast<uint32_t>(reply.into_length);
  return 0;
}

uint64_t AfcClient::send_open(const char *path, uint64_t mode) {
  std::vector<char> data;
  put_u64(&data, mode);
  put_path(&data, path);
  return send_request(kOpFileOpen, data, nullptr, 0, kMaxStatusReply);
}

uint64_t AfcClient::send_read(uint64_t handle, uint32_t wanted) {
  std::vector<char> data;
  put_u64(&data, handle);
  put_u64(&data, wanted);
  return send_request(kOpFileRead, data, nullptr, 0,
                      size_t{wanted} + kMaxStatusReply);
}

uint64_t AfcClient::send_write(uint64_t handle, const void *bytes,
                               uint32_t length) {
  std::vector<char> data;
  put_u64(&data, handle);
  return send_request(kOpFileWrite, data, bytes, length, kMaxStatusReply);
}

uint64_t AfcClient::send_close(uint64_t handle) {
  std::vector<char> data;
  put_u64(&data, handle);
  return send_request(kOpFileClose, data, nullptr, 0, kMaxStatusReply);
}

uint64_t AfcClient::send_path_request(uint64_t operation, const char *path,
                                      size_t reply_limit) {
  std::vector<char> data;
  put_path(&data, path);
  return send_request(operation, data, nullptr, 0, reply_limit);
}

uint64_t AfcClient::send_file_info(const char *path) {
  return send_path_request(kOpGetFileInfo, path, kAfcMostInfoBytes);
}

uint64_t AfcClient::send_read_directory(const char *path) {
  return send_path_request(kOpReadDir, path, kAfcMostListingBytes);
}

uint64_t AfcClient::send_make_directory(const char *path) {
  return send_path_request(kOpMakeDir, path, kMaxStatusReply);
}

int32_t AfcClient::open_result(uint64_t ticket, uint64_t *handle) {
  Reply reply;
  int32_t status = wait_reply(ticket, &reply);
  if (status == kAfcUntrustedReply) {
    // The handle, if one came, is some file's: the caller closes it.
    open_reply(reply, handle);
    return status;
  }
  return status != 0 ? status : open_reply(reply, handle);
}

int32_t AfcClient::read_result(uint64_t ticket, void *buffer, uint32_t capacity,
                               uint32_t *delivered,
                               const std::function<void()> &meanwhile) {
  *delivered = 0;
  Reply reply;
  reply.into = static_cast<char *>(buffer);
  reply.into_capacity = capacity;
  int32_t status = wait_reply(ticket, &reply, meanwhile);
  if (status != 0)
    return status;
  bool overflow = false;
  status = read_reply(reply, buffer, capacity, delivered, &overflow);
  return overflow ? fail_link() : status;
}

int32_t AfcClient::status_result(uint64_t ticket) {
  Reply reply;
  int32_t status = wait_reply(ticket, &reply);
  return status != 0 ? status : status_of(reply, kAfcShortReply);
}

int32_t AfcClient::file_info_result(uint64_t ticket, AfcTexts *pairs) {
  Reply reply;
  int32_t status = wait_reply(ticket, &reply);
  return status != 0 ? status : texts_reply(reply, pairs);
}

int32_t AfcClient::open_file(const char *path, uint64_t mode,
                             uint64_t *handle) {
  return open_result(send_open(path, mode), handle);
}

int32_t AfcClient::read_file(uint64_t handle, void *buffer, uint32_t wanted,
                             uint32_t *delivered) {
  return read_result(send_read(handle, wanted), buffer, wanted, delivered);
}

int32_t AfcClient::write_file(uint64_t handle, const void *bytes,
                              uint32_t length) {
  return status_result(send_write(handle, bytes, length));
}

int32_t AfcClient::close_file(uint64_t handle) {
  return status_result(send_close(handle));
}

int32_t AfcClient::seek_file(uint64_t handle, uint64_t offset) {
  std::vector<char> data;
  put_u64(&data, handle);
  put_u64(&data, 0); // SEEK_SET
  put_u64(&data, offset);
  Reply reply;
  int32_t status =
      exchange(kOpFileSeek, data, nullptr, 0, kMaxStatusReply, &reply);
  return status != 0 ? status : status_of(reply, kAfcShortReply);
}

int32_t AfcClient::file_info(const char *path, AfcTexts *pairs) {
  return texts_request(kOpGetFileInfo, path, kAfcMostInfoBytes, pairs);
}

int32_t AfcClient::read_directory(const char *path, AfcTexts *names) {
  return texts_request(kOpReadDir, path, kAfcMostListingBytes, names);
}

int32_t AfcClient::device_info(AfcTexts *pairs) {
  return texts_request(kOpGetDeviceInfo, nullptr, kAfcMostInfoBytes, pairs);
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

int32_t AfcClient::remove_path_and_contents(const char *path) {
  Reply reply;
  int32_t status =
      path_request(kOpRemovePathAndContents, path, kMaxStatusReply, &reply);
  return status != 0 ? status : status_of(reply, kAfcShortReply);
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

int32_t AfcClient::set_file_time(const char *path, uint64_t nanoseconds) {
  std::vector<char> data;
  put_u64(&data, nanoseconds);
  put_path(&data, path);
  Reply reply;
  int32_t status =
      exchange(kOpSetFileTime, data, nullptr, 0, kMaxStatusReply, &reply);
  return status != 0 ? status : status_of(reply, kAfcShortReply);
}

} // namespace lumafex::imobiledevice
