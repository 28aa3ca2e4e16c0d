// SPDX-License-Identifier: LGPL-2.1-or-later
// The phones the virtual device knows well enough to keep their values
// together: which hardware a ProductType is, which iOS releases it runs,
// how big its disk is; and the build of each iOS release it knows.
#ifndef LUMAFEX_VDEVICE_PHONE_MODELS_H
#define LUMAFEX_VDEVICE_PHONE_MODELS_H

#include <cstdint>
#include <string>

namespace lumafex_vdevice {

struct PhoneModel {
  const char *product_type;  // iPhone9,1
  const char *marketing_name;
  const char *hardware_model; // D10AP
  int64_t chip_id;            // 0x8010
  int64_t board_id;
  const char *hardware_platform; // t8010
  const char *model_number;      // MN8X2
  // The releases it runs: from first_major.first_minor up to, and with,
  // every release of last_major.
  int first_major, first_minor, last_major;
  int64_t disk_capacity; // bytes, as the smallest model sold says it
};

// Null for a ProductType not in the table.
const PhoneModel *find_phone_model(const std::string &product_type);
// The iPhone 7 (iPhone9,1), which the device is unless told otherwise.
const PhoneModel &default_phone_model();
bool runs_release(const PhoneModel &model, const std::string &version);

// A phone's disk as its services report it: the whole disk, the system's
// part, the data partition (AFC's FSTotalBytes) and what is free on it
// (AFC's FSFreeBytes, lockdown's AmountDataAvailable): no more than the
// host's folder has free, and no more than the partition holds.
struct DiskFigures {
  int64_t disk_capacity;
  int64_t system_capacity;
  int64_t data_capacity;
  int64_t data_available;
};
DiskFigures phone_disk(int64_t disk_capacity, int64_t host_available);

// The build of an iOS release ("15.8.3" is "19H386"); null for a release
// not in the table.
const char *build_of_release(const std::string &version);

} // namespace lumafex_vdevice

#endif
