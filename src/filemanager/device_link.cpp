#include "device_link.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "afc_handles.h"
#include "device_directory.h"

namespace lumafex::filemanager {
namespace {

constexpr int32_t kLocalLinkFailed = -1;

// The value of the first "LinkTarget" pair, or "" when the pairs end
// without one. Returns the status of a failed open or read, else 0.
int32_t read_link_target(AFCConnectionRef connection, const char *path,
                         std::string &target) {
  target.clear();
  FileInfo info;
  int32_t status = info.open(connection, path);
  if (status != 0)
    return status;
  for (;;) {
    char *key = nullptr;
    char *value = nullptr;
    status = AFCKeyValueRead(info.get(), &key, &value);
    if (status != 0)
      return status;
    if (key == nullptr || value == nullptr)
      return 0;
    if (std::strcmp(key, "LinkTarget") == 0) {
      target = value;
      return 0;
    }
  }
}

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
                         const std::string &device_path,
                         const std::string &local_path) {
  std::string target;
  const int32_t status =
      read_link_target(connection, device_path.c_str(), target);
  if (status != 0)
    return status;
  if (!link_target_stays_inside(target))
    return 0;
  // What an earlier copy left under this name gives way, as a file copied
  // over it would; a directory in the way stays and the link fails.
  if (unlink(local_path.c_str()) != 0 && errno != ENOENT)
    return kLocalLinkFailed;
  if (symlink(target.c_str(), local_path.c_str()) != 0)
    return kLocalLinkFailed;
  return 0;
}

} // namespace lumafex::filemanager
