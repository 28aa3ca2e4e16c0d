// SPDX-License-Identifier: LGPL-2.1-or-later
// Reading named device properties as UTF-8 strings, and releasing them.
#include "Lumafex.h"

#include <cstdlib>

#include "CoreFoundation.h"
#include "MobileDevice.h"
#include "cf_owned.h"
#include "device_lock.h"
#include "filled_lists.h"
#include "session.h"
#include "value_text.h"

using lumafex::device::CFOwned;

namespace {

// The text of one property of the default domain, or null when the device
// has none (or none we can put into text).
char *read_property(AMDeviceRef device, const char *key) {
  try {
    CFOwned name(CFStringCreateWithCString(kCFAllocatorDefault, key,
                                           kCFStringEncodingUTF8));
    // A key that is not UTF-8 names no property. Asking with a null name
    // would fetch the whole domain instead.
    if (!name)
      return nullptr;
    CFOwned value(AMDeviceCopyValue(device, nullptr,
                                    static_cast<CFStringRef>(name.get())));
    return lumafex::device::value_to_text(value.get());
  } catch (...) {
    return nullptr;
  }
}

} // namespace

extern "C" int GetDeviceInfo(void *device, const char *const *keys,
                             char **values) {
  AMDeviceRef dev = static_cast<AMDeviceRef>(device);
  // Bring-up, reads and tear-down as one: no other operation on the device
  // may end the session half-way, nor find it ended half-way.
  lumafex::device::DeviceOperation operation(device);

  // The values are read whatever the bring-up achieved: a device that did
  // not come up simply gives none.
  lumafex::device::bring_up(dev);

  // A missing list names no keys, like an empty one, rather than crashing.
  size_t count = 0;
  if (keys != nullptr && values != nullptr) {
    for (; keys[count] != nullptr; ++count)
      values[count] = read_property(dev, keys[count]);
  }

  try {
    AMDeviceStopSession(dev);
    AMDeviceDisconnect(dev);
  } catch (...) {
  }

  if (values != nullptr)
    lumafex::device::remember_filled_list(values, count);
  return 0;
}

extern "C" void FreeDeviceInfo(char **values) {
  if (values == nullptr)
    return;

  size_t first_null = 0;
  for (; values[first_null] != nullptr; ++first_null)
    std::free(values[first_null]);

  // The strings GetDeviceInfo put after a missing property. Only an entry
  // that still holds the very string written there is freed, and it is then
  // cleared, so that a host which also frees the entries after a gap itself
  // passes null to free() instead of freeing twice.
  for (const lumafex::device::WrittenEntry &entry :
       lumafex::device::take_filled_list(values)) {
    if (entry.index > first_null && entry.still_in(values)) {
      std::free(entry.text);
      values[entry.index] = nullptr;
    }
  }
}
