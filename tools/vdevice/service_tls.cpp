// SPDX-License-Identifier: LGPL-2.1-or-later
#include "service_tls.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "log.h"
#include "net/socket_io.h"
#include "net/unique_fd.h"
#include "tls.h"

namespace lumafex_vdevice {
namespace {

// What a secure service takes: the host certificates of every pairing, and
// the device certificate of one of them to present.
SessionCertificates certificates_of_pairings(Device &device,
                                             DeviceModel &model) {
  SessionCertificates all;
  for (const PairingCertificates &pairing : model.all_certificates(device)) {
    SessionCertificates one = read_session_certificates(pairing);
    if (!all.device)
      all.device = std::move(one.device);
    for (Certificate &host : one.hosts)
      all.hosts.push_back(std::move(host));
  }
  return all;
}

// Carries bytes both ways until either side ends or fails.
void relay(Channel &tls, int tls_fd, int plain_fd) {
  char buffer[64 << 10];
  for (;;) {
    pollfd watched[2] = {{tls_fd, POLLIN, 0}, {plain_fd, POLLIN, 0}};
    // Bytes TLS has already taken off the socket do not show in poll().
    bool from_host = tls.wait_for_data(0);
    if (!from_host) {
      if (::poll(watched, 2, -1) < 0) {
        if (errno == EINTR)
          continue;
        return;
      }
      from_host = watched[0].revents != 0;
    }
    if (from_host) {
      std::size_t got = 0;
      if (tls.read_some(buffer, sizeof buffer, &got) != IoResult::ok ||
          write_all(plain_fd, buffer, got) != IoResult::ok)
        return;
    }
    if (watched[1].revents != 0) {
      ssize_t got = ::read(plain_fd, buffer, sizeof buffer);
      if (got <= 0 ||
          tls.write_all(buffer, static_cast<std::size_t>(got)) != IoResult::ok)
        return;
    }
  }
}

} // namespace

void serve_through_tls(int fd, Device &device, DeviceModel &model, bool silent,
                       const std::function<void(int plain_fd)> &serve) {
  if (silent) {
    // Whatever the host sends is taken and nothing answers it.
    char sink[256];
    while (::read(fd, sink, sizeof sink) > 0) {
    }
    return;
  }
  SessionCertificates certificates = certificates_of_pairings(device, model);
  Channel tls(fd);
  if (!tls.start_tls(device.keys().tls_context(), device.keys().key(),
                     certificates)) {
    log_line("service " + device.udid() + ": TLS handshake failed");
    return;
  }
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    return;
  UniqueFd service_end(ends[0]);
  UniqueFd relay_end(ends[1]);
  std::thread service([&] {
    serve(service_end.get());
    ::shutdown(service_end.get(), SHUT_RDWR);
  });
  relay(tls, fd, relay_end.get());
  // The service sees the end of its stream and finishes.
  ::shutdown(relay_end.get(), SHUT_RDWR);
  service.join();
}

} // namespace lumafex_vdevice
