// Copying a device tree to the local disk: every directory is created
// locally, every symbolic link is made again where that is safe
// (device_link.h), every other entry is copied as a file, and the host hears
// after each of them how far the copy has come.
//
// Below the local root nothing is named by a path. Every entry is a name
// inside a local directory the walk holds open (local_directory.h), so a
// symbolic link found on the way, or put there while the copy runs (by the
// progress function, or by anyone who may write into the destination), is
// never followed out of it: a link where an entry goes is replaced.
#include <fcntl.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "Lumafex.h"
#include "copy_results.h"
#include "device_directory.h"
#include "device_link.h"
#include "file_transfer.h"
#include "local_directory.h"
#include "local_entry.h"
#include "path_stack.h"
#include "tree_paths.h"

namespace lumafex::filemanager {
namespace {

constexpr int32_t kLocalEntryUnusable = -1;
// A device root that is a symbolic link: made again locally, it would make
// the local root point wherever the device's link does.
constexpr int32_t kRootIsALink = -1;

// One entry still to copy: its device path, and the directory and name its
// copy goes to. Entries listed in one directory share that directory's
// descriptor, which closes once the last of them is done.
struct DownloadEntry {
  std::string source;
  // Null for the root, whose `name` is the local root as the host gave it.
  std::shared_ptr<const FileDescriptor> parent;
  std::string name;

  bool is_root() const { return parent == nullptr; }
  LocalTarget target() const {
    if (is_root())
      return {AT_FDCWD, name.c_str(), false};
    return {parent->get(), name.c_str(), true};
  }
};

// The local directory of `entry`, made if missing, or null.
std::shared_ptr<const FileDescriptor>
make_local_directory(const DownloadEntry &entry) {
  // The owner comes first, so that no descriptor is left without one if
  // memory runs out.
  auto directory = std::make_shared<FileDescriptor>(-1);
  directory->reset(entry.is_root()
                       ? open_local_root(entry.name.c_str())
                       : open_local_child_directory(entry.parent->get(),
                                                    entry.name.c_str()));
  if (!directory->is_open())
    return nullptr;
  return directory;
}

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

  WorkList<DownloadEntry> pending;
  pending.push({device_root, nullptr, local_root});
  int64_t bytes_done = 0;
  int32_t status = 0;
  AFCFileInfo_t entry;
  while (!pending.empty() && status == 0) {
    DownloadEntry current = pending.pop();
    std::memset(&entry, 0, sizeof entry);
    status = AFCGetFileInfoEx(connection, current.source.c_str(), &entry);
    if (status != 0)
      return status;

    if (is_device_directory(entry)) {
      // A directory that cannot be made or opened ends the copy here, before
      // anything is asked of the device for it.
      std::shared_ptr<const FileDescriptor> directory =
          make_local_directory(current);
      if (directory == nullptr)
        return kLocalEntryUnusable;
      // Only names that are one path component reach the local side, so
      // nothing a device lists can lead the copy outside its destination.
      status =
          read_device_directory(afc, current.source, [&](const char *name) {
            pending.push({join_path(current.source, name), directory, name});
          });
      continue;
    }

    if (is_device_link(entry)) {
      if (current.is_root())
        return kRootIsALink;
      status = copy_device_link(afc, current.source, current.parent->get(),
                                current.name.c_str());
    } else {
      status = get_file(afc, current.source.c_str(), current.target(), nullptr,
                        nullptr);
    }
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
