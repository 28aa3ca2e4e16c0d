// SPDX-License-Identifier: LGPL-2.1-or-later
// Framing, ordering and faults of one AFC connection. The operations
// themselves are in afc_operations.cpp.
#include "afc_session.h"

#include "net/socket_io.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <thread>

namespace lumafex_vdevice::afc {

namespace {

// Bytes read from the socket at a time while draining or writing a file.
constexpr std::size_t kStreamChunk = 1u << 20;

std::uint64_t status_for_bad_header(HeaderCheck check) {
  switch (check) {
  case HeaderCheck::bad_magic:
    return status::kUnknownPacketType;
  case HeaderCheck::too_large:
    return status::kTooMuchData;
  case HeaderCheck::bad_lengths:
  case HeaderCheck::ok:
    break;
  }
  return status::kOpHeaderInvalid;
}

std::atomic<std::uint64_t> g_requests_served{0};

} // namespace

std::uint64_t AfcSession::served() { return g_requests_served.load(); }

AfcSession::AfcSession(int fd, const std::filesystem::path &root,
                       const AfcFaults &faults, const AfcIdentity &identity)
    : socket_(fd), root_(root, MobileUser(identity.mobile_uid)),
      faults_(faults), identity_(identity), header_data_(kMaxHeaderData + 1) {}

void AfcSession::run() {
  // A cost of a few hundred microseconds would gain a good part of that
  // from the kernel's default timer slack (50 us) on every request.
  if (faults_.request_cost_us > 0)
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
  while (serve_one() == Next::carry_on) {
  }
}

AfcSession::Next AfcSession::serve_one() {
  // trade-reply-numbers: a reply kept back for a trade that no request
  // waiting can make goes out as it is.
  if (faults_.trade_reply_numbers && !held_reply_.empty() &&
      !request_waiting() && send_held_reply() == Next::hang_up)
    return Next::hang_up;
  unsigned char raw[kHeaderSize];
  if (read_exact(socket_, raw, sizeof raw) != IoResult::ok)
    return Next::hang_up;
  ++requests_;
  g_requests_served.fetch_add(1, std::memory_order_relaxed);
  if (faults_.stall_after >= 0 && requests_ > faults_.stall_after) {
    read_until_closed();
    return Next::hang_up;
  }

  HeaderCheck check = decode_header(raw, header_);
  if (check != HeaderCheck::ok) {
    // The stream cannot be trusted past a header like this: say why, then
    // hang up.
    reply_status(status_for_bad_header(check));
    return Next::hang_up;
  }

  auto data_length = static_cast<std::size_t>(header_.header_data_length());
  if (data_length > 0 &&
      read_exact(socket_, header_data_.data(), data_length) != IoResult::ok)
    return Next::hang_up;
  header_data_[data_length] = '\0';

  // Whether this request came in flight was settled as the reply to the
  // one ahead of it went out.
  const bool in_flight = next_in_flight_;
  next_in_flight_ = false;
  if (faults_.refuse_in_flight && in_flight) {
    if (!drain(header_.payload_length()))
      return Next::hang_up;
    return reply_status(status::kObjectBusy);
  }

  auto forced = faults_.op_status.find(header_.operation);
  if (forced != faults_.op_status.end()) {
    if (!drain(header_.payload_length()))
      return Next::hang_up;
    return reply_status(forced->second);
  }

  Request request;
  std::uint64_t decoded = decode_request(header_.operation, header_data_.data(),
                                         data_length, request);
  if (decoded != status::kSuccess) {
    if (!drain(header_.payload_length()))
      return Next::hang_up;
    return reply_status(decoded);
  }
  // A write streams its payload into the file; every other request has
  // none worth reading.
  if (request.operation != op::kFileWrite && !drain(header_.payload_length()))
    return Next::hang_up;
  if (faults_.request_cost_us > 0)
    std::this_thread::sleep_for(
        std::chrono::microseconds(faults_.request_cost_us));
  return dispatch(request);
}

AfcSession::Next AfcSession::dispatch(const Request &request) {
  switch (request.operation) {
  case op::kGetFileInfo:
    return get_file_info(request);
  case op::kReadDir:
    return read_directory(request);
  case op::kGetDevInfo:
    return get_device_info();
  case op::kMakeDir:
    return make_directory(request);
  case op::kRemovePath:
    return remove_path(request, false);
  case op::kRemovePathAndContents:
    return remove_path(request, true);
  case op::kRenamePath:
    return rename_path(request);
  case op::kMakeLink:
    return make_link(request);
  case op::kSetFileModTime:
    return set_file_modified_time(request);
  case op::kTruncate:
    return truncate_path(request);
  case op::kFileOpen:
    return file_open(request);
  case op::kFileRead:
    return file_read(request);
  case op::kFileWrite:
    return file_write(request);
  case op::kFileSeek:
    return file_seek(request);
  case op::kFileTell:
    return file_tell(request);
  case op::kFileClose:
    return file_close(request);
  case op::kFileSetSize:
    return file_set_size(request);
  case op::kFileLock:
    return file_lock(request);
  default:
    return reply_status(status::kOpNotSupported);
  }
}

// A stalled device still takes what the peer sends, so the peer blocks on
// its answer rather than on a full socket; recv blocks, so this never
// spins, and ends when the peer closes or the socket is shut down.
void AfcSession::read_until_closed() {
  char sink[16384];
  for (;;) {
    ssize_t got = ::recv(socket_, sink, sizeof sink, 0);
    if (got > 0 || (got < 0 && errno == EINTR))
      continue;
    return;
  }
}

// A device that stops reading keeps the connection open and lets the
// client's data pile up until the client closes it or the device ends it.
void AfcSession::wait_until_closed_unread() {
  for (;;) {
    pollfd entry{socket_, POLLRDHUP, 0};
    int ready = ::poll(&entry, 1, -1);
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready < 0 ||
        (entry.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)))
      return;
  }
}

