// SPDX-License-Identifier: LGPL-2.1-or-later
#include "device_model.h"

#include <algorithm>
#include <sys/socket.h>

namespace lumafex_vdevice {

namespace {
// A device hands out a new port for every StartService; ports nobody
// connects to are forgotten oldest first.
constexpr std::size_t kMaxPendingServices = 32;
} // namespace

Device::Device(DeviceSetup setup, std::size_t index,
               std::function<void(Device &, const std::string &)> on_new_key)
    : udid_(std::move(setup.udid)), link_(setup.link), index_(index),
      values_(std::move(setup.values)), on_new_key_(std::move(on_new_key)),
      keys_(setup.stored_key_pem,
            [this](const std::string &pem) { on_new_key_(*this, pem); }),
      passcode_(setup.passcode || setup.locked || setup.locked_since_boot),
      locked_(setup.locked || setup.locked_since_boot),
      locked_since_boot_(setup.locked_since_boot),
      key_pem_(std::move(setup.stored_key_pem)),
      trusted_(std::move(setup.trusted_hosts)),
      certificates_(std::move(setup.certificates)),
      initial_pairing_pending_(setup.initial_pairing_pending) {
  if (const std::string *name = values_.find_string("DeviceName"))
    name_ = *name;
}

DeviceModel::DeviceModel(std::vector<DeviceSetup> setups,
                         DeviceMemorySaver saver)
    : saver_(std::move(saver)) {
  // A key made on demand comes back through remember_key, which takes mutex_, so code holding
  // mutex_ must not ask a device for its key.
  auto keep_key = [this](Device &device, const std::string &pem) {
    remember_key(device, pem);
  };
  for (std::size_t i = 0; i < setups.size(); ++i)
    devices_.push_back(
        std::make_unique<Device>(std::move(setups[i]), i, keep_key));
}

// This needs no lock: udid_ is const and devices_ does not change after the constructor.
Device *DeviceModel::find(const std::string &udid) {
  for (auto &device : devices_)
    if (device->udid_ == udid)
      return device.get();
  return nullptr;
}

// The pointer stays valid after the lock is released, but the device may be detached by then.
// attached_ is tested because a detached device keeps its last DeviceID.
Device *DeviceModel::find_attached(uint32_t device_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto &device : devices_)
    if (device->attached_ && device->device_id_ == device_id)
      return device.get();
  return nullptr;
}

DeviceSnapshot DeviceModel::snapshot_locked(const Device &device) const {
  DeviceSnapshot snap;
  snap.udid = device.udid_;
  snap.device_id = device.device_id_;
  snap.link = device.link_;
  snap.address = device.address_;
  if (const std::string *mac = device.values_.find_string("WiFiAddress"))
    snap.wifi_address = *mac;
  return snap;
}

void DeviceModel::publish_locked(DeviceEventKind kind,
                                 const DeviceSnapshot &device) {
  DeviceEvent event{kind, device};
  for (DeviceEventSink *sink : sinks_)
    sink->deliver(event);
}

bool DeviceModel::attach(Device &device) {
  std::lock_guard<std::mutex> link_lock(link_mutex_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (shut_down_)
      return false;
    if (device.attached_)
      return true;
  }
  if (device.link_ == LinkType::network && observer_ &&
      !observer_->link_up(device))
    return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    device.attached_ = true;
    device.device_id_ = next_device_id_++;
    publish_locked(DeviceEventKind::attached, snapshot_locked(device));
  }
  // A phone on a cable is plugged in once it is up, so that whatever a
  // host opens on it as soon as it appears finds it attached.
  if (device.link_ == LinkType::usb && observer_)
    observer_->link_up(device);
  return true;
}

void DeviceModel::detach_locked(Device &device) {
  if (!device.attached_)
    return;
  device.attached_ = false;
  device.trust_dialog_.reset();
  // shutdown() ends the traffic and wakes a thread blocked on the socket, but leaves the
  // descriptor open and listed. Its owner must call remove_connection before closing it, or a
  // reused number could be shut down here.
  for (int fd : device.connections_)
    ::shutdown(fd, SHUT_RDWR);
  device.services_.clear();
  publish_locked(DeviceEventKind::detached, snapshot_locked(device));
}

