// SPDX-License-Identifier: LGPL-2.1-or-later
#include "device_keys.h"

#include "tls.h"

namespace lumafex_vdevice {

namespace {
// Devices carry 1024-bit keys. A 2048-bit key can take a second or more to
// make, and the first ReadPairRecord or GetValue waits for it while the
// client gives usbmuxd only five seconds per answer.
constexpr int kDeviceKeyBits = 1024;
} // namespace

DeviceKeys::DeviceKeys(std::string stored_pem,
                       std::function<void(const std::string &)> on_new_key)
    : stored_pem_(std::move(stored_pem)), on_new_key_(std::move(on_new_key)) {}

DeviceKeys::~DeviceKeys() { SSL_CTX_free(tls_); }

EVP_PKEY *DeviceKeys::key_locked() {
  if (key_)
    return key_.get();
  if (!stored_pem_.empty())
    key_ = read_private_key_pem(stored_pem_);
  if (!key_) {
    key_ = generate_rsa_key(kDeviceKeyBits);
    if (key_ && on_new_key_)
      on_new_key_(private_key_pem(key_.get()));
  }
  return key_.get();
}

EVP_PKEY *DeviceKeys::key() {
  std::lock_guard<std::mutex> lock(mutex_);
  return key_locked();
}

std::string DeviceKeys::public_key_pem() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (public_pem_.empty()) {
    if (EVP_PKEY *key = key_locked())
      public_pem_ = public_key_pkcs1_pem(key);
  }
  return public_pem_;
}

SSL_CTX *DeviceKeys::tls_context() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!tls_) {
    if (EVP_PKEY *key = key_locked())
      tls_ = make_server_tls_context(key);
  }
  return tls_;
}

} // namespace lumafex_vdevice
