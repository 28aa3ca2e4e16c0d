// SPDX-License-Identifier: LGPL-2.1-or-later
#include "afc_fixture.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace lumafex_vdevice_afc_test {

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "afc-test-XXXXXX");
  // mkdtemp writes the chosen name over the X's in the string itself, so pattern holds the real
  // path afterwards.
  if (!::mkdtemp(pattern.data()))
    throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void write_file(const fs::path &path, const std::string &content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string read_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

Connection::Connection(const fs::path &root,
                       const lumafex_vdevice::AfcFaults &faults,
                       const lumafex_vdevice::AfcIdentity &identity)
    : faults_(faults), identity_(identity) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    throw std::runtime_error("socketpair failed");
  client_fd_ = fds[0];
  client_ = std::make_unique<Client>(client_fd_);
  int server_fd = fds[1];
  server_fd_ = server_fd;
  server_ = std::async(std::launch::async, [server_fd, root, this] {
    lumafex_vdevice::serve_afc(server_fd, root, faults_, identity_);
  });
}

Connection::~Connection() {
  ::shutdown(client_fd_, SHUT_RDWR);
  // The shutdown comes first because it gives the server an end of file to stop on; waiting
  // without it could last for ever. The descriptor is closed only once the thread is done.
  server_.wait();
  ::close(client_fd_);
}

bool Connection::server_finished(int timeout_ms) {
  return server_.wait_for(std::chrono::milliseconds(timeout_ms)) ==
         std::future_status::ready;
}

bool Connection::peer_closed() {
  pollfd wait{client_fd_, POLLIN, 0};
  if (::poll(&wait, 1, 10000) != 1)
    return false;
  // A server that hangs up with requests still unread resets the link.
  char byte;
  // poll has reported the socket ready, and MSG_DONTWAIT keeps this from blocking. Zero bytes
  // means end of file, while a byte received means the server has sent data and the answer is
  // false.
  ssize_t got = ::recv(client_fd_, &byte, 1, MSG_DONTWAIT);
  return got == 0 || (got < 0 && errno == ECONNRESET);
}

void Connection::shut_down_server_side() {
  // Still open: serve_afc closes it only after it has returned.
  ::shutdown(server_fd_, SHUT_RDWR);
}

void AfcTest::SetUp() {
  fs::create_directory(root());
  fs::create_directory(outside());
  write_file(outside() / "secret", "outside-secret");
  connection_ = std::make_unique<Connection>(root());
}

void AfcTest::reconnect(const lumafex_vdevice::AfcFaults &faults,
                        const lumafex_vdevice::AfcIdentity &identity) {
  connection_.reset();
  connection_ = std::make_unique<Connection>(root(), faults, identity);
}

} // namespace lumafex_vdevice_afc_test
