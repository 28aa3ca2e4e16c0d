// SPDX-License-Identifier: LGPL-2.1-or-later
#include "phone_models.h"

#include <cstdio>

namespace lumafex_vdevice {

namespace {

constexpr PhoneModel kModels[] = {
    {"iPhone8,1", "iPhone 6s", "N71AP", 0x8000, 4, "s8000", "MKQJ2", 9, 0, 15,
     32000000000},
    {"iPhone9,1", "iPhone 7", "D10AP", 0x8010, 8, "t8010", "MN8X2", 10, 0, 15,
     32000000000},
    {"iPhone12,1", "iPhone 11", "N104AP", 0x8030, 4, "t8030", "MWLT2", 13, 0,
     26, 64000000000},
};

struct Release {
  const char *version;
  const char *build;
};

constexpr Release kReleases[] = {
    {"9.3.5", "13G36"},    {"10.3.3", "14G60"},   {"11.4.1", "15G77"},
    {"12.5.7", "16H81"},   {"13.7", "17H35"},     {"14.4", "18D52"},
    {"14.4.2", "18D70"},   {"14.8.1", "18H107"},  {"15.0", "19A346"},
    {"15.8.3", "19H386"},  {"16.1", "20B82"},     {"16.7.2", "20H115"},
    {"16.7.10", "20H350"}, {"17.0", "21A329"},    {"17.4", "21E219"},
    {"17.5.1", "21F90"},   {"18.0", "22A3354"},   {"18.5", "22F76"},
    {"26.0", "23A341"},
};

} // namespace

const PhoneModel *find_phone_model(const std::string &product_type) {
  for (const PhoneModel &model : kModels)
    if (product_type == model.product_type)
      return &model;
  return nullptr;
}

const PhoneModel &default_phone_model() { return kModels[1]; }

bool runs_release(const PhoneModel &model, const std::string &version) {
  int major = 0, minor = 0;
  if (std::sscanf(version.c_str(), "%d.%d", &major, &minor) < 1)
    return true; // not a version this table can judge
  if (major < model.first_major ||
      (major == model.first_major && minor < model.first_minor))
    return false;
  return major <= model.last_major;
}

DiskFigures phone_disk(int64_t disk_capacity, int64_t host_available) {
  DiskFigures disk{};
  disk.disk_capacity = disk_capacity;
  disk.system_capacity = disk_capacity / 6; // iOS and its updates
  disk.data_capacity = disk_capacity - disk.system_capacity;
  // What a phone that has been in use still has free.
  int64_t room = disk.data_capacity - disk.data_capacity / 4;
  disk.data_available = host_available < room ? host_available : room;
  if (disk.data_available < 0)
    disk.data_available = 0;
  return disk;
}

const char *build_of_release(const std::string &version) {
  for (const Release &release : kReleases)
    if (version == release.version)
      return release.build;
  return nullptr;
}

} // namespace lumafex_vdevice
