// SPDX-License-Identifier: LGPL-2.1-or-later
// Reading one device directory for a tree walk.
//
// The listing is read to its end and its handle closed before the walk looks
// at any child, so a walk never holds more than one directory handle.
#ifndef LUMAFEX_FILEMANAGER_DEVICE_DIRECTORY_H
#define LUMAFEX_FILEMANAGER_DEVICE_DIRECTORY_H

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "Lumafex.h"
#include "MobileDevice.h"
#include "afc_handles.h"
#include "tree_paths.h"

namespace lumafex::filemanager {

// The result of a listing that names something other than one path
// component (an empty name, or one with a "/"), or a path too long to be
// a device's. A walk that joined such a
// name would leave the subtree it is walking, or name its parent again.
constexpr int32_t kBadListedName = -1;

// The longest device path a walk follows, terminator included: the size of
// the buffer a starting path must fit.
constexpr size_t kDevicePathLimit = kDeviceRootBufferSize;

// The device names a directory "S_IFDIR"; anything else, an entry without a
// type included, is a file to the walks.
inline bool is_device_directory(const AFCFileInfo_t &entry) {
  return std::strcmp(entry.ifmt, "S_IFDIR") == 0;
}

// `total` + `size` for a size the device gave, held at the largest value
// instead of overflowing: nothing bounds what a device reports, and a
// saturated size (see _atoi64) added to anything would otherwise wrap.
inline long long add_device_size(long long total, long long size) {
  long long sum = 0;
  if (__builtin_add_overflow(total, size, &sum))
    return size > 0 ? std::numeric_limits<long long>::max()
                    : std::numeric_limits<long long>::min();
  return sum;
}

// Lists the device directory at `path`, handing every name but "." and ".."
// to `add_child(name)`. Returns 0 once the listing has ended, the status of
// the AFCDirectoryOpen or AFCDirectoryRead that failed, or kBadListedName.
// The names handed on so far stay handed on whatever the result.
template <typename AddChild>
int32_t read_device_directory(AFCConnectionRef connection,
                              const std::string &path, AddChild add_child) {
  DeviceDirectory directory(connection);
  int32_t status = directory.open(path.c_str());
  if (status != 0)
    return status;
  for (;;) {
    char *name = nullptr;
    status = AFCDirectoryRead(connection, directory.get(), &name);
    if (status != 0 || name == nullptr)
      return status;
    if (is_dot_entry(name))
      continue;
    if (!is_single_component(name))
      return kBadListedName;
    // No device path is that long; a device that keeps listing deeper
    // directories would otherwise keep a walk going without end.
    if (path.size() + 1 + std::strlen(name) >= kDevicePathLimit)
      return kBadListedName;
    add_child(name);
  }
}

} // namespace lumafex::filemanager

#endif // LUMAFEX_FILEMANAGER_DEVICE_DIRECTORY_H
