// SPDX-License-Identifier: LGPL-2.1-or-later
// The profiles a phone holds, which hosts list, install and remove:
// configuration profiles through com.apple.mobile.MCInstall and
// provisioning profiles through com.apple.misagent. A stock phone has
// neither. The devices of a run share them, as they share their apps.
//
// MCInstall takes a plist ({RequestType}) and answers {Status:
// Acknowledged, ...} or {Status: Error, ErrorChain: [...]}: GetProfileList
// (OrderedIdentifiers, ProfileManifest, ProfileMetadata), InstallProfile
// (Payload: the profile's plist), RemoveProfile (ProfileIdentifier: a
// plist naming its PayloadIdentifier), HelloHostIdentifier, Flush and
// GetCloudConfiguration. misagent takes {MessageType, ProfileType:
// Provisioning} and answers {Status: 0, ...}: Copy and CopyAll (Payload:
// the profiles' data), Install (Profile) and Remove (ProfileID).
#ifndef LUMAFEX_VDEVICE_SERVICES_PROFILES_H
#define LUMAFEX_VDEVICE_SERVICES_PROFILES_H

#include <mutex>
#include <string>
#include <vector>

#include "plist_value.h"

namespace lumafex_vdevice {

struct ConfigurationProfile {
  std::string identifier; // PayloadIdentifier
  plist::Value payload;   // the profile as installed
};

class ProfileStore {
public:
  std::vector<ConfigurationProfile> configuration();
  // Adds (or replaces) one; false for a profile without a
  // PayloadIdentifier.
  bool install_configuration(plist::Value payload);
  bool remove_configuration(const std::string &identifier);

  std::vector<std::string> provisioning();
  void install_provisioning(std::string profile);
  // Removes those whose data names `uuid` (a signed profile carries its
  // UUID in the clear).
  void remove_provisioning(const std::string &uuid);

private:
  std::mutex mutex_;
  std::vector<ConfigurationProfile> configuration_;
  std::vector<std::string> provisioning_;
};

// Serve one client each until it closes. Do not close `fd`.
void serve_mcinstall(int fd, ProfileStore &store);
void serve_misagent(int fd, ProfileStore &store);

} // namespace lumafex_vdevice

#endif
