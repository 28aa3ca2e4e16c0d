// SPDX-License-Identifier: LGPL-2.1-or-later
#include "usb_side.h"

#include "log.h"
#include "phone_ports.h"

namespace lumafex_vdevice {
namespace {

// A command's text in the log's reply: quoted, with quotes, backslashes
// and bytes that are not printable escaped, so that the reply stays one
// line whatever the host sent.
std::string quoted(const std::string &text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

} // namespace

UsbSide::UsbSide(std::unique_ptr<usb::UsbBus> bus, DeviceModel &model,
                 std::vector<PhoneIdentity> phones)
    : bus_(std::move(bus)), model_(model), identities_(std::move(phones)) {}

UsbSide::~UsbSide() { shut_down(); }

std::vector<std::pair<std::string, std::string>>
UsbSide::host_environment() const {
  return bus_->host_environment();
}

void UsbSide::shut_down() {
  later_->stop();
  std::lock_guard<std::mutex> lock(mutex_);
  shut_down_ = true;
  for (auto &entry : phones_)
    if (entry.second.address)
      bus_->unplug(*entry.second.address);
  phones_.clear();
  for (auto &entry : normal_mode_) {
    bus_->unplug(entry.second.address);
    entry.second.function->unplugged();
  }
  normal_mode_.clear();
}

void UsbSide::serve_phones(Runtime &runtime) {
  std::lock_guard<std::mutex> lock(mutex_);
  link_ = runtime.config.link;
  // The cable's pace is in the phone's transfers; its connections' bytes
  // go to the services straight (each AFC request still costs the phone).
  runtime_ = std::make_unique<Runtime>(runtime);
  runtime_->config.link = LinkTiming{};
}

bool UsbSide::link_up(Device &device) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (shut_down_ || runtime_ == nullptr || device.link() != LinkType::usb ||
      normal_mode_.count(&device) != 0)
    return true;
  usb::PhoneUsbIdentity identity;
  identity.udid = device.udid();
  if (const std::string *type = device.values().find_string("ProductType"))
    identity.product_type = *type;
  auto function = std::make_shared<usb::PhoneUsbDevice>(
      identity, usb::phone_port_opener(*runtime_, device), link_);
  std::string error;
  std::optional<int> address =
      bus_->plug(function->description(), function, &error);
  if (!address) {
    log_line("usb: cannot plug " + device.udid() + " in: " + error);
    function->unplugged();
    return true;
  }
  if (verbose())
    log_line("usb: " + device.udid() + " plugged in at address " +
             std::to_string(*address));
  normal_mode_[&device] = NormalModePhone{std::move(function), *address};
  return true;
}

void UsbSide::link_down(Device &device) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = normal_mode_.find(&device);
  if (found == normal_mode_.end())
    return;
  // What the phone said last (its reply to EnterRecovery) crosses the
  // cable before the phone drops off it.
  found->second.function->finish_sending(kLastWordsTime);
  bus_->unplug(found->second.address);
  found->second.function->unplugged();
  if (verbose())
    log_line("usb: " + device.udid() + " unplugged");
  normal_mode_.erase(found);
}

std::optional<int> UsbSide::normal_mode_address(Device &device) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = normal_mode_.find(&device);
  if (found == normal_mode_.end())
    return std::nullopt;
  return found->second.address;
}

void UsbSide::entered_recovery(Device &device) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (shut_down_ || device.index() >= identities_.size())
    return;
  for (const auto &entry : phones_)
    if (entry.second.owner == &device)
      return; // on its way already
  uint64_t id = next_id_++;
  Phone &phone = phones_[id];
  phone.owner = &device;
  phone.identity = identities_[device.index()];
  // That is what keeps a phone told to enter recovery there at each boot.
  phone.nvram->saved["auto-boot"] = "false";
  later_->after(kRestartTime, [this, id] { restart(id); });
}

bool UsbSide::plug_locked(uint64_t id, Phone &phone, usb::RestoreMode mode,
                          std::string *error) {
  usb::Environment environment;
  {
    std::lock_guard<std::mutex> lock(phone.nvram->mutex);
    environment = phone.nvram->saved;
  }
  usb::RestoreModeDevice::Hooks hooks;
  hooks.command = [log = log_, ecid = phone.identity.chip.ecid](
                      const std::string &command) {
    if (verbose())
      log_line("usb: iBoot command " + quoted(command));
    std::lock_guard<std::mutex> lock(log->mutex);
    log->commands.emplace_back(ecid, command);
  };
  hooks.interface_chosen = [log = log_, ecid = phone.identity.chip.ecid](
                               int interface, int alternate) {
    std::lock_guard<std::mutex> lock(log->mutex);
    log->requests.emplace_back(ecid, "SET_INTERFACE " +
                                         std::to_string(interface) + " " +
                                         std::to_string(alternate));
  };
  hooks.saved = [nvram = phone.nvram](const usb::Environment &saved) {
    std::lock_guard<std::mutex> lock(nvram->mutex);
    nvram->saved = saved;
  };
  hooks.reboot = [this, id, later = later_] {
    later->after(kResetTime, [this, id] { leave_bus(id); });
  };
  auto device = std::make_shared<usb::RestoreModeDevice>(
      mode, phone.identity.chip, phone.identity.serial_number,
      std::move(environment), std::move(hooks));
  phone.address = bus_->plug(device->description(), device, error);
  return phone.address.has_value();
}

