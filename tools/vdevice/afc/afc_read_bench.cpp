// SPDX-License-Identifier: LGPL-2.1-or-later
// Measures how fast the AFC service hands out a file: a client of its own
// reads a large file over a socket pair in chunks of several sizes and
// prints the rate for each. Not a test; run it by hand:
//   vdevice_afc_read_bench [size-in-MiB (default 1024)] [directory]
#include "afc_protocol.h"
#include "afc_service.h"
#include "net/socket_io.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace lumafex_vdevice;
using namespace lumafex_vdevice::afc;

std::uint64_t packet_num = 0;

bool send_request(int fd, std::uint64_t operation, const std::string &data) {
  std::string packet(kHeaderSize, '\0');
  encode_header(reinterpret_cast<unsigned char *>(packet.data()), operation,
                ++packet_num, data.size(), 0);
  packet += data;
  return write_all(fd, packet.data(), packet.size()) == IoResult::ok;
}

// Reads one reply into `body`, reusing its storage.
bool read_reply(int fd, PacketHeader &header, std::vector<char> &body) {
  unsigned char raw[kHeaderSize];
  if (read_exact(fd, raw, sizeof raw) != IoResult::ok)
    return false;
  header.entire_length = get_u64(raw + 8);
  header.this_length = get_u64(raw + 16);
  header.operation = get_u64(raw + 32);
  std::uint64_t length = header.entire_length - kHeaderSize;
  if (body.size() < length)
    body.resize(length);
  return length == 0 ||
         read_exact(fd, body.data(), static_cast<std::size_t>(length)) ==
             IoResult::ok;
}

std::string u64(std::uint64_t value) {
  std::string out(8, '\0');
  put_u64(reinterpret_cast<unsigned char *>(out.data()), value);
  return out;
}

// One whole-file read at `chunk` bytes a request; returns bytes read.
std::uint64_t read_file_over_afc(int fd, std::uint64_t chunk) {
  PacketHeader header;
  std::vector<char> body;
  if (!send_request(fd, op::kFileOpen, u64(1) + std::string("big\0", 4)) ||
      !read_reply(fd, header, body) || header.operation != op::kFileOpenResult)
    return 0;
  std::uint64_t handle =
      get_u64(reinterpret_cast<unsigned char *>(body.data()));
  std::uint64_t total = 0;
  const std::string request = u64(handle) + u64(chunk);
  for (;;) {
    if (!send_request(fd, op::kFileRead, request) ||
        !read_reply(fd, header, body) || header.operation != op::kData)
      return 0;
    std::uint64_t got = header.entire_length - kHeaderSize;
    if (got == 0)
      break;
    total += got;
  }
  send_request(fd, op::kFileClose, u64(handle));
  read_reply(fd, header, body);
  return total;
}

} // namespace

int main(int argc, char **argv) {
  std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  std::filesystem::path base = argc > 2
                                   ? std::filesystem::path(argv[2])
                                   : std::filesystem::temp_directory_path();
  std::string pattern = (base / "afc-bench-XXXXXX").string();
  if (mib == 0 || !::mkdtemp(pattern.data())) {
    std::fprintf(stderr, "usage: %s [size-in-MiB] [directory]\n", argv[0]);
    return 2;
  }
  std::filesystem::path root = pattern;
  const std::uint64_t size = mib << 20;
  {
    // Real data, not a sparse file, so reads copy what a device would.
    FILE *out = std::fopen((root / "big").c_str(), "wb");
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i)
      block[i] = static_cast<char>(i * 131 + 7);
    for (std::uint64_t i = 0; i < mib && out; ++i)
      std::fwrite(block.data(), 1, block.size(), out);
    if (out)
      std::fclose(out);
  }

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
    return 1;
  AfcFaults faults;
  std::thread server([&] { serve_afc(fds[1], root, faults); });

  read_file_over_afc(fds[0], 1 << 20); // warm the page cache
  std::printf("AFC read of a %llu MiB file over a socket pair\n",
              static_cast<unsigned long long>(mib));
  int status = 0;
  for (std::uint64_t chunk :
       {std::uint64_t{4096}, std::uint64_t{128} << 10, std::uint64_t{1} << 20,
        std::uint64_t{16} << 20}) {
    auto started = std::chrono::steady_clock::now();
    std::uint64_t got = read_file_over_afc(fds[0], chunk);
    std::chrono::duration<double> took =
        std::chrono::steady_clock::now() - started;
    if (got != size)
      status = 1;
    std::printf("  chunk %8llu B: %8.1f MiB/s (%.2f s)%s\n",
                static_cast<unsigned long long>(chunk),
                static_cast<double>(got) / (1 << 20) / took.count(),
                took.count(), got == size ? "" : "  SHORT READ");
  }
  ::shutdown(fds[0], SHUT_RDWR);
  server.join();
  ::close(fds[0]);
  std::filesystem::remove_all(root);
  return status;
}