void DeviceModel::detach(Device &device) {
  std::lock_guard<std::mutex> link_lock(link_mutex_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!device.attached_)
      return;
  }
  // A phone drops off the cable before its connections end: it says
  // nothing more to the host (what it said last reaches the host first).
  if (device.link_ == LinkType::usb && observer_)
    observer_->link_down(device);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    detach_locked(device);
  }
  if (device.link_ == LinkType::network && observer_)
    observer_->link_down(device);
}

void DeviceModel::enter_recovery(Device &device) {
  detach(device);
  if (recovery_observer_)
    recovery_observer_->entered_recovery(device);
}

bool DeviceModel::attached(Device &device) {
  std::lock_guard<std::mutex> lock(mutex_);
  return device.attached_;
}

void DeviceModel::shut_down() {
  std::lock_guard<std::mutex> link_lock(link_mutex_);
  std::vector<Device *> network; // and on cables
  {
    std::lock_guard<std::mutex> lock(mutex_);
    shut_down_ = true;
    for (auto &device : devices_) {
      if (device->attached_)
        network.push_back(device.get());
      detach_locked(*device);
    }
  }
  if (observer_)
    for (Device *device : network)
      observer_->link_down(*device);
}

std::vector<DeviceSnapshot> DeviceModel::attached_devices() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<DeviceSnapshot> list;
  for (auto &device : devices_)
    if (device->attached_)
      list.push_back(snapshot_locked(*device));
  return list;
}

std::optional<DeviceSnapshot> DeviceModel::snapshot(Device &device) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!device.attached_)
    return std::nullopt;
  return snapshot_locked(device);
}

void DeviceModel::set_address(Device &device, const Ipv4Address &address) {
  std::lock_guard<std::mutex> lock(mutex_);
  device.address_ = address;
}

std::vector<DeviceSnapshot> DeviceModel::subscribe(DeviceEventSink *sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Attach publishes under the same mutex_, so a device arriving now is either in the returned
  // list or in a later event, not in both.
  sinks_.push_back(sink);
  std::vector<DeviceSnapshot> list;
  for (auto &device : devices_)
    if (device->attached_)
      list.push_back(snapshot_locked(*device));
  return list;
}

// Events are delivered under mutex_, so once this returns no delivery to the sink is running and
// the sink can be destroyed.
void DeviceModel::unsubscribe(DeviceEventSink *sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), sink), sinks_.end());
}

// Both must match: if the device was replugged after the host read its ID, the old ID finds
// nothing and no event goes out.
void DeviceModel::announce_paired(uint32_t device_id, const std::string &udid) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto &device : devices_) {
    if (device->attached_ && device->device_id_ == device_id &&
        device->udid_ == udid) {
      publish_locked(DeviceEventKind::paired, snapshot_locked(*device));
      return;
    }
  }
}

bool DeviceModel::locked(Device &device) {
  std::lock_guard<std::mutex> lock(mutex_);
  return device.locked_;
}

void DeviceModel::set_locked(Device &device, bool locked) {
  std::lock_guard<std::mutex> lock(mutex_);
  device.locked_ = locked;
  if (locked)
    device.passcode_ = true;
  else
    device.locked_since_boot_ = false;
}

bool DeviceModel::locked_since_boot(Device &device) {
  std::lock_guard<std::mutex> lock(mutex_);
  return device.locked_since_boot_;
}

bool DeviceModel::reboot(Device &device) {
  detach(device);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    device.locked_ = device.passcode_;
    device.locked_since_boot_ = device.passcode_;
  }
  return attach(device);
}

std::string DeviceModel::device_name(Device &device) {
  std::lock_guard<std::mutex> lock(mutex_);
  return device.name_;
}

void DeviceModel::set_device_name(Device &device, std::string name) {
  std::lock_guard<std::mutex> lock(mutex_);
  device.name_ = std::move(name);
}

bool DeviceModel::trusts(Device &device, const std::string &host_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::find(device.trusted_.begin(), device.trusted_.end(), host_id) !=
         device.trusted_.end();
}

void DeviceModel::save_memory_locked(Device &device) {
  if (saver_)
    saver_(device.udid_, device.key_pem_, device.trusted_,
           device.certificates_);
}

// A host already known keeps its place and only gets new certificates. The list is in order of
// first trust, so with 64 hosts a 65th pushes out the one at the front.
void DeviceModel::trust(Device &device, const std::string &host_id,
                        const PairingCertificates &certificates) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto &trusted = device.trusted_;
  if (std::find(trusted.begin(), trusted.end(), host_id) == trusted.end()) {
    // Each pairing brings a new HostID; a device keeps a bounded list.
    if (trusted.size() >= 64) {
      // The certificates go first, because front() names that host only until the next line.
      device.certificates_.erase(trusted.front());
      trusted.erase(trusted.begin());
    }
    trusted.push_back(host_id);
  }
  device.certificates_[host_id] = certificates;
  save_memory_locked(device);
}

