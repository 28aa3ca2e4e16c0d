// SPDX-License-Identifier: LGPL-2.1-or-later
#include "tls.h"

#include <cerrno>
#include <climits>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>

#include "crypto.h"
#include "net/freeze.h"

namespace lumafex_vdevice {

namespace {

// Where a connection's SessionCertificates hang during its handshake.
int certificates_index() {
  // Registered once, on the first call: each SSL_get_ex_new_index() gives out a new slot, and
  // start_tls() and the verify callback must use the same one.
  static const int index =
      SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// Hosts present self-signed or root-signed certificates nobody else vouches
// for, so OpenSSL's own verdict is set aside: what counts is that the
// certificate is one the pairing holds.
int accept_paired_host(int /*preverified*/, X509_STORE_CTX *store) {
  // Only the host's own certificate, at depth 0, decides; whatever OpenSSL finds about issuers
  // above it is passed over.
  if (X509_STORE_CTX_get_error_depth(store) > 0)
    return 1;
  auto *ssl = static_cast<SSL *>(
      X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  const auto *certificates = static_cast<const SessionCertificates *>(
      ssl ? SSL_get_ex_data(ssl, certificates_index()) : nullptr);
  X509 *presented = X509_STORE_CTX_get_current_cert(store);
  if (!certificates || !presented)
    return 0;
  // With no host certificates nothing matches, so a session whose pairing is gone refuses the
  // host.
  for (const Certificate &host : certificates->hosts)
    if (X509_cmp(host.get(), presented) == 0)
      return 1;
  return 0;
}

} // namespace

SessionCertificates
read_session_certificates(const std::optional<PairingCertificates> &pem) {
  SessionCertificates certificates;
  if (!pem)
    return certificates;
  certificates.device = read_certificate_pem(pem->device);
  // A text that cannot be read is left out without failing the other, so `hosts` ends up with
  // none, one or two entries.
  for (const std::string *text : {&pem->root, &pem->host})
    if (Certificate host = read_certificate_pem(*text))
      certificates.hosts.push_back(std::move(host));
  return certificates;
}

SSL_CTX *make_server_tls_context(EVP_PKEY *key) {
  Certificate cert = make_certificate(key, key, CertificateRole::endpoint, true,
                                      /*modern_digest=*/true);
  if (!cert)
    return nullptr;
  SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx)
    return nullptr;
  // Set before the certificate is loaded, because OpenSSL checks a certificate against the level
  // as it takes it.
  SSL_CTX_set_security_level(ctx, 0);
  // The context takes its own references, so `cert` may be released on return and the caller still
  // owns `key`.
  bool ok = SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION) == 1 &&
            SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION) == 1 &&
            SSL_CTX_set_cipher_list(ctx, "ALL:@SECLEVEL=0") == 1 &&
            SSL_CTX_use_certificate(ctx, cert.get()) == 1 &&
            SSL_CTX_use_PrivateKey(ctx, key) == 1;
  if (!ok) {
    SSL_CTX_free(ctx);
    return nullptr;
  }
  // The callback runs only when a certificate is presented; the second flag is what fails a host
  // that sends none.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                     accept_paired_host);
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
  // Tickets would be extra records the host has to read past; a lockdown
  // session is never resumed.
  SSL_CTX_set_num_tickets(ctx, 0);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  return ctx;
}

Channel::~Channel() { SSL_free(ssl_); }

IoResult Channel::read_exact(void *buffer, std::size_t size) {
  if (!ssl_)
    return lumafex_vdevice::read_exact(fd_, buffer, size);
  auto *at = static_cast<char *>(buffer);
  while (size > 0) {
    int chunk = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    ERR_clear_error(); // SSL_get_error looks at this thread's queue
    int got = SSL_read(ssl_, at, chunk);
    if (got <= 0) {
      int error = SSL_get_error(ssl_, got);
      // Closed is also the answer when the stream ends partway through the request; the bytes
      // already stored are not counted for the caller.
      if (error == SSL_ERROR_ZERO_RETURN ||
          (error == SSL_ERROR_SYSCALL && (got == 0 || errno == ECONNRESET)))
        return IoResult::closed;
      return IoResult::error;
    }
    at += got;
    size -= static_cast<std::size_t>(got);
  }
  return IoResult::ok;
}

