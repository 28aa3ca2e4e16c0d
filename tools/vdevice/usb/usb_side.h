// SPDX-License-Identifier: LGPL-2.1-or-later
// The USB side of the virtual device (--usb-testbed): phones in recovery
// or DFU mode on a USB bus where libusb, and so libirecovery, finds them,
// and the way a phone moves between its modes:
//
// - EnterRecovery: the device leaves usbmux, and a moment later a
//   recovery-mode device with the phone's CPID, BDID and ECID appears on
//   USB, with auto-boot off in iBoot's saved environment;
// - "reboot": it leaves the bus, and a moment later comes back in normal
//   mode over usbmux (the same UDID) if the saved auto-boot is "true",
//   else in recovery mode again at a new address;
// - commands attach and detach recovery- and DFU-mode devices directly,
//   and read the log of every command the recovery-mode devices received
//   (all of them, or one ECID's);
// - and once serve_phones() is called, every phone on a cable that is
//   attached is on the bus in normal mode (phone_usb_device.h), its
//   services reached through the mux protocol; detached, it is unplugged.
#ifndef LUMAFEX_VDEVICE_USB_USB_SIDE_H
#define LUMAFEX_VDEVICE_USB_USB_SIDE_H

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chip_identity.h"
#include "delayed_actions.h"
#include "device_model.h"
#include "phone_usb_device.h"
#include "restore_device.h"
#include "runtime.h"
#include "usb_bus.h"

namespace lumafex_vdevice {

// Who a phone is outside normal mode.
struct PhoneIdentity {
  usb::ChipIdentity chip;
  std::string serial_number; // shown by iBoot (SRNM)
};

// How long a phone takes to show up in its next mode (a real one takes
// seconds): long enough for hosts to have heard it leave before it is
// back. And how long after "reboot" it drops off the bus, once the
// command has been acknowledged.
constexpr std::chrono::milliseconds kRestartTime(250);
constexpr std::chrono::milliseconds kResetTime(10);
// How long a phone in normal mode that leaves the bus waits at most for
// the host to take what it sent last (a host that reads nothing more
// does not keep it).
constexpr std::chrono::milliseconds kLastWordsTime(500);

class UsbSide final : public RecoveryObserver, public LinkObserver {
public:
  // `phones[i]` is who `model.at(i)` is outside normal mode; devices
  // attached by command are phones[0]'s chip unless they name one.
  UsbSide(std::unique_ptr<usb::UsbBus> bus, DeviceModel &model,
          std::vector<PhoneIdentity> phones);
  ~UsbSide();
  UsbSide(const UsbSide &) = delete;
  UsbSide &operator=(const UsbSide &) = delete;

  std::vector<std::pair<std::string, std::string>> host_environment() const;

  void entered_recovery(Device &device) override;

  // From now on an attached phone is on the bus in normal mode, served by
  // `runtime` (whose model must be this object's). Set it as the model's
  // link observer too.
  void serve_phones(Runtime &runtime);
  bool link_up(Device &device) override;
  void link_down(Device &device) override;
  // The bus address of the phone's normal-mode device, while plugged.
  std::optional<int> normal_mode_address(Device &device);

  // usb-attach recovery|dfu [CPID:BDID[:ECID]], usb-detach, usb-commands
  // [ECID]: the reply line ("ok ..." or "error: ...").
  std::string run_command(const std::vector<std::string> &words);

  // Cancels restarts under way and unplugs every device; nothing moves
  // afterwards.
  void shut_down();

private:
  // iBoot's saved environment, which outlives each appearance on the bus.
  struct Nvram {
    std::mutex mutex;
    usb::Environment saved;
  };
  struct Phone {
    Device *owner = nullptr; // what it comes back as in normal mode
    PhoneIdentity identity;
    std::shared_ptr<Nvram> nvram = std::make_shared<Nvram>();
    std::optional<int> address; // while on the bus
  };

  // Every command the recovery-mode devices received, and every USB
  // request of theirs worth telling (SET_INTERFACE), in order, with the
  // ECID of the device that received it.
  struct CommandLog {
    std::mutex mutex;
    std::vector<std::pair<uint64_t, std::string>> commands;
    std::vector<std::pair<uint64_t, std::string>> requests;
  };

  bool plug_locked(uint64_t id, Phone &phone, usb::RestoreMode mode,
                   std::string *error);
  void leave_bus(uint64_t id);
  void restart(uint64_t id);
  std::string attach_command(const std::vector<std::string> &words);
  std::string commands_reply(const std::vector<std::string> &words);
  std::string requests_reply(const std::vector<std::string> &words);
  static std::string
  log_reply(const std::vector<std::string> &words,
            const std::vector<std::pair<uint64_t, std::string>> &entries);

  std::unique_ptr<usb::UsbBus> bus_;
  DeviceModel &model_;
  const std::vector<PhoneIdentity> identities_;
  // Shared with the devices' hooks, which the bus's thread may still run
  // while this object goes away; the actions themselves run only until
  // shut_down() has stopped them.
  std::shared_ptr<usb::DelayedActions> later_ =
      std::make_shared<usb::DelayedActions>();
  std::shared_ptr<CommandLog> log_ = std::make_shared<CommandLog>();

  // Guards the phones and the bus; never taken on the bus's own thread,
  // which only logs and schedules.
  std::mutex mutex_;
  bool shut_down_ = false;
  uint64_t next_id_ = 1;
  std::map<uint64_t, Phone> phones_;

  // The phones in normal mode on the bus, by their device.
  struct NormalModePhone {
    std::shared_ptr<usb::PhoneUsbDevice> function;
    int address = 0;
  };
  std::unique_ptr<Runtime> runtime_; // the phones' services
  LinkTiming link_;
  std::map<Device *, NormalModePhone> normal_mode_;
};

} // namespace lumafex_vdevice

#endif