bool AfcSession::drain(std::uint64_t length) {
  while (length > 0) {
    std::size_t chunk =
        static_cast<std::size_t>(std::min<std::uint64_t>(length, kStreamChunk));
    char *into = file_buffer(chunk);
    chunk = std::min(chunk, buffer_.size());
    if (read_exact(socket_, into, chunk) != IoResult::ok)
      return false;
    length -= chunk;
  }
  return true;
}

char *AfcSession::file_buffer(std::size_t wanted) {
  if (buffer_.size() < wanted)
    buffer_.resize(wanted);
  return buffer_.data();
}

std::uint64_t AfcSession::drop_budget() const {
  auto limit = static_cast<std::uint64_t>(faults_.drop_after_bytes);
  return file_bytes_ >= limit ? 0 : limit - file_bytes_;
}

bool AfcSession::request_waiting() const {
  pollfd entry{socket_, POLLIN, 0};
  return ::poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN) != 0;
}

AfcSession::Next AfcSession::reply(std::uint64_t operation,
                                   const void *header_data,
                                   std::size_t header_data_length,
                                   const void *payload,
                                   std::size_t payload_length) {
  if (faults_.reply_delay_ms > 0)
    std::this_thread::sleep_for(
        std::chrono::milliseconds(faults_.reply_delay_ms));
  // The request's payload has been read by now: what waits is the next
  // request, sent before this reply.
  next_in_flight_ = watches_in_flight() && request_waiting();
  unsigned char raw[kHeaderSize];
  encode_header(raw, operation, header_.packet_num, header_data_length,
                payload_length);
  iovec parts[3] = {
      {raw, sizeof raw},
      {const_cast<void *>(header_data), header_data_length},
      {const_cast<void *>(payload), payload_length},
  };
  if (holds_reply() || trades_reply()) {
    std::vector<char> whole;
    for (const iovec &part : parts)
      whole.insert(whole.end(), static_cast<const char *>(part.iov_base),
                   static_cast<const char *>(part.iov_base) + part.iov_len);
    return hold_or_trade(std::move(whole));
  }
  if (write_all_vectored(socket_, parts, 3) != IoResult::ok)
    return Next::hang_up;
  return faults_.trade_reply_numbers ? Next::carry_on : send_held_reply();
}

AfcSession::Next AfcSession::hold_or_trade(std::vector<char> whole) {
  if (trades_reply()) {
    std::vector<char> held = std::move(held_reply_);
    held_reply_.clear();
    // The packet number is the header's fourth field.
    constexpr std::size_t kNumberAt = 24;
    std::swap_ranges(held.begin() + kNumberAt, held.begin() + kNumberAt + 8,
                     whole.begin() + kNumberAt);
    return write_all(socket_, held.data(), held.size()) == IoResult::ok &&
                   write_all(socket_, whole.data(), whole.size()) ==
                       IoResult::ok
               ? Next::carry_on
               : Next::hang_up;
  }
  held_reply_ = std::move(whole);
  held_operation_ = header_.operation;
  return Next::carry_on;
}

AfcSession::Next AfcSession::send_held_reply() {
  if (held_reply_.empty())
    return Next::carry_on;
  std::vector<char> held = std::move(held_reply_);
  held_reply_.clear();
  return write_all(socket_, held.data(), held.size()) == IoResult::ok
             ? Next::carry_on
             : Next::hang_up;
}

AfcSession::Next AfcSession::reply_value(std::uint64_t operation,
                                         std::uint64_t value) {
  unsigned char raw[8];
  put_u64(raw, value);
  return reply(operation, raw, sizeof raw, nullptr, 0);
}

AfcSession::Next AfcSession::reply_status(std::uint64_t code) {
  return reply_value(op::kStatus, code);
}

AfcSession::Next AfcSession::reply_data(const void *data, std::size_t length) {
  return reply(op::kData, nullptr, 0, data, length);
}

} // namespace lumafex_vdevice::afc
