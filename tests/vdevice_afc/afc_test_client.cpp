// SPDX-License-Identifier: LGPL-2.1-or-later
#include "afc_test_client.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/time.h>

namespace lumafex_vdevice_afc_test {

namespace {

constexpr std::uint64_t kStatus = 0x01;
constexpr std::uint64_t kData = 0x02;

void put64(char *at, std::uint64_t value) {
  for (int i = 0; i < 8; ++i)
    at[i] = static_cast<char>(value >> (8 * i));
}

std::uint64_t get64(const char *at) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(at[i]);
  return value;
}

bool read_all_bytes(int fd, char *into, std::size_t size) {
  while (size > 0) {
    ssize_t got = ::recv(fd, into, size, 0);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return false;
    into += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

bool write_all_bytes(int fd, const char *from, std::size_t size) {
  while (size > 0) {
    ssize_t put = ::send(fd, from, size, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR)
      continue;
    if (put <= 0)
      return false;
    from += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

} // namespace

std::uint64_t Reply::value() const {
  std::string all = body();
  return all.size() >= 8 ? get64(all.data()) : kNoReply;
}

std::vector<std::string> Reply::strings() const {
  std::vector<std::string> out;
  std::string all = body();
  std::size_t at = 0;
  while (at < all.size()) {
    std::size_t end = all.find('\0', at);
    if (end == std::string::npos)
      end = all.size();
    out.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

std::string u64(std::uint64_t value) {
  std::string out(8, '\0');
  put64(out.data(), value);
  return out;
}

std::string str(std::string_view text) {
  std::string out(text);
  out.push_back('\0');
  return out;
}

std::map<std::string, std::string>
as_map(const std::vector<std::pair<std::string, std::string>> &pairs) {
  return {pairs.begin(), pairs.end()};
}

Client::Client(int fd, int timeout_ms) : fd_(fd) {
  timeval timeout{};
  timeout.tv_sec = timeout_ms / 1000;
  timeout.tv_usec = (timeout_ms % 1000) * 1000;
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

bool Client::send(std::uint64_t operation, std::string_view header_data,
                  std::string_view payload) {
  std::string packet(40, '\0');
  std::memcpy(packet.data(), "CFA6LPAA", 8);
  put64(&packet[8], 40 + header_data.size() + payload.size());
  put64(&packet[16], 40 + header_data.size());
  put64(&packet[24], ++packet_num_);
  put64(&packet[32], operation);
  packet.append(header_data);
  packet.append(payload);
  return send_raw(packet);
}

bool Client::send_raw(std::string_view bytes) {
  return write_all_bytes(fd_, bytes.data(), bytes.size());
}

std::optional<Reply> Client::receive() {
  char raw[40];
  if (!read_all_bytes(fd_, raw, sizeof raw))
    return std::nullopt;
  if (std::memcmp(raw, "CFA6LPAA", 8) != 0)
    return std::nullopt;
  std::uint64_t entire = get64(raw + 8);
  std::uint64_t this_length = get64(raw + 16);
  if (this_length < 40 || entire < this_length || entire > (1ull << 32))
    return std::nullopt;
  Reply reply;
  reply.packet_num = get64(raw + 24);
  reply.operation = get64(raw + 32);
  reply.header_data.resize(this_length - 40);
  reply.payload.resize(entire - this_length);
  if (!read_all_bytes(fd_, reply.header_data.data(),
                      reply.header_data.size()) ||
      !read_all_bytes(fd_, reply.payload.data(), reply.payload.size()))
    return std::nullopt;
  return reply;
}

std::optional<Reply> Client::call(std::uint64_t operation,
                                  std::string_view header_data,
                                  std::string_view payload) {
  if (!send(operation, header_data, payload))
    return std::nullopt;
  return receive();
}

std::uint64_t Client::status_of(std::uint64_t operation,
                                std::string_view header_data,
                                std::string_view payload) {
  auto reply = call(operation, header_data, payload);
  if (!reply || reply->operation != kStatus)
    return kNoReply;
  return reply->value();
}

namespace {

// The status of a reply that should have carried something else.
std::uint64_t status_or_no_reply(const std::optional<Reply> &reply) {
  if (reply && reply->operation == kStatus)
    return reply->value();
  return kNoReply;
}

} // namespace

Result<std::vector<std::pair<std::string, std::string>>>
Client::file_info(std::string_view path) {
  Result<std::vector<std::pair<std::string, std::string>>> result;
  auto reply = call(0x0A, str(path));
  if (!reply || reply->operation != kData) {
    result.status = status_or_no_reply(reply);
    return result;
  }
  std::vector<std::string> strings = reply->strings();
  for (std::size_t i = 0; i + 1 < strings.size(); i += 2)
    result.value.emplace_back(strings[i], strings[i + 1]);
  return result;
}

Result<std::vector<std::string>> Client::list(std::string_view path) {
  Result<std::vector<std::string>> result;
  auto reply = call(0x03, str(path));
  if (!reply || reply->operation != kData)
    result.status = status_or_no_reply(reply);
  else
    result.value = reply->strings();
  return result;
}

Result<std::uint64_t> Client::open(std::string_view path, std::uint64_t mode) {
  Result<std::uint64_t> result;
  auto reply = call(0x0D, u64(mode) + str(path));
  if (!reply || reply->operation != 0x0E)
    result.status = status_or_no_reply(reply);
  else
    result.value = reply->value();
  return result;
}

Result<std::string> Client::read(std::uint64_t handle, std::uint64_t length) {
  Result<std::string> result;
  auto reply = call(0x0F, u64(handle) + u64(length));
  if (!reply || reply->operation != kData)
    result.status = status_or_no_reply(reply);
  else
    result.value = reply->body();
  return result;
}

Result<std::string> Client::read_all(std::uint64_t handle) {
  Result<std::string> result;
  for (;;) {
    Result<std::string> chunk = read(handle, 1 << 16);
    if (!chunk.ok()) {
      result.status = chunk.status;
      return result;
    }
    if (chunk.value.empty())
      return result;
    result.value += chunk.value;
  }
}

std::uint64_t Client::write(std::uint64_t handle, std::string_view data) {
  return status_of(0x10, u64(handle), data);
}

std::uint64_t Client::seek(std::uint64_t handle, std::uint64_t whence,
                           std::int64_t offset) {
  return status_of(0x11, u64(handle) + u64(whence) +
                             u64(static_cast<std::uint64_t>(offset)));
}

Result<std::uint64_t> Client::tell(std::uint64_t handle) {
  Result<std::uint64_t> result;
  auto reply = call(0x12, u64(handle));
  if (!reply || reply->operation != 0x13)
    result.status = status_or_no_reply(reply);
  else
    result.value = reply->value();
  return result;
}

std::uint64_t Client::close(std::uint64_t handle) {
  return status_of(0x14, u64(handle));
}

std::uint64_t Client::remove(std::string_view path) {
  return status_of(0x08, str(path));
}

std::uint64_t Client::make_dir(std::string_view path) {
  return status_of(0x09, str(path));
}

std::uint64_t Client::rename(std::string_view from, std::string_view to) {
  return status_of(0x18, str(from) + str(to));
}

Result<std::string> Client::get(std::string_view path) {
  Result<std::string> result;
  Result<std::uint64_t> opened = open(path, 1);
  if (!opened.ok()) {
    result.status = opened.status;
    return result;
  }
  result = read_all(opened.value);
  std::uint64_t closed = close(opened.value);
  if (result.ok())
    result.status = closed;
  return result;
}

std::uint64_t Client::put(std::string_view path, std::string_view data) {
  Result<std::uint64_t> opened = open(path, 3);
  if (!opened.ok())
    return opened.status;
  std::uint64_t written = write(opened.value, data);
  std::uint64_t closed = close(opened.value);
  return written != 0 ? written : closed;
}

} // namespace lumafex_vdevice_afc_test