void UsbSide::leave_bus(uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = phones_.find(id);
  if (found == phones_.end() || !found->second.address)
    return;
  bus_->unplug(*found->second.address);
  found->second.address.reset();
  later_->after(kRestartTime, [this, id] { restart(id); });
}

void UsbSide::restart(uint64_t id) {
  Device *back_in_normal_mode = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = phones_.find(id);
    if (shut_down_ || found == phones_.end())
      return;
    Phone &phone = found->second;
    bool auto_boot;
    {
      std::lock_guard<std::mutex> nvram(phone.nvram->mutex);
      auto setting = phone.nvram->saved.find("auto-boot");
      auto_boot =
          setting != phone.nvram->saved.end() && setting->second == "true";
    }
    if (auto_boot) {
      // The operating system starts; a phone attached by command has no
      // normal-mode device and so is simply gone.
      back_in_normal_mode = phone.owner;
      phones_.erase(found);
    } else {
      std::string error;
      if (!plug_locked(id, phone, usb::RestoreMode::recovery, &error)) {
        log_line("usb: cannot plug a recovery-mode device: " + error);
        phones_.erase(found);
      }
    }
  }
  if (back_in_normal_mode != nullptr)
    model_.attach(*back_in_normal_mode);
}

std::string UsbSide::run_command(const std::vector<std::string> &words) {
  const std::string &verb = words.front();
  if (verb == "usb-attach")
    return attach_command(words);
  if (verb == "usb-commands")
    return commands_reply(words);
  if (verb == "usb-requests")
    return requests_reply(words);
  if (words.size() > 1)
    return "error: " + verb + " takes no argument";
  if (verb == "usb-detach") {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto &entry : phones_)
      if (entry.second.address)
        bus_->unplug(*entry.second.address);
    // Restarts under way end too: the cable is out.
    phones_.clear();
    return "ok";
  }
  return "error: unknown command '" + verb +
         "' (usb-attach, usb-detach, usb-commands, usb-requests)";
}

std::string UsbSide::attach_command(const std::vector<std::string> &words) {
  if (words.size() < 2 || words.size() > 3 ||
      (words[1] != "recovery" && words[1] != "dfu"))
    return "error: usb-attach expects recovery|dfu [CPID:BDID[:ECID]]";
  usb::RestoreMode mode =
      words[1] == "dfu" ? usb::RestoreMode::dfu : usb::RestoreMode::recovery;
  PhoneIdentity identity;
  if (!identities_.empty())
    identity.chip = identities_.front().chip;
  if (words.size() == 3) {
    bool ecid_given = false;
    std::string error;
    auto chip = usb::parse_chip_identity(words[2], &ecid_given, &error);
    if (!chip)
      return "error: usb-attach: " + error;
    if (!ecid_given)
      chip->ecid = identity.chip.ecid;
    identity.chip = *chip;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (shut_down_)
    return "error: shutting down";
  uint64_t id = next_id_++;
  Phone &phone = phones_[id];
  phone.identity = identity;
  std::string error;
  if (!plug_locked(id, phone, mode, &error)) {
    phones_.erase(id);
    return "error: " + error;
  }
  return "ok";
}

// The reply to usb-commands or usb-requests: `ok` and what `entries` holds
// for every device, or for the one ECID named.
std::string UsbSide::log_reply(
    const std::vector<std::string> &words,
    const std::vector<std::pair<uint64_t, std::string>> &entries) {
  std::optional<uint64_t> only;
  if (words.size() > 2)
    return "error: " + words[0] + " takes at most an ECID";
  if (words.size() == 2) {
    only = usb::parse_ecid(words[1]);
    if (!only)
      return "error: " + words[0] +
             ": an ECID is up to 16 hexadecimal digits, not '" + words[1] + "'";
  }
  std::string reply = "ok";
  for (const auto &[ecid, entry] : entries)
    if (!only || ecid == *only)
      reply += " " + quoted(entry);
  return reply;
}

std::string UsbSide::commands_reply(const std::vector<std::string> &words) {
  std::lock_guard<std::mutex> lock(log_->mutex);
  return log_reply(words, log_->commands);
}

std::string UsbSide::requests_reply(const std::vector<std::string> &words) {
  std::lock_guard<std::mutex> lock(log_->mutex);
  return log_reply(words, log_->requests);
}

} // namespace lumafex_vdevice
