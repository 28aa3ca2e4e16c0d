// SPDX-License-Identifier: LGPL-2.1-or-later
// The OpenSSL pieces of pairing: RSA keys, PEM forms and the X.509
// certificates a host and a device exchange.
#ifndef LUMAFEX_VDEVICE_CRYPTO_H
#define LUMAFEX_VDEVICE_CRYPTO_H

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace lumafex_vdevice {

struct PKeyFree {
  void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct X509Free {
  void operator()(X509 *cert) const { X509_free(cert); }
};
using PKey = std::unique_ptr<EVP_PKEY, PKeyFree>;
using Certificate = std::unique_ptr<X509, X509Free>;

// A fresh RSA key (e = 65537); null if OpenSSL fails.
PKey generate_rsa_key(int bits);

// "-----BEGIN RSA PUBLIC KEY-----" (PKCS#1), the only form libimobiledevice
// reads as DevicePublicKey.
std::string public_key_pkcs1_pem(EVP_PKEY *key);
// "-----BEGIN PRIVATE KEY-----" (PKCS#8), as hosts store their keys.
std::string private_key_pem(EVP_PKEY *key);
PKey read_private_key_pem(std::string_view pem);

Certificate read_certificate_pem(std::string_view pem);
std::string certificate_pem(X509 *cert);

enum class CertificateRole {
  authority, // CA:TRUE
  endpoint,  // CA:FALSE with digitalSignature and keyEncipherment
};

// A version-3 certificate as pairing makes them: serial 0, empty subject
// and issuer, ten years of validity, signed with `signer` (SHA-1 unless
// `modern_digest`, which the device's own TLS certificate uses).
Certificate make_certificate(EVP_PKEY *subject_key, EVP_PKEY *signer,
                             CertificateRole role, bool with_key_identifier,
                             bool modern_digest = false);

// Upper-case hex in the 8-4-4-4-12 layout, from random bytes.
std::string random_uuid();
std::string random_bytes(std::size_t count);

} // namespace lumafex_vdevice

#endif
