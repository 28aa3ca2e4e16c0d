// SPDX-License-Identifier: LGPL-2.1-or-later
// Both halves of pairing: the host this process pretends has paired with
// its devices before (so a device can start out paired), and the device's
// check of the certificates a host brings to a Pair request.
#ifndef LUMAFEX_VDEVICE_PAIRING_H
#define LUMAFEX_VDEVICE_PAIRING_H

#include <mutex>
#include <optional>
#include <string>

#include "crypto.h"
#include "device_model.h"
#include "plist_value.h"

namespace lumafex_vdevice {

class HostIdentity {
public:
  HostIdentity();
  const std::string &host_id() const { return host_id_; }
  // Makes the host's keys now (they take a moment); false if OpenSSL fails.
  bool prepare();

  // The record a host keeps after pairing with a device whose key is
  // `device_key`: certificates, the host's private keys, the HostID and
  // the system BUID, as a binary plist. Nullopt if OpenSSL fails.
  std::optional<std::string> make_pair_record(EVP_PKEY *device_key,
                                              const std::string &system_buid,
                                              const std::string &wifi_mac);

private:
  bool ensure_keys_locked();

  std::string host_id_;
  std::mutex mutex_;
  PKey root_key_;
  PKey host_key_;
  Certificate root_cert_;
  std::string root_cert_pem_;
  std::string host_cert_pem_;
};

enum class PairCheck {
  ok,
  missing_host_id,  // no HostID string
  bad_certificates, // missing, unreadable, not for this device or not
                    // signed by the root certificate
};

// Checks the PairRecord dict of a Pair request against the device's key.
PairCheck check_pair_record(const plist::Value &record, EVP_PKEY *device_key);

// The certificates a device keeps from a pair record (a Pair request's, or
// a whole record a host keeps); empty texts for those it lacks.
PairingCertificates certificates_of_record(const plist::Value &record);

} // namespace lumafex_vdevice

#endif
