// SPDX-License-Identifier: LGPL-2.1-or-later
// The simulated devices and everything about them that changes while the
// program runs: attached or not, locked or not, which hosts they trust, the
// connections they have open and the service ports they have handed out.
// One lock guards all of it; every operation under it is short.
#ifndef LUMAFEX_VDEVICE_DEVICE_MODEL_H
#define LUMAFEX_VDEVICE_DEVICE_MODEL_H

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "device_keys.h"
#include "plist_value.h"
#include "trust_dialog.h"

namespace lumafex_vdevice {

enum class LinkType { usb, network };

using Ipv4Address = std::array<uint8_t, 4>;

// The certificates of one pairing, as PEM text: the device certificate the
// host made for this device (its TLS certificate in a session) and the
// host's own two, one of which the host presents in TLS.
struct PairingCertificates {
  std::string device;
  std::string host;
  std::string root;
};

using PairingCertificatesByHost = std::map<std::string, PairingCertificates>;

struct DeviceSetup {
  std::string udid;
  LinkType link = LinkType::usb;
  // A passcode is set; the screen is unlocked unless `locked`.
  bool passcode = false;
  bool locked = false; // screen locked (implies a passcode)
  // Not unlocked since it started (implies a passcode): sessions start,
  // services do not.
  bool locked_since_boot = false;
  plist::Value values; // the default lockdown domain
  std::vector<std::string> trusted_hosts;
  PairingCertificatesByHost certificates; // of the trusted hosts, by HostID
  std::string stored_key_pem;             // the device key of an earlier run
  // Starts out paired with the host this process stands for: its pair
  // record is made when a client first asks for it.
  bool initial_pairing_pending = false;
};

// What the usbmux protocol tells clients about an attached device.
struct DeviceSnapshot {
  std::string udid;
  uint32_t device_id = 0;
  LinkType link = LinkType::usb;
  Ipv4Address address{};
  std::string wifi_address; // the MAC a Wi-Fi device's service name has
};

enum class DeviceEventKind { attached, detached, paired };

struct DeviceEvent {
  DeviceEventKind kind;
  DeviceSnapshot device;
};

// A usbmux Listen connection. deliver() is called with the model's lock
// held and must only queue the event.
class DeviceEventSink {
public:
  virtual void deliver(const DeviceEvent &event) = 0;

protected:
  ~DeviceEventSink() = default;
};

class Device;

// Opens and closes what a device needs outside the model when it comes
// and goes (the TCP listeners of a Wi-Fi device, the USB device of a
// phone on a cable). Called without the model's lock: for a network
// device before it is attached and after it is detached (link_up's answer
// counts only there); for a USB one after it is attached, so that whatever
// a host opens on it as soon as it appears finds it attached, and before
// it is detached, so that it drops off the cable before its connections
// end.
class LinkObserver {
public:
  virtual bool link_up(Device &device) = 0;
  virtual void link_down(Device &device) = 0;

protected:
  ~LinkObserver() = default;
};

// Told that a device asked to restart in recovery mode has left usbmux;
// what it does next (on a USB bus) is the observer's to play. Called
// without the model's lock.
class RecoveryObserver {
public:
  virtual void entered_recovery(Device &device) = 0;

protected:
  ~RecoveryObserver() = default;
};

// Told the device-side state worth keeping between runs.
using DeviceMemorySaver =
    std::function<void(const std::string &udid, const std::string &key_pem,
                       const std::vector<std::string> &trusted_hosts,
                       const PairingCertificatesByHost &certificates)>;

class Device {
public:
  // `on_new_key` is told the PEM of a device key made on demand.
  Device(DeviceSetup setup, std::size_t index,
         std::function<void(Device &, const std::string &)> on_new_key);

  const std::string &udid() const { return udid_; }
  LinkType link() const { return link_; }
  std::size_t index() const { return index_; }
  // The default lockdown domain, without the values that change
  // (PasswordProtected) or are made on demand (DevicePublicKey).
  const plist::Value &values() const { return values_; }
  DeviceKeys &keys() { return keys_; }

private:
  friend class DeviceModel;

  const std::string udid_;
  const LinkType link_;
  const std::size_t index_;
  const plist::Value values_;
  std::function<void(Device &, const std::string &)> on_new_key_;
  DeviceKeys keys_;

  // Guarded by the model's lock.
  bool attached_ = false;
  bool passcode_ = false;
  bool locked_ = false; // the screen, with the passcode
  bool locked_since_boot_ = false;
  std::string name_;
  uint32_t device_id_ = 0;
  Ipv4Address address_{};
  std::string key_pem_;
  std::vector<std::string> trusted_;
  PairingCertificatesByHost certificates_;
  std::set<int> connections_;
  std::map<uint16_t, std::string> services_; // port -> service name
  bool initial_pairing_pending_ = false;
  TrustDialog trust_dialog_;
  std::string untrusted_host_buid_;
};

class DeviceModel {
public:
  // Every device starts detached.
  DeviceModel(std::vector<DeviceSetup> setups, DeviceMemorySaver saver);

