// SPDX-License-Identifier: LGPL-2.1-or-later
#include "floor.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "measure.h"
#include "output.h"
#include "settings.h"

namespace lumafex_bench {
namespace {

constexpr size_t kHeader = 40;
constexpr size_t kChunk = 131072;
constexpr uint64_t kOpStatus = 0x01;
constexpr uint64_t kOpData = 0x02;
constexpr uint64_t kOpGetFileInfo = 0x0A;
constexpr uint64_t kOpFileRead = 0x0F;
constexpr uint64_t kOpFileWrite = 0x10;
// A typical file-information reply: six key and value pairs.
constexpr size_t kInfoReply = 120;

void put_u64(char *at, uint64_t value) {
  for (int i = 0; i < 8; ++i)
    at[i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

uint64_t get_u64(const char *at) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(at[i]);
  return value;
}

void header(char *at, uint64_t entire, uint64_t this_length, uint64_t number,
            uint64_t operation) {
  std::memcpy(at, "CFA6LPAA", 8);
  put_u64(at + 8, entire);
  put_u64(at + 16, this_length);
  put_u64(at + 24, number);
  put_u64(at + 32, operation);
}

bool read_all(int fd, char *buffer, size_t length) {
  while (length > 0) {
    ssize_t got = recv(fd, buffer, length, MSG_WAITALL);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return false;
    buffer += got;
    length -= static_cast<size_t>(got);
  }
  return true;
}

bool write_all(int fd, iovec *parts, int count) {
  while (count > 0) {
    ssize_t sent = writev(fd, parts, count);
    if (sent < 0 && errno == EINTR)
      continue;
    if (sent <= 0)
      return false;
    size_t left = static_cast<size_t>(sent);
    while (count > 0 && left >= parts->iov_len) {
      left -= parts->iov_len;
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<char *>(parts->iov_base) + left;
      parts->iov_len -= left;
    }
  }
  return true;
}

sockaddr_un address_of(const std::string &path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path)
    throw std::runtime_error("socket path too long: " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

void serve(int fd) {
  static PageBuffer payload(kChunk);
  PageBuffer request(kChunk + 4096);
  char reply_header[kHeader + 8];
  for (;;) {
    if (!read_all(fd, request.data(), kHeader))
      return;
    uint64_t entire = get_u64(request.data() + 8);
    uint64_t number = get_u64(request.data() + 24);
    uint64_t operation = get_u64(request.data() + 32);
    if (entire < kHeader || entire > request.size())
      return;
    if (!read_all(fd, request.data() + kHeader, entire - kHeader))
      return;
    size_t data = 0;
    uint64_t reply_operation = kOpData;
    if (operation == kOpFileRead && entire >= kHeader + 16) {
      data = static_cast<size_t>(get_u64(request.data() + kHeader + 8));
      if (data > kChunk)
        data = kChunk;
    } else if (operation == kOpFileWrite) {
      reply_operation = kOpStatus;
    } else {
      data = kInfoReply;
    }
    size_t header_length = kHeader;
    if (reply_operation == kOpStatus) {
      header_length = kHeader + 8;
      put_u64(reply_header + kHeader, 0);
    }
    header(reply_header, header_length + data, header_length, number,
           reply_operation);
    iovec parts[2] = {{reply_header, header_length}, {payload.data(), data}};
    if (!write_all(fd, parts, data > 0 ? 2 : 1))
      return;
  }
}

} // namespace

FloorServer::FloorServer(const std::string &socket_path)
    : process_({self_path(), "floor-server", socket_path},
               bench_child_options()) {
  wait_until_ready(process_, "the floor server");
}

int run_floor_server(const std::string &socket_path) {
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = address_of(socket_path);
  unlink(socket_path.c_str());
  if (listener < 0 ||
      bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) !=
          0 ||
      listen(listener, 8) != 0) {
    std::perror("floor server");
    return 1;
  }
  std::fprintf(results(), "ready\n");
  std::fflush(results());
  for (;;) {
    pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {listener, POLLIN, 0}};
    if (poll(watched, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    if (watched[0].revents != 0) {
      char line[64];
      ssize_t got = read(STDIN_FILENO, line, sizeof line);
      if (got <= 0 || std::strncmp(line, "quit", 4) == 0)
        break;
    }
    if (watched[1].revents & POLLIN) {
      int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        serve(client);
        close(client);
      }
    }
  }
  close(listener);
  unlink(socket_path.c_str());
  return 0;
}

FloorClient::FloorClient(const std::string &socket_path)
    : reply_(kChunk + 4096), payload_(kChunk) {
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = address_of(socket_path);
  if (fd_ < 0 ||
      connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
    throw std::runtime_error("cannot reach the floor server");
  std::memset(payload_.data(), 0x5a, payload_.size());
}

FloorClient::~FloorClient() {
  if (fd_ >= 0)
    close(fd_);
}

void FloorClient::exchange(size_t request_header, size_t payload,
                           size_t reply_data) {
  iovec parts[2] = {{request_, request_header}, {payload_.data(), payload}};
  if (!write_all(fd_, parts, payload > 0 ? 2 : 1))
    throw std::runtime_error("floor server went away");
  if (!read_all(fd_, reply_.data(), kHeader))
    throw std::runtime_error("floor server went away");
  uint64_t entire = get_u64(reply_.data() + 8);
  if (entire < kHeader || entire > reply_.size() ||
      entire - kHeader < reply_data ||
      !read_all(fd_, reply_.data() + kHeader, entire - kHeader))
    throw std::runtime_error("bad reply from the floor server");
}

double FloorClient::download(long long bytes) {
  const size_t length = kHeader + 16;
  double started = now_seconds();
  uint64_t number = 0;
  for (long long done = 0; done < bytes; done += kChunk) {
    size_t wanted = bytes - done > static_cast<long long>(kChunk)
                        ? kChunk
                        : static_cast<size_t>(bytes - done);
    header(request_, length, length, ++number, kOpFileRead);
    put_u64(request_ + kHeader, 1);
    put_u64(request_ + kHeader + 8, wanted);
    exchange(length, 0, wanted);
  }
  return now_seconds() - started;
}

double FloorClient::upload(long long bytes) {
  const size_t length = kHeader + 8;
  double started = now_seconds();
  uint64_t number = 0;
  for (long long done = 0; done < bytes; done += kChunk) {
    size_t part = bytes - done > static_cast<long long>(kChunk)
                      ? kChunk
                      : static_cast<size_t>(bytes - done);
    header(request_, length + part, length, ++number, kOpFileWrite);
    put_u64(request_ + kHeader, 1);
    exchange(length, part, 0);
  }
  return now_seconds() - started;
}

double FloorClient::round_trips(long long count) {
  static const char path[] = "/t0003/s0042/f0017";
  const size_t length = kHeader + sizeof path;
  std::memcpy(request_ + kHeader, path, sizeof path);
  double started = now_seconds();
  for (long long i = 0; i < count; ++i) {
    header(request_, length, length, static_cast<uint64_t>(i + 1),
           kOpGetFileInfo);
    exchange(length, 0, kInfoReply);
  }
  return now_seconds() - started;
}

} // namespace lumafex_bench
