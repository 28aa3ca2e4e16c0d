// SPDX-License-Identifier: LGPL-2.1-or-later
// Session TLS on a lockdown connection: the device is the server, as a real
// one is, presenting the device certificate of the session's pairing and
// taking only a host certificate of that pairing; after StopSession the
// same stream is plain again.
#ifndef LUMAFEX_VDEVICE_TLS_H
#define LUMAFEX_VDEVICE_TLS_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <openssl/ssl.h>

#include "crypto.h"
#include "device_model.h"
#include "net/socket_io.h"

namespace lumafex_vdevice {

// A server context on `key` with a self-signed certificate, for when the
// pairing has none. Hosts do not verify the device; old ones speak only
// TLS 1.0 with SHA-1, so the floor is low. The ceiling is TLS 1.2, where a
// refused host certificate fails the handshake itself, as hosts see it
// fail with phones. The caller frees it with SSL_CTX_free. Null on failure.
SSL_CTX *make_server_tls_context(EVP_PKEY *key);

// The certificates of the pairing a session was started under, read:
// `device` is null and `hosts` empty when the device no longer has them.
struct SessionCertificates {
  Certificate device;
  std::vector<Certificate> hosts; // the root and the host certificate
};
SessionCertificates
read_session_certificates(const std::optional<PairingCertificates> &pem);

// A connected stream socket that is plain or wrapped in TLS. Does not own
// the descriptor.
class Channel {
public:
  explicit Channel(int fd) : fd_(fd) {}
  ~Channel();
  Channel(const Channel &) = delete;
  Channel &operator=(const Channel &) = delete;

  IoResult read_exact(void *buffer, std::size_t size);
  // Reads what has come, up to `size` bytes, waiting for at least one;
  // `*got` says how many.
  IoResult read_some(void *buffer, std::size_t size, std::size_t *got);
  // Waits up to `timeout_ms` (negative: for ever) for the next bytes of a
  // message, counting what TLS already holds; false when none came.
  bool wait_for_data(int timeout_ms);
  IoResult write_all(const void *buffer, std::size_t size);

  // Runs the server handshake on `context`, with the pairing's device
  // certificate (which carries `key`) when there is one, and takes the
  // host's certificate only if it is one of `certificates.hosts`. False
  // leaves the channel unusable.
  bool start_tls(SSL_CTX *context, EVP_PKEY *key,
                 const SessionCertificates &certificates);
  // Ends TLS after the last encrypted reply: takes the host's close_notify
  // off the stream if it sent one (hosts do not wait for ours) and drops
  // the TLS state without writing anything. False if the stream is broken.
  bool stop_tls();
  // The protocol version the handshake settled on ("TLSv1.2"), "" in the
  // clear.
  std::string tls_version() const;

private:
  int fd_;
  SSL *ssl_ = nullptr;
};

} // namespace lumafex_vdevice

#endif
