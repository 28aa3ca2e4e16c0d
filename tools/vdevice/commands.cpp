// SPDX-License-Identifier: LGPL-2.1-or-later
#include "commands.h"

#include "afc/afc_service.h"

#include <sstream>
#include <string>
#include <vector>

namespace lumafex_vdevice {

std::optional<CommandOutcome> run_command(DeviceModel &model,
                                          PairRecordStore &records,
                                          UsbSide *usb,
                                          const std::string &line) {
  std::istringstream words(line);
  std::string verb, udid, extra;
  if (!(words >> verb))
    return std::nullopt;
  if (verb.rfind("usb-", 0) == 0) {
    if (usb == nullptr)
      return CommandOutcome{"error: " + verb + " needs --usb-testbed"};
    std::vector<std::string> all = {verb};
    for (std::string word; words >> word;)
      all.push_back(word);
    return CommandOutcome{usb->run_command(all)};
  }
  words >> udid;
  if (words >> extra)
    return CommandOutcome{"error: too many arguments"};

  if (verb == "quit") {
    if (!udid.empty())
      return CommandOutcome{"error: quit takes no argument"};
    return CommandOutcome{"ok", true};
  }

  if (verb == "afc-requests") {
    if (!udid.empty())
      return CommandOutcome{"error: afc-requests takes no argument"};
    return CommandOutcome{"afc-requests " +
                          std::to_string(afc_requests_served())};
  }

  if (verb == "services-waiting") {
    if (!udid.empty())
      return CommandOutcome{"error: services-waiting takes no argument"};
    return CommandOutcome{"services-waiting " +
                          std::to_string(model.services_waiting())};
  }

  bool known = verb == "attach" || verb == "detach" || verb == "lock" ||
               verb == "unlock" || verb == "unpair" || verb == "forget" ||
               verb == "forget-keys" || verb == "reboot";
  if (!known)
    return CommandOutcome{
        "error: unknown command '" + verb +
        "' (attach, detach, lock, unlock, reboot, unpair, forget, "
        "forget-keys, "
        "afc-requests, services-waiting, quit, usb-attach, usb-detach, usb-commands, "
        "usb-requests)"};

  std::vector<Device *> targets;
  if (udid.empty()) {
    for (std::size_t i = 0; i < model.size(); ++i)
      targets.push_back(&model.at(i));
  } else if (Device *device = model.find(udid)) {
    targets.push_back(device);
  } else {
    return CommandOutcome{"error: no device with UDID " + udid};
  }

  for (Device *device : targets) {
    if (verb == "attach") {
      if (!model.attach(*device))
        return CommandOutcome{"error: cannot attach " + device->udid()};
    } else if (verb == "detach") {
      model.detach(*device);
    } else if (verb == "lock" || verb == "unlock") {
      model.set_locked(*device, verb == "lock");
    } else if (verb == "reboot") {
      if (!model.reboot(*device))
        return CommandOutcome{"error: cannot attach " + device->udid()};
    } else if (verb == "unpair") {
      // Both sides forget: the state --unpaired starts in.
      model.set_initial_pairing_pending(*device, false);
      model.forget_all(*device);
      records.remove(device->udid());
    } else if (verb == "forget") {
      // Only the device forgets, as a phone reset or erased does: the
      // host's record is stale, and a session with it is refused with
      // InvalidHostID.
      model.forget_all(*device);
    } else if (verb == "forget-keys") {
      // The device still takes the HostIDs but has lost the pairings'
      // certificates: a session starts and its TLS handshake fails.
      model.forget_certificates(*device);
    }
  }
  return CommandOutcome{"ok"};
}

} // namespace lumafex_vdevice
