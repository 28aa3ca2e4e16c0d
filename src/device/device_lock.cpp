// SPDX-License-Identifier: LGPL-2.1-or-later
#include "device_lock.h"

#include <map>
#include <memory>

namespace lumafex::device {
namespace {

// One mutex per device reference ever used. Platforms keep a device's
// reference for the life of the process (a device that attaches again gets
// the same one), so the table grows with the devices seen, never with the
// operations. Created on first use and never destroyed, so that a host
// thread still working while the process exits finds it intact.
std::mutex &mutex_of(const void *device) noexcept {
  static std::mutex *table_mutex = new std::mutex;
  static auto *table = new std::map<const void *, std::unique_ptr<std::mutex>>;
  // Should memory run out, the devices without a mutex of their own share
  // this one: slower, never unsafe.
  static std::mutex *shared = new std::mutex;
  std::lock_guard<std::mutex> lock(*table_mutex);
  try {
    std::unique_ptr<std::mutex> &slot = (*table)[device];
    if (!slot)
      slot = std::make_unique<std::mutex>();
    return *slot;
  } catch (...) {
    return *shared;
  }
}

} // namespace

DeviceOperation::DeviceOperation(const void *device) noexcept
    : lock_(mutex_of(device)) {}

} // namespace lumafex::device