IoResult Channel::read_some(void *buffer, std::size_t size, std::size_t *got) {
  *got = 0;
  if (!ssl_) {
    ssize_t n;
    do {
      n = ::read(fd_, buffer, size);
    } while (n < 0 && errno == EINTR);
    if (n <= 0)
      return n == 0 || errno == ECONNRESET ? IoResult::closed : IoResult::error;
    *got = static_cast<std::size_t>(n);
    return IoResult::ok;
  }
  int chunk = size > INT_MAX ? INT_MAX : static_cast<int>(size);
  ERR_clear_error();
  // One call returns at most the rest of one TLS record, so fewer bytes than asked for is normal
  // here.
  int n = SSL_read(ssl_, buffer, chunk);
  if (n <= 0) {
    int error = SSL_get_error(ssl_, n);
    if (error == SSL_ERROR_ZERO_RETURN ||
        (error == SSL_ERROR_SYSCALL && (n == 0 || errno == ECONNRESET)))
      return IoResult::closed;
    return IoResult::error;
  }
  *got = static_cast<std::size_t>(n);
  return IoResult::ok;
}

bool Channel::wait_for_data(int timeout_ms) {
  // Bytes already decrypted sit in the SSL object, where poll() cannot see them. Without this
  // check the wait could time out with the rest of a message at hand.
  if (ssl_ && SSL_pending(ssl_) > 0)
    return true;
  pollfd watched{fd_, POLLIN, 0};
  for (;;) {
    int ready = ::poll(&watched, 1, timeout_ms);
    if (ready >= 0)
      return ready > 0; // readable, closed or failed: the read tells which
    // A failed poll answers true as well, so that the read that follows reports the error.
    if (errno != EINTR)
      return true;
  }
}

IoResult Channel::write_all(const void *buffer, std::size_t size) {
  if (!ssl_)
    return lumafex_vdevice::write_all(fd_, buffer, size);
  // TLS writes to the socket itself, past socket_io's wait.
  wait_while_frozen();
  const auto *at = static_cast<const char *>(buffer);
  while (size > 0) {
    int chunk = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    ERR_clear_error();
    int sent = SSL_write(ssl_, at, chunk);
    if (sent <= 0) {
      int error = SSL_get_error(ssl_, sent);
      if (error == SSL_ERROR_SYSCALL && (errno == EPIPE || errno == ECONNRESET))
        return IoResult::closed;
      return IoResult::error;
    }
    at += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return IoResult::ok;
}

bool Channel::start_tls(SSL_CTX *context, EVP_PKEY *key,
                        const SessionCertificates &certificates) {
  if (ssl_ || !context)
    return false;
  wait_while_frozen(); // the handshake's answers do not pass socket_io
  ERR_clear_error();
  ssl_ = SSL_new(context);
  bool ok =
      ssl_ && SSL_set_fd(ssl_, fd_) == 1 &&
      SSL_set_ex_data(ssl_, certificates_index(),
                      const_cast<SessionCertificates *>(&certificates)) == 1;
  // A device certificate that does not carry the device's key is not
  // used; the context's own certificate stands in.
  if (ok && certificates.device && key &&
      X509_check_private_key(certificates.device.get(), key) == 1)
    ok = SSL_use_certificate(ssl_, certificates.device.get()) == 1 &&
         SSL_use_PrivateKey(ssl_, key) == 1;
  ok = ok && SSL_accept(ssl_) == 1;
  if (ssl_)
    SSL_set_ex_data(ssl_, certificates_index(), nullptr);
  if (!ok) {
    SSL_free(ssl_);
    ssl_ = nullptr;
  }
  return ok;
}

std::string Channel::tls_version() const {
  return ssl_ ? SSL_get_version(ssl_) : "";
}

bool Channel::stop_tls() {
  if (!ssl_)
    return true;
  // A plain lockdown message starts with the high byte of its length,
  // which is 0 for anything a device accepts; TLS records start with
  // their content type (alert 21, or application data 23 in TLS 1.3).
  unsigned char first = 0;
  ssize_t peeked;
  do {
    // Peeking leaves the byte in the stream for whoever reads next. On a blocking socket this
    // waits until the host sends something or closes.
    peeked = ::recv(fd_, &first, 1, MSG_PEEK);
  } while (peeked < 0 && errno == EINTR);
  bool ok = true;
  // A first byte of 21 lets SSL_read() consume the alert, and a close_notify gives true.
  // Application data (23) gives a positive count and so false. A first byte of 0 skips this branch
  // and stays unread for the next plain message.
  if (peeked == 1 && first >= 21 && first <= 23) {
    char scratch[64];
    ERR_clear_error();
    int got = SSL_read(ssl_, scratch, sizeof scratch);
    ok = got <= 0 && SSL_get_error(ssl_, got) == SSL_ERROR_ZERO_RETURN;
  } else if (peeked <= 0) {
    ok = false;
  }
  // SSL_set_fd() does not hand over the descriptor, so freeing the SSL object leaves fd_ open.
  SSL_free(ssl_);
  ssl_ = nullptr;
  return ok;
}

} // namespace lumafex_vdevice
