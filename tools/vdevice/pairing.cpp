// SPDX-License-Identifier: LGPL-2.1-or-later
#include "pairing.h"

#include "plist_codec.h"

namespace lumafex_vdevice {

HostIdentity::HostIdentity() : host_id_(random_uuid()) {}

bool HostIdentity::ensure_keys_locked() {
  if (root_cert_)
    return true;
  // The keys of a host that paired before this process began. Smaller than
  // the 2048 bits libimobiledevice makes, for the same reason as the
  // device's; the device never checks them and TLS runs at level 0.
  PKey root = generate_rsa_key(1024);
  PKey host = generate_rsa_key(1024);
  if (!root || !host)
    return false;
  Certificate root_cert = make_certificate(root.get(), root.get(),
                                           CertificateRole::authority, false);
  Certificate host_cert = make_certificate(host.get(), root.get(),
                                           CertificateRole::endpoint, false);
  if (!root_cert || !host_cert)
    return false;
  root_cert_pem_ = certificate_pem(root_cert.get());
  host_cert_pem_ = certificate_pem(host_cert.get());
  if (root_cert_pem_.empty() || host_cert_pem_.empty())
    return false;
  root_key_ = std::move(root);
  host_key_ = std::move(host);
  root_cert_ = std::move(root_cert);
  return true;
}

bool HostIdentity::prepare() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ensure_keys_locked();
}

std::optional<std::string>
HostIdentity::make_pair_record(EVP_PKEY *device_key,
                               const std::string &system_buid,
                               const std::string &wifi_mac) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!device_key || !ensure_keys_locked())
    return std::nullopt;
  Certificate device_cert =
      make_certificate(device_key, root_key_.get(), CertificateRole::endpoint,
                       /*with_key_identifier=*/true);
  if (!device_cert)
    return std::nullopt;
  std::string device_pem = certificate_pem(device_cert.get());
  std::string host_private = private_key_pem(host_key_.get());
  std::string root_private = private_key_pem(root_key_.get());
  if (device_pem.empty() || host_private.empty() || root_private.empty())
    return std::nullopt;

  plist::Value record;
  record.set("DeviceCertificate", plist::Value::data(device_pem));
  record.set("HostPrivateKey", plist::Value::data(host_private));
  record.set("HostCertificate", plist::Value::data(host_cert_pem_));
  record.set("RootPrivateKey", plist::Value::data(root_private));
  record.set("RootCertificate", plist::Value::data(root_cert_pem_));
  record.set("SystemBUID", plist::Value::string(system_buid));
  record.set("HostID", plist::Value::string(host_id_));
  record.set("EscrowBag", plist::Value::data(random_bytes(32)));
  record.set("WiFiMACAddress", plist::Value::string(wifi_mac));
  // usbmuxd hands back what the host saved, a binary plist.
  return plist::write(record, plist::Format::binary);
}

namespace {

Certificate certificate_in(const plist::Value &record, const char *key) {
  const plist::Value *value = record.find(key);
  if (!value || !value->is(plist::Type::data))
    return nullptr;
  return read_certificate_pem(value->text());
}

} // namespace

PairingCertificates certificates_of_record(const plist::Value &record) {
  auto text = [&](const char *key) {
    const plist::Value *value = record.find(key);
    return value && value->is(plist::Type::data) ? value->text()
                                                 : std::string();
  };
  return {text("DeviceCertificate"), text("HostCertificate"),
          text("RootCertificate")};
}

PairCheck check_pair_record(const plist::Value &record, EVP_PKEY *device_key) {
  const std::string *host_id = record.find_string("HostID");
  if (!host_id || host_id->empty())
    return PairCheck::missing_host_id;
  Certificate device = certificate_in(record, "DeviceCertificate");
  Certificate host = certificate_in(record, "HostCertificate");
  Certificate root = certificate_in(record, "RootCertificate");
  if (!device || !host || !root || !device_key)
    return PairCheck::bad_certificates;
  EVP_PKEY *root_key = X509_get0_pubkey(root.get());
  EVP_PKEY *device_cert_key = X509_get0_pubkey(device.get());
  if (!root_key || !device_cert_key ||
      EVP_PKEY_eq(device_cert_key, device_key) != 1 ||
      X509_verify(device.get(), root_key) != 1 ||
      X509_verify(host.get(), root_key) != 1)
    return PairCheck::bad_certificates;
  return PairCheck::ok;
}

} // namespace lumafex_vdevice