std::optional<PairingCertificates>
DeviceModel::certificates_of(Device &device, const std::string &host_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = device.certificates_.find(host_id);
  if (found == device.certificates_.end())
    return std::nullopt;
  return found->second;
}

std::vector<PairingCertificates> DeviceModel::all_certificates(Device &device) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<PairingCertificates> all;
  for (const auto &entry : device.certificates_)
    all.push_back(entry.second);
  return all;
}

void DeviceModel::forget_certificates(Device &device) {
  std::lock_guard<std::mutex> lock(mutex_);
  device.certificates_.clear();
  save_memory_locked(device);
}

void DeviceModel::forget(Device &device, const std::string &host_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto &trusted = device.trusted_;
  auto end = std::remove(trusted.begin(), trusted.end(), host_id);
  // An unchanged end means the host was not trusted, and then nothing is saved.
  if (end == trusted.end())
    return;
  trusted.erase(end, trusted.end());
  device.certificates_.erase(host_id);
  save_memory_locked(device);
}

void DeviceModel::forget_all(Device &device) {
  std::lock_guard<std::mutex> lock(mutex_);
  device.trusted_.clear();
  device.certificates_.clear();
  device.trust_dialog_.reset();
  save_memory_locked(device);
}

// The check and the insert share one lock, so a socket is either refused or seen by a later
// detach.
bool DeviceModel::add_connection(Device &device, int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!device.attached_ || shut_down_)
    return false;
  device.connections_.insert(fd);
  return true;
}

void DeviceModel::remove_connection(Device &device, int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  device.connections_.erase(fd);
}

bool DeviceModel::reserve_service(Device &device, uint16_t port,
                                  std::string service) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!device.attached_ || device.services_.count(port) > 0)
    return false;
  if (device.services_.size() >= kMaxPendingServices)
    device.services_.erase(device.services_.begin());
  device.services_.emplace(port, std::move(service));
  return true;
}

void DeviceModel::release_service(Device &device, uint16_t port) {
  std::lock_guard<std::mutex> lock(mutex_);
  device.services_.erase(port);
}

// Lookup and removal share one lock, so if two connections race for a port, one gets the name and
// the other nullopt.
std::optional<std::string> DeviceModel::claim_service(Device &device,
                                                      uint16_t port) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = device.services_.find(port);
  if (found == device.services_.end())
    return std::nullopt;
  std::string name = std::move(found->second);
  device.services_.erase(found);
  return name;
}

std::size_t DeviceModel::services_waiting() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t waiting = 0;
  for (const auto &device : devices_)
    waiting += device->services_.size();
  return waiting;
}

void DeviceModel::remember_key(Device &device, const std::string &pem) {
  std::lock_guard<std::mutex> lock(mutex_);
  device.key_pem_ = pem;
  save_memory_locked(device);
}

TrustAnswer
DeviceModel::answer_trust_dialog(Device &device,
                                 const TrustDialogSetting &setting) {
  std::lock_guard<std::mutex> lock(mutex_);
  return device.trust_dialog_.answer(setting, std::chrono::steady_clock::now());
}

std::optional<std::chrono::milliseconds>
DeviceModel::trust_answer_due(Device &device,
                              const TrustDialogSetting &setting) {
  std::lock_guard<std::mutex> lock(mutex_);
  return device.trust_dialog_.trust_due(setting,
                                        std::chrono::steady_clock::now());
}

void DeviceModel::set_untrusted_host_buid(Device &device, std::string buid) {
  std::lock_guard<std::mutex> lock(mutex_);
  device.untrusted_host_buid_ = std::move(buid);
}

std::string DeviceModel::untrusted_host_buid(Device &device) {
  std::lock_guard<std::mutex> lock(mutex_);
  return device.untrusted_host_buid_;
}

bool DeviceModel::initial_pairing_pending(Device &device) {
  std::lock_guard<std::mutex> lock(mutex_);
  return device.initial_pairing_pending_;
}

void DeviceModel::set_initial_pairing_pending(Device &device, bool pending) {
  std::lock_guard<std::mutex> lock(mutex_);
  device.initial_pairing_pending_ = pending;
}

} // namespace lumafex_vdevice
