// SPDX-License-Identifier: LGPL-2.1-or-later
#include "crypto.h"

#include <openssl/bio.h>
#include <openssl/encoder.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

namespace lumafex_vdevice {

namespace {

struct BioFree {
  void operator()(BIO *bio) const { BIO_free(bio); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

std::string bio_text(BIO *bio) {
  char *data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return size > 0 ? std::string(data, static_cast<std::size_t>(size))
                  : std::string();
}

Bio bio_from(std::string_view text) {
  if (text.size() > (1u << 20))
    return nullptr;
  return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

bool add_extension(X509 *cert, X509V3_CTX *ctx, int nid, const char *value) {
  X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
  if (!ext)
    return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

} // namespace

PKey generate_rsa_key(int bits) {
  return PKey(EVP_RSA_gen(static_cast<unsigned int>(bits)));
}

std::string public_key_pkcs1_pem(EVP_PKEY *key) {
  OSSL_ENCODER_CTX *ctx = OSSL_ENCODER_CTX_new_for_pkey(
      key, OSSL_KEYMGMT_SELECT_PUBLIC_KEY, "PEM", "type-specific", nullptr);
  if (!ctx)
    return {};
  unsigned char *data = nullptr;
  std::size_t size = 0;
  std::string pem;
  if (OSSL_ENCODER_CTX_get_num_encoders(ctx) > 0 &&
      OSSL_ENCODER_to_data(ctx, &data, &size) == 1)
    pem.assign(reinterpret_cast<char *>(data), size);
  OPENSSL_free(data);
  OSSL_ENCODER_CTX_free(ctx);
  return pem;
}

std::string private_key_pem(EVP_PKEY *key) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0,
                                       nullptr, nullptr) != 1)
    return {};
  return bio_text(bio.get());
}

PKey read_private_key_pem(std::string_view pem) {
  Bio bio = bio_from(pem);
  if (!bio)
    return nullptr;
  return PKey(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

Certificate read_certificate_pem(std::string_view pem) {
  Bio bio = bio_from(pem);
  if (!bio)
    return nullptr;
  return Certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

std::string certificate_pem(X509 *cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1)
    return {};
  return bio_text(bio.get());
}

Certificate make_certificate(EVP_PKEY *subject_key, EVP_PKEY *signer,
                             CertificateRole role, bool with_key_identifier,
                             bool modern_digest) {
  Certificate cert(X509_new());
  if (!cert || X509_set_version(cert.get(), 2) != 1 ||
      ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 0) != 1 ||
      !X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) ||
      !X509_gmtime_adj(X509_getm_notAfter(cert.get()),
                       60L * 60 * 24 * 365 * 10) ||
      X509_set_pubkey(cert.get(), subject_key) != 1)
    return nullptr;

  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  bool ok = true;
  if (role == CertificateRole::authority) {
    ok = add_extension(cert.get(), &ctx, NID_basic_constraints,
                       "critical,CA:TRUE");
  } else {
    ok = add_extension(cert.get(), &ctx, NID_basic_constraints,
                       "critical,CA:FALSE") &&
         add_extension(cert.get(), &ctx, NID_key_usage,
                       "critical,digitalSignature,keyEncipherment");
  }
  if (ok && with_key_identifier)
    ok = add_extension(cert.get(), &ctx, NID_subject_key_identifier, "hash");
  if (!ok)
    return nullptr;
  const EVP_MD *digest = modern_digest ? EVP_sha256() : EVP_sha1();
  if (X509_sign(cert.get(), signer, digest) <= 0)
    return nullptr;
  return cert;
}

std::string random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()),
                              static_cast<int>(count)) != 1)
    return {};
  return bytes;
}

std::string random_uuid() {
  static const char digits[] = "0123456789ABCDEF";
  std::string bytes = random_bytes(16);
  if (bytes.size() != 16)
    return {};
  std::string text;
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10)
      text += '-';
    auto b = static_cast<unsigned char>(bytes[i]);
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

} // namespace lumafex_vdevice
