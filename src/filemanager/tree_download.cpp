// Copying a device tree to the local disk: every directory is created
// locally, every symbolic link is made again where that is safe
// (device_link.h), every other entry is copied as a file, and the host hears
// after each of them how far the copy has come.
#include <sys/stat.h>

#include <cstdint>
#include <cstring>

#include "Lumafex.h"
#include "copy_results.h"
#include "device_directory.h"
#include "device_link.h"
#include "path_stack.h"
#include "tree_paths.h"

namespace lumafex::filemanager {
namespace {

int32_t download_tree(void *connection, const char *device_path,
                      const char *local_path, ProgressCallback progress,
                      void *context) {
  AFCFileInfo_t totals;
  std::memset(&totals, 0, sizeof totals);
  char local_root[kLocalRootBufferSize];
  char device_root[kDeviceRootBufferSize];
  if (connection == nullptr ||
      !copy_trimmed_local_root(local_path, local_root, sizeof local_root) ||
      !copy_trimmed_root(device_path, device_root, sizeof device_root))
    return -1;
  auto afc = static_cast<AFCConnectionRef>(connection);

  // The total is only needed for the progress reports.
  if (progress != nullptr &&
      AFCGetDirectoryInfoEx(connection, device_root, &totals) != 0)
    return -1;

  PathPairStack pending;
  pending.push({device_root, local_root});
  int64_t bytes_done = 0;
  int32_t status = 0;
  AFCFileInfo_t entry;
  while (!pending.empty() && status == 0) {
    PathPair current = pending.pop();
    std::memset(&entry, 0, sizeof entry);
    status = AFCGetFileInfoEx(connection, current.source.c_str(), &entry);
    if (status != 0)
      return status;

    if (is_device_directory(entry)) {
      // An existing directory is simply used; one that could not be made
      // shows up when the first file inside it cannot be written.
      mkdir(current.destination.c_str(), 0755);
      // Only names that are one path component reach the local path, so
      // nothing a device lists can lead the copy outside its destination.
      status =
          read_device_directory(afc, current.source, [&](const char *name) {
            pending.push({join_path(current.source, name),
                          join_path(current.destination, name)});
          });
      continue;
    }

    if (is_device_link(entry))
      status = copy_device_link(afc, current.source, current.destination);
    else
      status = AFCGetFile(connection, current.source.c_str(),
                          current.destination.c_str(), nullptr, nullptr);
    if (status != 0)
      return status;
    bytes_done = add_device_size(bytes_done, entry.size);
    if (progress != nullptr && progress(bytes_done, totals.size, context) != 0)
      return kCancelled;
  }
  return status;
}

} // namespace
} // namespace lumafex::filemanager

int AFCDownloadDir(void *connection, char const *device_path,
                   char const *local_path,
                   int (*progress)(long long, long long, void *),
                   void *context) {
  try {
    return lumafex::filemanager::download_tree(connection, device_path,
                                               local_path, progress, context);
  } catch (...) {
    return -1;
  }
}
