// SPDX-License-Identifier: LGPL-2.1-or-later
#include "pair_records.h"

#include "crypto.h"
#include "plist_codec.h"

namespace lumafex_vdevice {

namespace {
constexpr std::size_t kMaxRecords = 4096;
constexpr std::size_t kMaxRecordSize = 256 * 1024;
const char kSystemConfiguration[] = "SystemConfiguration";

std::string file_name(const std::string &id) { return id + ".plist"; }
} // namespace

PairRecordStore::PairRecordStore(const StateDirectory *dir) : dir_(dir) {}

bool PairRecordStore::load(std::string *error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (dir_) {
    if (auto bytes = dir_->read(file_name(kSystemConfiguration))) {
      if (auto config = plist::parse_xml(*bytes)) {
        if (const std::string *buid = config->find_string("SystemBUID")) {
          buid_ = *buid;
          return true;
        }
      }
    }
  }
  buid_ = random_uuid();
  if (buid_.empty()) {
    *error = "cannot make a system BUID";
    return false;
  }
  if (dir_) {
    plist::Value config;
    config.set("SystemBUID", plist::Value::string(buid_));
    if (!dir_->write(file_name(kSystemConfiguration), plist::to_xml(config))) {
      *error = "cannot write the system configuration to the state directory";
      return false;
    }
  }
  return true;
}

bool PairRecordStore::valid_id(std::string_view id) {
  if (id.empty() || id.size() > 64 || id[0] == '.' ||
      id == kSystemConfiguration)
    return false;
  for (char c : id) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                 (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    if (!plain)
      return false;
  }
  return true;
}

std::optional<std::string> PairRecordStore::read_locked(const std::string &id) {
  if (!valid_id(id))
    return std::nullopt;
  if (dir_)
    return dir_->read(file_name(id));
  auto found = records_.find(id);
  if (found == records_.end())
    return std::nullopt;
  return found->second;
}

bool PairRecordStore::save_locked(const std::string &id, std::string data) {
  if (!valid_id(id) || data.empty() || data.size() > kMaxRecordSize)
    return false;
  if (dir_)
    return dir_->write(file_name(id), data);
  if (records_.size() >= kMaxRecords && records_.count(id) == 0)
    return false;
  records_[id] = std::move(data);
  return true;
}

std::optional<std::string> PairRecordStore::read(const std::string &id) {
  std::lock_guard<std::mutex> lock(mutex_);
  return read_locked(id);
}

std::optional<std::string> PairRecordStore::read_or_make(
    const std::string &id,
    const std::function<std::optional<std::string>()> &make) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (auto existing = read_locked(id))
    return existing;
  auto made = make();
  if (!made || !save_locked(id, *made))
    return std::nullopt;
  return made;
}

bool PairRecordStore::save(const std::string &id, std::string data) {
  std::lock_guard<std::mutex> lock(mutex_);
  return save_locked(id, std::move(data));
}

bool PairRecordStore::remove(const std::string &id) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!valid_id(id))
    return false;
  if (dir_)
    return dir_->remove(file_name(id));
  return records_.erase(id) > 0;
}

} // namespace lumafex_vdevice
