// SPDX-License-Identifier: LGPL-2.1-or-later
// What usbmuxd keeps for the host: pair records by UDID and the system
// BUID. In memory, or in the --state directory as <UDID>.plist and
// SystemConfiguration.plist, the names usbmuxd itself uses.
#ifndef LUMAFEX_VDEVICE_PAIR_RECORDS_H
#define LUMAFEX_VDEVICE_PAIR_RECORDS_H

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "state_dir.h"

namespace lumafex_vdevice {

class PairRecordStore {
public:
  // `dir` may be null (records live in memory only); it must outlive this.
  explicit PairRecordStore(const StateDirectory *dir);

  // Reads the system BUID, making and storing one on the first run.
  bool load(std::string *error);
  const std::string &system_buid() const { return buid_; }

  // A record ID becomes a file name, so only plain names are accepted.
  static bool valid_id(std::string_view id);

  std::optional<std::string> read(const std::string &id);
  // Reads the record, or stores and returns what `make` produces when
  // there is none yet; one caller at a time, so a record is made once.
  std::optional<std::string>
  read_or_make(const std::string &id,
               const std::function<std::optional<std::string>()> &make);
  bool save(const std::string &id, std::string data);
  bool remove(const std::string &id);

private:
  std::optional<std::string> read_locked(const std::string &id);
  bool save_locked(const std::string &id, std::string data);

  const StateDirectory *dir_;
  std::mutex mutex_;
  std::string buid_;
  std::map<std::string, std::string> records_; // without a directory
};

} // namespace lumafex_vdevice

#endif