  void set_link_observer(LinkObserver *observer) { observer_ = observer; }
  void set_recovery_observer(RecoveryObserver *observer) {
    recovery_observer_ = observer;
  }

  std::size_t size() const { return devices_.size(); }
  Device &at(std::size_t index) { return *devices_[index]; }
  Device *find(const std::string &udid);
  Device *find_attached(uint32_t device_id);

  // Attach gives the device a new DeviceID, as replugging does. Both are
  // no-ops when already in that state; attach fails only when a Wi-Fi
  // device cannot open its listeners.
  bool attach(Device &device);
  void detach(Device &device);
  bool attached(Device &device);
  // EnterRecovery: the device detaches, and the recovery observer, if
  // there is one, is told.
  void enter_recovery(Device &device);
  // Detaches everything and refuses new connections from now on.
  void shut_down();

  std::vector<DeviceSnapshot> attached_devices();
  std::optional<DeviceSnapshot> snapshot(Device &device);
  void set_address(Device &device, const Ipv4Address &address);

  // Registers the sink and returns the devices attached at that moment,
  // so it sees each later event exactly once.
  std::vector<DeviceSnapshot> subscribe(DeviceEventSink *sink);
  void unsubscribe(DeviceEventSink *sink);
  // A host saved a pair record for this attached device.
  void announce_paired(uint32_t device_id, const std::string &udid);

  // Locked with its passcode: the screen locked after the first unlock,
  // or not unlocked since the device started. What PasswordProtected says.
  bool locked(Device &device);
  // Locking sets a passcode if there was none (a lock without one protects
  // nothing). Unlocking also ends the state the device starts in after a
  // restart; the passcode stays.
  void set_locked(Device &device, bool locked);
  // Before the first unlock after a restart a phone with a passcode starts
  // sessions but refuses services.
  bool locked_since_boot(Device &device);
  // A restart: the device detaches and comes back (with a new DeviceID);
  // one with a passcode is then locked until its passcode is entered, one
  // without is usable at once. True unless it cannot attach again.
  bool reboot(Device &device);

  // The name the user gave the device: DeviceName of the default domain
  // until a host sets another, which lasts for the run.
  std::string device_name(Device &device);
  void set_device_name(Device &device, std::string name);

  bool trusts(Device &device, const std::string &host_id);
  // Trusts `host_id` with the certificates of its pairing (replacing any
  // it had).
  void trust(Device &device, const std::string &host_id,
             const PairingCertificates &certificates);
  std::optional<PairingCertificates>
  certificates_of(Device &device, const std::string &host_id);
  // Those of every host the device trusts.
  std::vector<PairingCertificates> all_certificates(Device &device);
  void forget(Device &device, const std::string &host_id);
  void forget_all(Device &device);
  // The device loses what it kept of its pairings but still takes their
  // HostIDs, so a session starts and its TLS handshake fails, as with a
  // phone whose pairing records are gone.
  void forget_certificates(Device &device);

  // A connection to one of the device's ports; refused when the device is
  // detached. Detaching shuts every registered socket down.
  bool add_connection(Device &device, int fd);
  void remove_connection(Device &device, int fd);

  // A service port handed out by StartService; claimed by the first
  // connection to it. `port` must not be in use for this device.
  bool reserve_service(Device &device, uint16_t port, std::string service);
  void release_service(Device &device, uint16_t port);
  std::optional<std::string> claim_service(Device &device, uint16_t port);
  // The services started on every device that nobody has connected to yet.
  std::size_t services_waiting();

  void remember_key(Device &device, const std::string &pem);

  // What the user answers to a Pair request; `unpair` and a detach close
  // an alert left on screen.
  TrustAnswer answer_trust_dialog(Device &device,
                                  const TrustDialogSetting &setting);

  // Whether the trust alert is up and the user has answered Trust (a
  // zero wait), or will in that long (an alert shown for a time); nullopt
  // while no such answer is coming: no alert, "Don't Trust", or an alert
  // that waits for more Pair requests before it counts the answer. The
  // next Pair request after it is trusted.
  std::optional<std::chrono::milliseconds>
  trust_answer_due(Device &device, const TrustDialogSetting &setting);

  // The BUID of the host that last said who it is before pairing.
  void set_untrusted_host_buid(Device &device, std::string buid);
  std::string untrusted_host_buid(Device &device);

  bool initial_pairing_pending(Device &device);
  void set_initial_pairing_pending(Device &device, bool pending);

private:
  DeviceSnapshot snapshot_locked(const Device &device) const;
  void publish_locked(DeviceEventKind kind, const DeviceSnapshot &device);
  void save_memory_locked(Device &device);
  void detach_locked(Device &device);

  std::vector<std::unique_ptr<Device>> devices_;
  LinkObserver *observer_ = nullptr;
  RecoveryObserver *recovery_observer_ = nullptr;
  DeviceMemorySaver saver_;

  std::mutex link_mutex_; // serialises attach and detach with the observer
  std::mutex mutex_;
  uint32_t next_device_id_ = 1;
  bool shut_down_ = false;
  std::vector<DeviceEventSink *> sinks_;
};

} // namespace lumafex_vdevice

#endif
