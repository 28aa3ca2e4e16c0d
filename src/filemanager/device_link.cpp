// SPDX-License-Identifier: LGPL-2.1-or-later
#include "device_link.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "device_directory.h"
#include "info_pair.h"

namespace lumafex::filemanager {
namespace {

constexpr int32_t kLocalLinkFailed = -1;

} // namespace

bool link_target_stays_inside(const std::string &target) {
  if (target.empty() || target.front() == '/' ||
      target.size() >= kDevicePathLimit)
    return false;
  size_t start = 0;
  for (;;) {
    const size_t slash = target.find('/', start);
    const size_t end = slash == std::string::npos ? target.size() : slash;
    if (target.compare(start, end - start, "..") == 0)
      return false;
    if (slash == std::string::npos)
      return true;
    start = slash + 1;
  }
}

int32_t copy_device_link(AFCConnectionRef connection,
                         const std::string &device_path, int directory,
                         const char *name) {
  std::optional<std::string> target;
  const int32_t status =
      read_info_value(connection, device_path.c_str(), "LinkTarget", target);
  if (status != 0)
    return status;
  // A link whose target the device does not name is left out too.
  if (!target || !link_target_stays_inside(*target))
    return 0;
  // What an earlier copy left under this name gives way, as a file copied
  // over it would; a directory in the way stays and the link fails.
  if (unlinkat(directory, name, 0) != 0 && errno != ENOENT)
    return kLocalLinkFailed;
  if (symlinkat(target->c_str(), directory, name) != 0)
    return kLocalLinkFailed;
  return 0;
}

} // namespace lumafex::filemanager
