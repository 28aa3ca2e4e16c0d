// SPDX-License-Identifier: LGPL-2.1-or-later
// A device's own RSA key, made when first needed (many devices never pair),
// and the TLS context built on it.
#ifndef LUMAFEX_VDEVICE_DEVICE_KEYS_H
#define LUMAFEX_VDEVICE_DEVICE_KEYS_H

#include <functional>
#include <mutex>
#include <string>

#include <openssl/ssl.h>

#include "crypto.h"

namespace lumafex_vdevice {

class DeviceKeys {
public:
  // `stored_pem` is a key kept from an earlier run (empty if none);
  // `on_new_key` is told the PEM of a key made here, so it can be kept.
  DeviceKeys(std::string stored_pem,
             std::function<void(const std::string &pem)> on_new_key);
  ~DeviceKeys();
  DeviceKeys(const DeviceKeys &) = delete;
  DeviceKeys &operator=(const DeviceKeys &) = delete;

  // Null only if OpenSSL cannot make a key. The key lives as long as this.
  EVP_PKEY *key();
  // DevicePublicKey as lockdown hands it out (PKCS#1 PEM); empty on failure.
  std::string public_key_pem();
  // The server side of session TLS; null on failure.
  SSL_CTX *tls_context();

private:
  EVP_PKEY *key_locked();

  std::mutex mutex_;
  std::string stored_pem_;
  std::function<void(const std::string &)> on_new_key_;
  PKey key_;
  std::string public_pem_;
  SSL_CTX *tls_ = nullptr;
};

} // namespace lumafex_vdevice

#endif
